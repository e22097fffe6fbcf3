import type { FilterValues } from '../../components/filters/filterRules';
import type { Tag, TransactionTagsEntry } from '../../components/tags/tagCommands';

/**
 * The tag map after asking for the tags of `ids`: each asked id takes the tags of
 * its reply entry, or none when the reply has no entry for it (its tags were
 * removed). Ids not asked keep what they had.
 */
export function mergeTagEntries(
  map: ReadonlyMap<number, Tag[]>,
  ids: readonly number[],
  entries: readonly TransactionTagsEntry[],
): Map<number, Tag[]> {
  const next = new Map(map);
  for (const id of ids) next.set(id, []);
  for (const e of entries) next.set(e.transactionId, e.tags ?? []);
  return next;
}

/** The tag map without the given tags (deleted from the catalogue). */
export function withoutTags(map: ReadonlyMap<number, Tag[]>, tagIds: readonly number[]): Map<number, Tag[]> {
  const gone = new Set(tagIds);
  const next = new Map<number, Tag[]>();
  for (const [id, tags] of map) next.set(id, tags.some((t) => gone.has(t.id)) ? tags.filter((t) => !gone.has(t.id)) : tags);
  return next;
}

/** The filter values without deleted tags in the tag filter (a filter on a tag that is gone would show nothing). */
export function withoutTagFilter(values: FilterValues, tagIds: readonly number[]): FilterValues {
  const chosen = values.tagId;
  if (chosen === undefined || chosen === null) return values;
  const gone = new Set(tagIds.map(String));
  const kept = (Array.isArray(chosen) ? chosen : [String(chosen)]).filter((id) => !gone.has(String(id)));
  const next = { ...values };
  if (kept.length === 0) delete next.tagId;
  else next.tagId = kept;
  return next;
}
