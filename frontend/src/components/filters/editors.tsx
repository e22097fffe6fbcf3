import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Check, Search, X } from 'lucide-react';
import { joinClassNames } from '../../lib/classNames';
import { DatePicker } from './DatePicker';
import {
  comboboxEntries,
  DATE_PRESETS,
  isActiveValue,
  numberRangeFromFields,
  rangeFromFields,
  searchOptions,
  stepHighlight,
  toggleMultiValue,
  type DateRangeValue,
  type FilterSchema,
  type FilterValue,
  type NumberRangeValue,
} from './filterRules';

export interface EditorProps {
  schema: FilterSchema;
  value: FilterValue;
  /** Sets the filter's value (undefined removes it). */
  onChange: (value: FilterValue) => void;
  onClose: () => void;
}

const footerButton = 'rounded-md px-3 py-1 text-xs';
const secondary = `${footerButton} border border-border hover:bg-muted`;
const primary = `${footerButton} bg-primary text-primary-foreground hover:bg-primary/90`;

/** A search field with a clear button, focused when the editor opens. */
export function SearchField({ value, onChange, placeholder, onKeyDown }: {
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div className="relative mb-2">
      <Search className="pointer-events-none absolute left-2 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
      <input
        ref={input}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder={placeholder}
        className="h-8 w-full rounded-md border border-border bg-background pl-7 pr-7 text-sm focus:outline-none focus:ring-2 focus:ring-primary/40"
      />
      {value && (
        <button type="button" title="清空搜索词" aria-label="清空搜索词" onClick={() => onChange('')} className="absolute right-2 top-1/2 -translate-y-1/2 text-muted-foreground hover:text-foreground">
          <X className="h-3.5 w-3.5" />
        </button>
      )}
    </div>
  );
}

function Empty({ children }: { children: ReactNode }) {
  return <div className="px-2 py-4 text-center text-xs text-muted-foreground">{children}</div>;
}

export function OptionListEditor({ schema, value, onChange, onClose }: EditorProps) {
  const multi = schema.type === 'multi-select';
  const options = schema.options ?? [];
  const [search, setSearch] = useState('');
  const selected: string[] = multi
    ? (Array.isArray(value) ? value.map(String) : isActiveValue(value) ? [String(value)] : [])
    : isActiveValue(value) ? [String(value)] : [];
  const shown = options.length > 6 ? searchOptions(options, search) : options;
  const allSelected = options.length > 0 && options.every((o) => selected.includes(o.value));

  const choose = (optionValue: string) => {
    if (multi) {
      onChange(toggleMultiValue(selected, optionValue));
      return;
    }
    onChange(selected[0] === optionValue ? undefined : optionValue);
    onClose();
  };

  return (
    <div className="w-64">
      {options.length > 6 && <SearchField value={search} onChange={setSearch} placeholder={`搜索${schema.label}...`} />}
      {multi && options.length > 1 && (
        <div className="mb-1 flex items-center justify-between px-1 text-xs text-muted-foreground">
          <span>已选 {selected.length} 项</span>
          {allSelected ? (
            <button type="button" className="text-primary hover:underline" onClick={() => onChange(undefined)}>清空</button>
          ) : (
            <button type="button" className="text-primary hover:underline" onClick={() => onChange(options.map((o) => o.value))}>全选</button>
          )}
        </div>
      )}
      <div role="listbox" aria-multiselectable={multi || undefined} className="max-h-60 overflow-y-auto">
        {shown.map((o) => {
          const on = selected.includes(o.value);
          return (
            <button
              key={o.value}
              type="button"
              role="option"
              aria-selected={on}
              onClick={() => choose(o.value)}
              className={joinClassNames('flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-muted', on && 'text-primary')}
            >
              <span className="flex-1 truncate">{o.label}</span>
              {o.subLabel && <span className="font-mono text-[10px] text-muted-foreground">{o.subLabel}</span>}
              <Check className={joinClassNames('h-3.5 w-3.5', !on && 'invisible')} aria-hidden="true" />
            </button>
          );
        })}
        {shown.length === 0 && <Empty>未匹配到选项</Empty>}
      </div>
    </div>
  );
}

export function DateRangeEditor({ value, onChange, onClose }: EditorProps) {
  const range = (value ?? {}) as DateRangeValue;
  const [start, setStart] = useState(range.startDate ?? '');
  const [end, setEnd] = useState(range.endDate ?? '');
  const apply = (next: FilterValue) => {
    onChange(next);
    onClose();
  };
  return (
    <div className="w-[22rem]">
      <div className="mb-1 text-xs font-medium text-muted-foreground">快捷时段</div>
      <div className="mb-3 grid grid-cols-3 gap-1">
        {DATE_PRESETS.map((p) => (
          <button key={p.label} type="button" className="rounded-md border border-border px-2 py-1 text-xs hover:bg-muted" onClick={() => apply(p.range(new Date()))}>
            {p.label}
          </button>
        ))}
      </div>
      <div className="mb-1 text-xs font-medium text-muted-foreground">自定义时段</div>
      <div className="flex items-center gap-2">
        <DatePicker value={start} onChange={setStart} maxDate={end || undefined} placeholder="开始日期" ariaLabel="开始日期" className="flex-1" />
        <span className="text-xs text-muted-foreground">至</span>
        <DatePicker value={end} onChange={setEnd} minDate={start || undefined} placeholder="结束日期" ariaLabel="结束日期" align="right" className="flex-1" />
      </div>
      <div className="mt-3 flex items-center gap-2 border-t border-border pt-2">
        <button type="button" className={`${footerButton} text-muted-foreground hover:bg-muted`} onClick={() => apply(undefined)}>清空时段</button>
        <div className="flex-1" />
        <button type="button" className={secondary} onClick={onClose}>取消</button>
        <button type="button" className={primary} onClick={() => apply(rangeFromFields(start, end))}>确定</button>
      </div>
    </div>
  );
}

