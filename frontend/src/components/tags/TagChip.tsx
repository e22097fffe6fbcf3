import type { MouseEvent } from 'react';
import { X } from 'lucide-react';
import { joinClassNames } from '../../lib/classNames';
import { tagCategoryLabel } from './tagRules';

export interface TagChipTag {
  name: string;
  color?: string | null;
  category?: string | null;
}

export interface TagChipProps {
  tag: TagChipTag;
  size?: 'sm' | 'md';
  onClick?: () => void;
  onRemove?: () => void;
  className?: string;
}

const FALLBACK_COLOR = '#64748b';

/** The coloured pill of one tag: a faint tint of its colour with a stronger outline. */
export function TagChip({ tag, size = 'sm', onClick, onRemove, className }: TagChipProps) {
  const color = tag.color || FALLBACK_COLOR;
  return (
    <span
      title={`${tag.name} (${tagCategoryLabel(tag.category)})`}
      onClick={onClick}
      role={onClick ? 'button' : undefined}
      data-tag-chip={tag.name}
      style={{ backgroundColor: `${color}18`, color, borderColor: `${color}40` }}
      className={joinClassNames(
        'inline-flex max-w-full shrink-0 items-center gap-1 whitespace-nowrap rounded-full border',
        size === 'sm' ? 'px-1.5 py-px text-[10px]' : 'px-2.5 py-0.5 text-xs',
        onClick && 'cursor-pointer transition-opacity hover:opacity-80 active:opacity-60',
        className,
      )}
    >
      <span className="h-1.5 w-1.5 shrink-0 rounded-full" style={{ backgroundColor: color }} aria-hidden="true" />
      <span className="max-w-[120px] truncate">{tag.name}</span>
      {onRemove && (
        <button
          type="button"
          title="移除标签"
          aria-label="移除标签"
          onClick={(e: MouseEvent) => {
            e.stopPropagation();
            onRemove();
          }}
          className="ml-0.5 inline-flex items-center opacity-70 hover:opacity-100"
        >
          <X className="h-2.5 w-2.5" />
        </button>
      )}
    </span>
  );
}
