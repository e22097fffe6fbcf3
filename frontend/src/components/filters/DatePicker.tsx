import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { CalendarDays, ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight, X } from 'lucide-react';
import { normalizeDateText, WEEKDAY_LABELS } from '../../lib/dates';
import { joinClassNames } from '../../lib/classNames';
import { calendarCells, calendarPlacement, calendarYears, localDateText, parseDateValue, shiftMonth, type CalendarPlacement, type YearMonth } from './filterRules';
import { useDismiss } from '../useDismiss';

export interface DatePickerProps {
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  className?: string;
  placeholder?: string;
  /** Earliest selectable day, inclusive. */
  minDate?: string;
  /** Latest selectable day, inclusive. */
  maxDate?: string;
  align?: 'left' | 'right';
  /** Accessible name of the field. */
  ariaLabel?: string;
}

function monthOf(value: string, today: Date): YearMonth {
  const parts = parseDateValue(value);
  return parts ? { year: parts.year, month: parts.month } : { year: today.getFullYear(), month: today.getMonth() + 1 };
}

const stepButton = 'inline-flex h-7 w-7 items-center justify-center rounded text-muted-foreground hover:bg-muted hover:text-foreground';

export function DatePicker({
  value,
  onChange,
  disabled = false,
  className,
  placeholder = '选择日期...',
  minDate,
  maxDate,
  align = 'left',
  ariaLabel,
}: DatePickerProps) {
  const normalized = normalizeDateText(value);
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState<YearMonth>(() => monthOf(normalized, new Date()));
  const root = useRef<HTMLDivElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  // The calendar stays inside the window: below the field, else above it, else moved up
  // over the field as far as the window's bottom needs.
  const [placement, setPlacement] = useState<CalendarPlacement>({ upward: false, shift: 0 });
  useLayoutEffect(() => {
    if (!open) {
      setPlacement({ upward: false, shift: 0 });
      return;
    }
    const box = popup.current?.getBoundingClientRect();
    const field = root.current?.getBoundingClientRect();
    if (!box || !field || box.height === 0) return;
    setPlacement(calendarPlacement(field, box.height, window.innerHeight));
  }, [open]);
  useDismiss(open, [root], () => setOpen(false), false);

  // The shown month follows the value.
  useEffect(() => {
    if (parseDateValue(normalized)) setShown(monthOf(normalized, new Date()));
  }, [normalized]);

  const today = localDateText(new Date());
  const years = useMemo(() => calendarYears(new Date().getFullYear()), []);
  const cells = useMemo(() => calendarCells(shown, minDate, maxDate), [shown, minDate, maxDate]);

  const pick = (date: string) => {
    onChange(date);
    setShown(monthOf(date, new Date()));
    setOpen(false);
  };
  const daysAgo = (n: number) => {
    const d = new Date();
    return localDateText(new Date(d.getFullYear(), d.getMonth(), d.getDate() - n));
  };

  return (
    <div ref={root} className={joinClassNames('relative', className)}>
      <div
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-label={ariaLabel}
        aria-disabled={disabled || undefined}
        data-date-picker=""
        onClick={() => !disabled && setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (!disabled && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            setOpen((o) => !o);
          }
        }}
        className={joinClassNames(
          'flex h-9 w-full cursor-pointer items-center gap-2 rounded-md border border-border bg-background px-3 text-sm',
          disabled && 'cursor-not-allowed opacity-60',
        )}
      >
        <span className={joinClassNames('flex-1 truncate font-mono', !normalized && 'font-sans text-muted-foreground')}>
          {normalized || placeholder}
        </span>
        {normalized && !disabled && (
          <button
            type="button"
            title="清空日期"
            aria-label="清空日期"
            onClick={(e) => {
              e.stopPropagation();
              onChange('');
            }}
            className="text-muted-foreground hover:text-foreground"
          >
            <X className="h-3.5 w-3.5" />
          </button>
        )}
        <CalendarDays className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      </div>
      {open && (
        <div
          ref={popup}
          data-calendar=""
          style={placement.shift > 0 ? { top: `calc(100% + 4px - ${placement.shift}px)` } : undefined}
          className={joinClassNames(
            placement.upward ? 'bottom-full mb-1' : placement.shift > 0 ? '' : 'top-full mt-1',
            'absolute z-50 w-[18rem] rounded-lg border border-border bg-popover p-3 text-popover-foreground shadow-xl',
            align === 'right' ? 'right-0' : 'left-0',
          )}
        >
          <div className="mb-2 flex items-center justify-between gap-1">
            <div className="flex">
              <button type="button" title="上一年" aria-label="上一年" className={stepButton} onClick={() => setShown((s) => shiftMonth(s, -12))}>
                <ChevronsLeft className="h-4 w-4" />
              </button>
              <button type="button" title="上一个月" aria-label="上一个月" className={stepButton} onClick={() => setShown((s) => shiftMonth(s, -1))}>
                <ChevronLeft className="h-4 w-4" />
              </button>
            </div>
            <div className="flex gap-1">
              <select
                aria-label="年份"
                value={shown.year}
                onChange={(e) => setShown((s) => ({ ...s, year: Number(e.target.value) }))}
                className="rounded border border-border bg-background px-1 py-0.5 text-sm"
              >
                {years.map((y) => (
                  <option key={y} value={y}>{`${y}年`}</option>
                ))}
              </select>
              <select
                aria-label="月份"
                value={shown.month}
                onChange={(e) => setShown((s) => ({ ...s, month: Number(e.target.value) }))}
                className="rounded border border-border bg-background px-1 py-0.5 text-sm"
              >
                {Array.from({ length: 12 }, (_, i) => i + 1).map((m) => (
                  <option key={m} value={m}>{`${m}月`}</option>
                ))}
              </select>
            </div>
            <div className="flex">
              <button type="button" title="下一个月" aria-label="下一个月" className={stepButton} onClick={() => setShown((s) => shiftMonth(s, 1))}>
                <ChevronRight className="h-4 w-4" />
              </button>
              <button type="button" title="下一年" aria-label="下一年" className={stepButton} onClick={() => setShown((s) => shiftMonth(s, 12))}>
                <ChevronsRight className="h-4 w-4" />
              </button>
            </div>
          </div>
          <div className="grid grid-cols-7 gap-0.5 text-center text-xs">
            {WEEKDAY_LABELS.map((w, i) => (
              <div key={w} className={joinClassNames('py-1 font-medium', i >= 5 ? 'text-amber-500' : 'text-muted-foreground')}>
                {w}
              </div>
            ))}
            {cells.map((c) => (
              <button
                key={c.date}
                type="button"
                data-date={c.date}
                disabled={c.disabled}
                onClick={() => pick(c.date)}
                className={joinClassNames(
                  'h-8 rounded text-sm',
                  !c.inMonth && 'opacity-40',
                  c.date === today && 'ring-1 ring-primary',
                  c.date === normalized ? 'bg-primary text-primary-foreground' : 'hover:bg-muted',
                  c.disabled && 'cursor-not-allowed opacity-25 hover:bg-transparent',
                )}
              >
                {c.day}
              </button>
            ))}
          </div>
          <div className="mt-2 flex items-center gap-2 border-t border-border pt-2 text-xs">
            <button type="button" className="rounded px-2 py-1 text-primary hover:bg-muted" onClick={() => pick(daysAgo(0))}>
              今天
            </button>
            <button type="button" className="rounded px-2 py-1 text-primary hover:bg-muted" onClick={() => pick(daysAgo(1))}>
              昨天
            </button>
            {normalized && (
              <button
                type="button"
                className="ml-auto rounded px-2 py-1 text-muted-foreground hover:bg-muted"
                onClick={() => {
                  onChange('');
                  setOpen(false);
                }}
              >
                清除
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
