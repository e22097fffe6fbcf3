import type { Tag } from './tagCommands';
import { commandErrorText } from '../../lib/command';

const CATEGORY_LABELS: Record<string, string> = {
  STRATEGY: '交易策略',
  BUY_LOGIC: '买入逻辑',
  SELL_LOGIC: '卖出逻辑',
  PSYCHOLOGY: '心理情绪',
  CUSTOM: '自定义',
};

/** The text of a tag category, looked up upper-cased; an unknown one shows itself, none shows "常规". */
export function tagCategoryLabel(category: string | null | undefined): string {
  if (!category) return '常规';
  return CATEGORY_LABELS[category.toUpperCase()] ?? category;
}

/** The categories a new tag may have, as the back end accepts them. */
export const CREATABLE_CATEGORIES = Object.entries(CATEGORY_LABELS).map(([value, label]) => ({ value, label }));

export const CATEGORY_TABS = [
  { key: 'ALL', label: '全部' },
  { key: 'STRATEGY', label: '策略模式' },
  { key: 'BUY_LOGIC', label: '买入逻辑' },
  { key: 'SELL_LOGIC', label: '卖出逻辑' },
  { key: 'PSYCHOLOGY', label: '心理情绪' },
  { key: 'CUSTOM', label: '自定义' },
] as const;

export const TAG_PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#06b6d4', '#64748b'] as const;

export function tagsOfTab(tags: readonly Tag[], tab: string): Tag[] {
  return tab === 'ALL' ? [...tags] : tags.filter((t) => (t.category ?? '').toUpperCase() === tab);
}

/**
 * The chosen ids that still name a tag of the list, in the order chosen. A row may
 * carry a tag that was deleted since it was loaded; sending its id would fail the
 * whole save.
 */
export function keptSelection(selected: Iterable<number>, tags: readonly Tag[]): number[] {
  const known = new Set(tags.map((t) => t.id));
  return [...selected].filter((id) => known.has(id));
}

/** The text of a rejection, worded as every failure is (a CommandError's detail included). */
export const rejectionText = commandErrorText;
