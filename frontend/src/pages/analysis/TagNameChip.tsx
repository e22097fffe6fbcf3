import { categoryText } from './attributionRules';

export interface TagNameChipProps {
  tagId: number;
  tagName: string;
  color?: string | null;
  category?: string | null;
}

/**
 * A tag as a coloured name chip. The transactions page brings the app's own tag chip;
 * this stands in for it here and takes the same four fields, so one can replace the other.
 */
export function TagNameChip({ tagId, tagName, color, category }: TagNameChipProps) {
  const c = color || '#64748b';
  return (
    <span data-tag-chip={tagId} title={category ? categoryText(category) : undefined}
      className="inline-flex max-w-full items-center gap-1 truncate rounded-full border px-2 py-0.5 text-xs font-medium"
      style={{ color: c, borderColor: `${c}66`, backgroundColor: `${c}1a` }}>
      <span className="h-1.5 w-1.5 shrink-0 rounded-full" style={{ backgroundColor: c }} aria-hidden />
      {tagName}
    </span>
  );
}
