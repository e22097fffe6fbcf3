import { useEffect, useMemo, useRef, useState } from 'react';
import { Search, X } from 'lucide-react';
import { joinClassNames } from '../../lib/classNames';
import { ComboboxList, comboboxKey } from './editors';
import { comboboxEntries, isActiveValue, optionFieldText, type FilterSchema, type FilterValue } from './filterRules';
import { useDismiss } from '../useDismiss';

export interface SecuritySearchBoxProps {
  schema: FilterSchema;
  value: FilterValue;
  onChange: (value: FilterValue) => void;
}

/** The inline search field of an always-shown combobox filter (the security of a list). */
export function SecuritySearchBox({ schema, value, onChange }: SecuritySearchBoxProps) {
  const options = schema.options ?? [];
  const chosen = isActiveValue(value) ? String(value) : undefined;
  const chosenText = optionFieldText(options.find((o) => o.value === chosen));
  const [text, setText] = useState(chosenText);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);

  // A value set from outside (a jump, a reset) shows its option's text.
  useEffect(() => setText(chosenText), [chosenText]);

  const search = text === chosenText ? '' : text;
  const entries = useMemo(() => comboboxEntries(options, search), [options, search]);
  useEffect(() => setHighlight(0), [entries]);

  const close = () => {
    setOpen(false);
    setText(chosenText);
  };
  useDismiss(open, [root], close);

  const pick = (picked: string) => {
    onChange(picked);
    setText(optionFieldText(options.find((o) => o.value === picked)));
    setOpen(false);
  };

  return (
    <div ref={root} className="relative w-[220px]">
      <Search className="pointer-events-none absolute left-2 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
      <input
        ref={input}
        value={text}
        aria-label={schema.label}
        placeholder={schema.placeholder ?? `搜索${schema.label}...`}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (!open) {
            if (e.key === 'ArrowDown' || e.key === 'Enter') {
              e.preventDefault();
              setOpen(true);
            }
            return;
          }
          comboboxKey(e, entries.length, highlight, setHighlight, () => entries[highlight] && pick(entries[highlight].value));
        }}
        className={joinClassNames(
          'h-8 w-full rounded-md border border-border bg-background pl-7 pr-7 text-sm focus:outline-none focus:ring-2 focus:ring-primary/40',
          chosen !== undefined && 'border-primary/60 bg-primary/10 text-primary',
        )}
      />
      {(chosen !== undefined || text !== '') && (
        <button
          type="button"
          title="清空标的筛选"
          aria-label="清空标的筛选"
          // Pressing the button must not take the focus from the field (refocusing would reopen the list).
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            onChange(undefined);
            setText('');
            setOpen(false);
          }}
          className="absolute right-2 top-1/2 -translate-y-1/2 text-muted-foreground hover:text-foreground"
        >
          <X className="h-3.5 w-3.5" />
        </button>
      )}
      {open && (
        <div className="absolute left-0 top-full z-40 mt-1 w-72 rounded-lg border border-border bg-popover p-1 shadow-xl">
          <ComboboxList entries={entries} chosen={chosen} highlight={highlight} onHighlight={setHighlight} onPick={pick} empty="未匹配到相关证券标的" pickOnMouseDown />
        </div>
      )}
    </div>
  );
}
