import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronDown, Filter, RotateCcw, Search, X } from 'lucide-react';
import { joinClassNames } from '../../lib/classNames';
import { ComboboxEditor, DateRangeEditor, NumberRangeEditor, OptionListEditor, type EditorProps } from './editors';
import {
  anyActive,
  chipValueText,
  initialVisibleKeys,
  isActiveValue,
  visibleKeysAfterChange,
  withFilterValue,
  type FilterSchema,
  type FilterValue,
  type FilterValues,
} from './filterRules';
import { SecuritySearchBox } from './SecuritySearchBox';
import { useDismiss } from '../useDismiss';

function Editor(props: EditorProps) {
  switch (props.schema.type) {
    case 'date-range':
      return <DateRangeEditor {...props} />;
    case 'number-range':
      return <NumberRangeEditor {...props} />;
    case 'combobox':
      return <ComboboxEditor {...props} />;
    default:
      return <OptionListEditor {...props} />;
  }
}

export interface FilterChipProps {
  schema: FilterSchema;
  value: FilterValue;
  onChange: (value: FilterValue) => void;
  /** Given for a removable chip: hides it and removes its value. */
  onRemove?: () => void;
}

export function FilterChip({ schema, value, onChange, onRemove }: FilterChipProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useDismiss(open, [root], () => setOpen(false));
  const active = isActiveValue(value);

  return (
    <div ref={root} className="group relative" data-filter-chip={schema.key}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={joinClassNames(
          'flex h-8 items-center gap-1 whitespace-nowrap rounded-md border px-2.5 text-xs transition-colors',
          active ? 'border-primary/60 bg-primary/10 text-primary' : 'border-border text-muted-foreground hover:bg-muted',
        )}
      >
        <span className="font-medium">{schema.label}:</span>
        <span className="max-w-[14rem] truncate">{chipValueText(schema, value)}</span>
        {!onRemove && active && (
          <span
            role="button"
            tabIndex={-1}
            title={`清空${schema.label}`}
            aria-label={`清空${schema.label}`}
            onClick={(e) => {
              e.stopPropagation();
              onChange(undefined);
            }}
            className="inline-flex h-4 w-4 items-center justify-center rounded-full hover:bg-primary/20"
          >
            <X className="h-3 w-3" />
          </span>
        )}
        <ChevronDown className="h-3 w-3" aria-hidden="true" />
      </button>
      {onRemove && (
        <button
          type="button"
          title={`关闭并移除${schema.label}筛选`}
          aria-label={`关闭并移除${schema.label}筛选`}
          onClick={() => {
            setOpen(false);
            onRemove();
          }}
          className="absolute -right-1.5 -top-1.5 hidden h-4 w-4 items-center justify-center rounded-full border border-border bg-card text-muted-foreground hover:text-foreground group-hover:flex"
        >
          <X className="h-2.5 w-2.5" />
        </button>
      )}
      {open && (
        <div className="absolute left-0 top-full z-40 mt-1 rounded-lg border border-border bg-popover p-3 text-popover-foreground shadow-xl" data-filter-editor={schema.key}>
          <Editor schema={schema} value={value} onChange={onChange} onClose={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}

export interface FilterBarProps {
  schemas: FilterSchema[];
  values: FilterValues;
  onChange: (values: FilterValues) => void;
  searchKeyword?: string;
  onSearchKeywordChange?: (keyword: string) => void;
  searchPlaceholder?: string;
  extraRight?: ReactNode;
  className?: string;
}

/** One chip per shown filter, a menu to add the others, and a reset; the page owns the values. */
export function FilterBar({
  schemas,
  values,
  onChange,
  searchKeyword = '',
  onSearchKeywordChange,
  searchPlaceholder = '快速搜索...',
  extraRight,
  className,
}: FilterBarProps) {
  const [visible, setVisible] = useState<Set<string>>(() => initialVisibleKeys(schemas, values));
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(menuOpen, [menu], () => setMenuOpen(false));

  useEffect(() => {
    setVisible((v) => {
      const next = visibleKeysAfterChange(v, schemas, values);
      return next.size === v.size ? v : next;
    });
  }, [schemas, values]);

  const setOne = (key: string, value: FilterValue) => onChange(withFilterValue(values, key, value));
  const hidden = schemas.filter((s) => !visible.has(s.key));
  const resettable = anyActive(values) || searchKeyword.trim() !== '';

  return (
    <div className={joinClassNames('flex flex-wrap items-center gap-2', className)} data-filter-bar="">
      {onSearchKeywordChange && (
        <div className="relative w-48">
          <Search className="pointer-events-none absolute left-2 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
          <input
            value={searchKeyword}
            onChange={(e) => onSearchKeywordChange(e.target.value)}
            placeholder={searchPlaceholder}
            className="h-8 w-full rounded-md border border-border bg-background pl-7 pr-7 text-sm focus:outline-none focus:ring-2 focus:ring-primary/40"
          />
          {searchKeyword && (
            <button type="button" aria-label="清空搜索词" title="清空搜索词" onClick={() => onSearchKeywordChange('')} className="absolute right-2 top-1/2 -translate-y-1/2 text-muted-foreground">
              <X className="h-3.5 w-3.5" />
            </button>
          )}
        </div>
      )}
      {schemas
        .filter((s) => visible.has(s.key))
        .map((s) =>
          s.defaultVisible && s.type === 'combobox' ? (
            <SecuritySearchBox key={s.key} schema={s} value={values[s.key]} onChange={(v) => setOne(s.key, v)} />
          ) : (
            <FilterChip
              key={s.key}
              schema={s}
              value={values[s.key]}
              onChange={(v) => setOne(s.key, v)}
              onRemove={
                s.defaultVisible
                  ? undefined
                  : () => {
                      setVisible((v) => {
                        const next = new Set(v);
                        next.delete(s.key);
                        return next;
                      });
                      setOne(s.key, undefined);
                    }
              }
            />
          ),
        )}
      {hidden.length > 0 && (
        <div ref={menu} className="relative">
          <button
            type="button"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
            className="flex h-8 items-center gap-1 rounded-md border border-dashed border-border px-2.5 text-xs text-muted-foreground hover:bg-muted"
          >
            <Filter className="h-3.5 w-3.5" aria-hidden="true" />
            筛选条件
          </button>
          {menuOpen && (
            <div role="menu" className="absolute left-0 top-full z-40 mt-1 w-44 rounded-lg border border-border bg-popover p-1 shadow-xl">
              <div className="px-2 py-1 text-[11px] text-muted-foreground">添加筛选条件</div>
              {hidden.map((s) => (
                <button
                  key={s.key}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setVisible((v) => new Set([...v, s.key]));
                    setMenuOpen(false);
                  }}
                  className="block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-muted"
                >
                  {s.label}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {resettable && (
        <button
          type="button"
          title="清空所有筛选条件"
          onClick={() => {
            onChange({});
            onSearchKeywordChange?.('');
            setVisible(new Set(schemas.filter((s) => s.defaultVisible).map((s) => s.key)));
          }}
          className="flex h-8 items-center gap-1 rounded-md px-2 text-xs text-muted-foreground hover:bg-muted hover:text-foreground"
        >
          <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />
          重置
        </button>
      )}
      {extraRight !== undefined && <div className="ml-auto">{extraRight}</div>}
    </div>
  );
}
