import { joinClassNames } from '../lib/classNames';

export interface DateInputProps {
  id?: string;
  value: string;
  onChange: (value: string) => void;
  invalid?: boolean;
  className?: string;
  'aria-label'?: string;
}

/** A calendar date (YYYY-MM-DD) through the browser's own date field. */
export function DateInput({ id, value, onChange, invalid, className, ...rest }: DateInputProps) {
  return (
    <input
      id={id}
      type="date"
      value={value}
      aria-invalid={invalid || undefined}
      aria-label={rest['aria-label']}
      onChange={(e) => onChange(e.target.value)}
      className={joinClassNames(
        'h-9 rounded-md border bg-background px-2 text-sm',
        invalid ? 'border-red-500' : 'border-input',
        className,
      )}
    />
  );
}
