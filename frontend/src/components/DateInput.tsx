import { useEffect, useRef, useState } from 'react';
import { joinClassNames } from '../lib/classNames';
import { isCalendarDateText as isDateText } from '../lib/dates';

export interface DateInputProps {
  id?: string;
  value: string;
  onChange: (value: string) => void;
  invalid?: boolean;
  /**
   * Told the typed text while it is no calendar day (null once it is one, or empty). A form
   * that listens keeps the text in the field after it loses the focus, so the save can be
   * refused with it; without a listener (a filter) the field falls back to its value.
   */
  onUnreadableChange?: (typed: string | null) => void;
  className?: string;
  'aria-label'?: string;
}

/**
 * A calendar date typed as YYYY-MM-DD. The browser's date field writes the date in the
 * system's locale ("12/30/2022") and an empty one as a mask of letters; this field reads
 * as the page's dates do and is plainly empty when empty. Only a whole calendar day (or
 * nothing) is handed on; a half-typed text stays in the field, marked, until it is one.
 */
export function DateInput({ id, value, onChange, invalid, onUnreadableChange, className, ...rest }: DateInputProps) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const unreadable = draft !== '' && !isDateText(draft);
  const told = useRef(onUnreadableChange);
  told.current = onUnreadableChange;
  useEffect(() => told.current?.(unreadable ? draft : null), [unreadable, draft]);
  return (
    <input
      id={id}
      type="text"
      inputMode="numeric"
      placeholder="YYYY-MM-DD"
      maxLength={10}
      value={draft}
      aria-invalid={invalid || unreadable || undefined}
      aria-label={rest['aria-label']}
      onChange={(e) => {
        const text = e.target.value.trim();
        setDraft(text);
        if (text === '' || isDateText(text)) onChange(text);
      }}
      onBlur={() => {
        if (unreadable && !told.current) setDraft(value);
      }}
      className={joinClassNames(
        'h-9 w-[8.5rem] rounded-md border bg-background px-2 font-mono text-sm placeholder:text-muted-foreground/60',
        invalid || unreadable ? 'border-red-500' : 'border-input',
        className,
      )}
    />
  );
}
