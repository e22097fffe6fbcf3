import { rawInvoke } from '../../lib/shell';

/** A tag as the back end replies it. */
export interface Tag {
  id: number;
  name: string;
  category?: string | null;
  color: string;
  icon?: string | null;
  isSystem?: boolean;
  createdAt?: string | null;
  usageCount?: number | null;
}

export interface TransactionTagsEntry {
  transactionId: number;
  tags: Tag[];
}

export interface CreateTagInput {
  name: string;
  category: string;
  color: string;
  icon?: string;
}

export type TagSetMode = 'replace' | 'append' | 'remove';

/*
 * The six tag commands. All are called raw: the tag commands reject with their
 * own plain message text, which callers show as it is.
 */
export const tagCommands = {
  getTags: (category?: string) => rawInvoke<Tag[]>('get_tags', category === undefined ? {} : { category }),
  createTag: (input: CreateTagInput) => rawInvoke<Tag>('create_tag', { input }),
  deleteTag: (tagId: number) => rawInvoke<null>('delete_tag', { tagId }),
  getTransactionTags: (transactionIds: number[]) => rawInvoke<TransactionTagsEntry[]>('get_transaction_tags', { transactionIds }),
  batchSetTransactionTags: (transactionIds: number[], tagIds: number[], mode: TagSetMode = 'replace') =>
    rawInvoke<null>('batch_set_transaction_tags', { transactionIds, tagIds, mode }),
  getTradeCycleTags: (cycleId: number) => rawInvoke<Tag[]>('get_trade_cycle_tags', { cycleId }),
};