export function NumberRangeEditor({ schema, value, onChange, onClose }: EditorProps) {
  const range = (value ?? {}) as NumberRangeValue;
  const [min, setMin] = useState(range.min === undefined ? '' : String(range.min));
  const [max, setMax] = useState(range.max === undefined ? '' : String(range.max));
  const step = schema.step ?? 0.01;
  const field = 'h-8 w-full rounded-md border border-border bg-background px-2 text-sm focus:outline-none focus:ring-2 focus:ring-primary/40';
  const apply = (next: FilterValue) => {
    onChange(next);
    onClose();
  };
  return (
    <div className="w-64">
      <div className="mb-2 text-xs font-medium text-muted-foreground">
        {schema.label}区间 {schema.unit ? `(${schema.unit})` : ''}
      </div>
      <div className="flex items-center gap-2">
        <input type="number" min={0} step={step} value={min} onChange={(e) => setMin(e.target.value)} placeholder="最小值" aria-label="最小值" className={field} />
        <span className="text-muted-foreground">~</span>
        <input type="number" min={0} step={step} value={max} onChange={(e) => setMax(e.target.value)} placeholder="最大值" aria-label="最大值" className={field} />
      </div>
      <div className="mt-3 flex items-center gap-2 border-t border-border pt-2">
        <button type="button" className={`${footerButton} text-muted-foreground hover:bg-muted`} onClick={() => apply(undefined)}>清空</button>
        <div className="flex-1" />
        <button type="button" className={secondary} onClick={onClose}>取消</button>
        <button type="button" className={primary} onClick={() => apply(numberRangeFromFields(min, max))}>确定</button>
      </div>
    </div>
  );
}

/** The entries of a combobox list with keyboard highlight; shared by the editor and the inline search box. */
export function ComboboxList({ entries, chosen, highlight, onHighlight, onPick, empty, pickOnMouseDown = false }: {
  entries: ReturnType<typeof comboboxEntries>;
  chosen: string | undefined;
  highlight: number;
  onHighlight: (index: number) => void;
  onPick: (value: string) => void;
  empty: string;
  pickOnMouseDown?: boolean;
}) {
  return (
    <div role="listbox" className="max-h-64 overflow-y-auto">
      {entries.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="option"
          aria-selected={o.value === chosen}
          // The arrows walk the list; Tab goes on to the next control instead of through every entry.
          tabIndex={-1}
          onMouseEnter={() => onHighlight(i)}
          onMouseDown={pickOnMouseDown ? (e) => { e.preventDefault(); onPick(o.value); } : undefined}
          onClick={pickOnMouseDown ? undefined : () => onPick(o.value)}
          className={joinClassNames('flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm', i === highlight && 'bg-muted')}
        >
          <span className="font-mono text-xs text-muted-foreground">{o.subLabel ?? o.value}</span>
          <span className="flex-1 truncate">{o.label}</span>
          {o.value === chosen && <Check className="h-3.5 w-3.5 text-primary" aria-hidden="true" />}
        </button>
      ))}
      {entries.length === 0 && <Empty>{empty}</Empty>}
    </div>
  );
}

/** Keyboard of a combobox list: arrows move the highlight, Enter picks. True when the key was handled. */
export function comboboxKey(event: KeyboardEvent, count: number, highlight: number, setHighlight: (n: number) => void, pick: () => void): boolean {
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    setHighlight(stepHighlight(highlight, event.key === 'ArrowDown' ? 1 : -1, count));
    return true;
  }
  if (event.key === 'Enter') {
    event.preventDefault();
    pick();
    return true;
  }
  return false;
}

export function ComboboxEditor({ schema, value, onChange, onClose }: EditorProps) {
  const [search, setSearch] = useState('');
  const options = schema.options ?? [];
  const entries = useMemo(() => comboboxEntries(options, search), [options, search]);
  const [highlight, setHighlight] = useState(0);
  useEffect(() => setHighlight(0), [entries]);
  const chosen = isActiveValue(value) ? String(value) : undefined;
  const chosenOption = options.find((o) => o.value === chosen);

  const pick = (picked: string) => {
    onChange(picked === chosen ? undefined : picked);
    onClose();
  };

  return (
    <div className="w-72">
      <SearchField
        value={search}
        onChange={setSearch}
        placeholder={schema.placeholder ?? `搜索${schema.label}...`}
        onKeyDown={(e) => comboboxKey(e, entries.length, highlight, setHighlight, () => entries[highlight] && pick(entries[highlight].value))}
      />
      {chosen !== undefined && (
        <div className="mb-2 flex items-center justify-between rounded bg-muted px-2 py-1 text-xs">
          <span className="truncate">
            当前: {chosenOption ? `${chosenOption.label} (${chosenOption.subLabel ?? chosenOption.value})` : chosen}
          </span>
          <button type="button" className="text-primary hover:underline" onClick={() => { onChange(undefined); onClose(); }}>清除</button>
        </div>
      )}
      <ComboboxList entries={entries} chosen={chosen} highlight={highlight} onHighlight={setHighlight} onPick={pick} empty="未匹配到相关结果" />
    </div>
  );
}
