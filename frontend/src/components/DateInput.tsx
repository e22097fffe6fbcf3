import { useEffect, useState } from 'react';
import { joinClassNames } from '../lib/classNames';
import { isCalendarDateText as isDateText } from '../lib/dates';

export interface DateInputProps {
  id?: string;
  value: string;
  onChange: (value: string) => void;
  invalid?: boolean;
  className?: string;
  'aria-label'?: string;
}

/**
 * A calendar date typed as YYYY-MM-DD. The browser's date field writes the date in the
 * system's locale ("12/30/2022") and an empty one as a mask of letters; this field reads
 * as the page's dates do and is plainly empty when empty. Only a whole calendar day (or
 * nothing) is handed on; a half-typed text stays in the field, marked, until it is one.
 */
export function DateInput({ id, value, onChange, invalid, className, ...rest }: DateInputProps) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const unreadable = draft !== '' && !isDateText(draft);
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
        if (unreadable) setDraft(value);
      }}
      className={joinClassNames(
        'h-9 w-[8.5rem] rounded-md border bg-background px-2 font-mono text-sm placeholder:text-muted-foreground/60',
        invalid || unreadable ? 'border-red-500' : 'border-input',
        className,
      )}
    />
  );
}
