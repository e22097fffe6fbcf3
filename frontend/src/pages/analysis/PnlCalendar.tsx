import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useOutsidePress } from '../../components/outsidePress';
import { BookOpen, ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight, Lightbulb, NotebookPen } from 'lucide-react';
import { usePrivacy } from '../../components/privacy';
import { toNumber } from '../../lib/numbers';
import { signedCurrency } from './overviewRules';
import type { CalendarGranularity, CalendarValueType, Platform } from './analysisRules';
import {
  cellFullText, cellsOfPeriod, cellValueText, dayDateText, figureText, firstPosition, footerLabel, isWeekend, monthGrid,
  periodLabel, periodTotal, stepPeriod, valueColorClass, type CalendarCell, type CalendarPeriod, type GridDay,
} from './calendarRules';

const WEEK_HEAD = ['日', '一', '二', '三', '四', '五', '六'] as const;
const pad2 = (n: number) => String(n).padStart(2, '0');

function todayPeriod(): CalendarPeriod {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1 };
}

export interface CalendarPosition {
  period: CalendarPeriod;
  setPeriod: (p: CalendarPeriod) => void;
  /** Shows a month in the daily grid, also when its cells are still to come. */
  jumpToMonth: (p: CalendarPeriod) => void;
}

/**
 * The period a calendar shows. It starts on today and, when cells first arrive, moves once
 * to the latest period they hold (or to a month jump that was waiting for them); later
 * changes of the cells leave it where the user put it.
 */
export function useCalendarPosition(cells: readonly CalendarCell[], granularity: CalendarGranularity): CalendarPosition {
  const [period, setPeriod] = useState<CalendarPeriod>(todayPeriod);
  const positioned = useRef(false);
  const pendingJump = useRef<CalendarPeriod | null>(null);

  useEffect(() => {
    if (positioned.current || cells.length === 0) return;
    const target = firstPosition(cells, granularity, pendingJump.current);
    positioned.current = true;
    pendingJump.current = null;
    if (target) setPeriod(target);
  }, [cells, granularity]);

  const jumpToMonth = useCallback((p: CalendarPeriod) => {
    if (!positioned.current) pendingJump.current = p;
    setPeriod(p);
  }, []);

  return { period, setPeriod, jumpToMonth };
}

export interface PnlCalendarProps {
  cells: readonly CalendarCell[];
  valueType: CalendarValueType;
  granularity: CalendarGranularity;
  onGranularityChange: (g: CalendarGranularity) => void;
  platforms: readonly Platform[];
  calendarAccountId: number | null;
  onCalendarAccountChange: (id: number | null) => void;
  /** A day of the shown month was clicked: its date as YYYY-MM-DD. */
  onDayClick?: (date: string) => void;
  onMonthSelect?: (year: number, month: number) => void;
  position: CalendarPosition;
}

interface Hover {
  date: string;
  cell: CalendarCell;
  left: number;
  top: number;
}

function PeriodPicker({ period, granularity, onPick }: { period: CalendarPeriod; granularity: CalendarGranularity; onPick: (p: CalendarPeriod, close: boolean) => void }) {
  const years = Array.from({ length: 15 }, (_, i) => period.year - 7 + i);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      for (const el of box.current?.querySelectorAll<HTMLElement>('[data-current="true"]') ?? []) {
        el.scrollIntoView?.({ block: 'center' });
      }
    }, 50);
    return () => clearTimeout(timer);
  }, []);
  const item = (current: boolean) =>
    `block w-full whitespace-nowrap rounded px-3 py-1 text-left text-xs ${current ? 'bg-primary/15 font-semibold text-primary' : 'hover:bg-accent'}`;
  return (
    // As wide as its entries: shrunk to the narrow header it hangs from, every entry wrapped.
    <div ref={box} data-period-picker className="absolute left-1/2 top-full z-30 mt-1 flex w-max -translate-x-1/2 gap-2 rounded-md border border-border bg-popover p-2 shadow-lg">
      <div>
        <div className="px-3 pb-1 text-[11px] text-muted-foreground">年份</div>
        <div className="max-h-48 overflow-y-auto">
          {years.map((y) => (
            <button key={y} type="button" data-current={y === period.year} className={item(y === period.year)}
              onClick={() => onPick({ year: y, month: period.month }, granularity === 'monthly')}>
              {y}年
            </button>
          ))}
        </div>
      </div>
      {granularity === 'daily' && (
        <div>
          <div className="px-3 pb-1 text-[11px] text-muted-foreground">月份</div>
          <div className="max-h-48 overflow-y-auto">
            {Array.from({ length: 12 }, (_, i) => i + 1).map((m) => (
              <button key={m} type="button" data-current={m === period.month} className={item(m === period.month)}
                onClick={() => onPick({ year: period.year, month: m }, true)}>
                {pad2(m)}月
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

/** The heatmap of profit per trading day, or per month, of the shown period. */
export function PnlCalendar({
  cells, valueType, granularity, onGranularityChange, platforms, calendarAccountId, onCalendarAccountChange, onDayClick, onMonthSelect, position,
}: PnlCalendarProps) {
  const { isPrivacyMode } = usePrivacy();
  const { period, setPeriod } = position;
  const [pickerOpen, setPickerOpen] = useState(false);
  const [hover, setHover] = useState<Hover | null>(null);
  const header = useRef<HTMLDivElement>(null);
  const label = periodLabel(period, granularity);
  const byKey = useMemo(() => cellsOfPeriod(cells, period, granularity), [cells, period, granularity]);
  const values = [...byKey.values()].map((c) => c.value).filter((v): v is number => v !== null);
  const total = periodTotal(values, valueType);

  useOutsidePress(header, pickerOpen, () => setPickerOpen(false));

  const stepLabels = granularity === 'daily' ? (['上一月', '下一月'] as const) : (['上一年', '下一年'] as const);
  const StepBack = granularity === 'daily' ? ChevronLeft : ChevronsLeft;
  const StepOn = granularity === 'daily' ? ChevronRight : ChevronsRight;

  const showHover = (day: GridDay, cell: CalendarCell | undefined, el: HTMLElement) => {
    if (!cell || (cell.value === null && !cell.hasJournal)) {
      setHover(null);
      return;
    }
    setHover({ date: dayDateText(day), cell, left: el.offsetLeft + el.offsetWidth / 2, top: el.offsetTop });
  };

  const monthClick = (month: number) => {
    position.jumpToMonth({ year: period.year, month });
    onGranularityChange('daily');
    onMonthSelect?.(period.year, month);
  };

  return (
    <div className="flex min-w-0 flex-col gap-2" data-calendar={granularity}>
      <div ref={header} className="relative flex items-center justify-between gap-2">
        <div className="flex items-center gap-1">
          <button type="button" aria-label={stepLabels[0]} title={stepLabels[0]} onClick={() => setPeriod(stepPeriod(period, granularity, -1))}
            className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground">
            <StepBack className="h-4 w-4" aria-hidden />
          </button>
          <button type="button" data-period-label onClick={() => setPickerOpen((o) => !o)} className="rounded px-2 py-1 text-sm font-semibold hover:bg-accent">
            {label}
          </button>
          <button type="button" aria-label={stepLabels[1]} title={stepLabels[1]} onClick={() => setPeriod(stepPeriod(period, granularity, 1))}
            className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground">
            <StepOn className="h-4 w-4" aria-hidden />
          </button>
        </div>
        {platforms.length > 1 && (
          <select aria-label="日历账户" title="局部切换日历账户，仅刷新日历视图" value={calendarAccountId ?? ''}
            onChange={(e) => onCalendarAccountChange(e.target.value === '' ? null : Number(e.target.value))}
            className="h-7 max-w-[9rem] rounded-md border border-input bg-background px-1 text-xs">
            <option value="">全部账户</option>
            {platforms.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
          </select>
        )}
        {pickerOpen && (
          <PeriodPicker period={period} granularity={granularity} onPick={(p, close) => {
            setPeriod(p);
            if (close) setPickerOpen(false);
          }} />
        )}
      </div>

      {granularity === 'daily' ? (
        <div className="relative" onMouseLeave={() => setHover(null)}>
          <div className="grid grid-cols-7 gap-1 text-center text-[11px] text-muted-foreground">
            {WEEK_HEAD.map((w) => <div key={w}>{w}</div>)}
          </div>
          <div className="mt-1 grid grid-cols-7 gap-1" data-calendar-grid>
            {monthGrid(period).map((day) => {
              const key = `${day.year}-${day.month}-${day.day}`;
              if (!day.inMonth) {
                return <div key={key} className="flex h-12 items-start justify-center pt-1 text-[11px] text-muted-foreground/40">{pad2(day.day)}</div>;
              }
              const cell = byKey.get(`${day.day}日`);
              const value = cell?.value ?? null;
              const lively = value !== null || cell?.hasJournal === true;
              return (
                <button key={key} type="button" data-day={dayDateText(day)}
                  onClick={() => onDayClick?.(dayDateText(day))}
                  onMouseEnter={(e) => showHover(day, cell, e.currentTarget)}
                  onMouseLeave={() => setHover(null)}
                  className={`relative flex h-12 min-w-0 flex-col items-center justify-center rounded-md border border-border/60 text-[11px] ${lively ? 'hover:border-primary hover:bg-accent' : ''}`}>
                  <span className="text-muted-foreground">{pad2(day.day)}</span>
                  {value !== null ? (
                    <span title={cellFullText(value, valueType, isPrivacyMode)} className={`max-w-full truncate px-0.5 font-mono ${valueColorClass(value)}`}>
                      {cellValueText(value, valueType, isPrivacyMode)}
                    </span>
                  ) : isWeekend(day) ? (
                    <span className="text-orange-500">休市</span>
                  ) : (
                    <span className="text-muted-foreground">--</span>
                  )}
                  {cell?.hasJournal && (
                    <span title="已撰写复盘手记" className="absolute right-0.5 top-0.5 text-sky-500">
                      <NotebookPen className="h-3 w-3" aria-hidden />
                    </span>
                  )}
                </button>
              );
            })}
          </div>
          {hover && <HoverCard hover={hover} valueType={valueType} privacyMode={isPrivacyMode} />}
        </div>
      ) : (
        <div className="grid grid-cols-4 gap-2" data-calendar-grid>
          {Array.from({ length: 12 }, (_, i) => i + 1).map((m) => {
            const value = byKey.get(`${m}月`)?.value ?? null;
            return (
              <button key={m} type="button" data-month={m} title={`点击进入 ${period.year}年${pad2(m)}月 日视图`} onClick={() => monthClick(m)}
                className="flex h-14 min-w-0 flex-col items-center justify-center rounded-md border border-border/60 text-xs hover:border-primary hover:bg-accent">
                <span className="text-muted-foreground">{m}月</span>
                {value !== null ? (
                  <span title={cellFullText(value, valueType, isPrivacyMode)} className={`max-w-full truncate px-0.5 font-mono ${valueColorClass(value)}`}>
                    {cellValueText(value, valueType, isPrivacyMode)}
                  </span>
                ) : (
                  <span className="text-muted-foreground">--</span>
                )}
              </button>
            );
          })}
        </div>
      )}

      <div className="flex items-center justify-between rounded-md bg-muted/40 px-3 py-1.5 text-xs" data-calendar-footer>
        <span className="text-muted-foreground">{footerLabel(label, granularity, valueType)}</span>
        <span className={`font-mono ${valueColorClass(values.length ? total : null)}`}>{figureText(total, valueType, isPrivacyMode)}</span>
      </div>
    </div>
  );
}

function HoverCard({ hover, valueType, privacyMode }: { hover: Hover; valueType: CalendarValueType; privacyMode: boolean }) {
  const { cell } = hover;
  return (
    <div role="tooltip" data-hover-card style={{ left: hover.left, top: hover.top }}
      className="pointer-events-none absolute z-30 w-56 -translate-x-1/2 -translate-y-full rounded-md border border-border bg-popover p-3 text-xs shadow-xl">
      <div className="flex items-center justify-between">
        <span className="font-semibold">{hover.date}</span>
        {cell.value !== null && <span className={`font-mono ${valueColorClass(cell.value)}`}>{figureText(cell.value, valueType, privacyMode)}</span>}
      </div>
      {cell.accounts.length > 0 && (
        <div className="mt-2 border-t border-border pt-2">
          <div className="mb-1 text-muted-foreground">账户贡献明细:</div>
          {cell.accounts.map((a) => {
            const v = toNumber(a.dailyProfit);
            return (
              <div key={a.platformId} className="flex justify-between gap-2">
                <span className="truncate">{a.platformName}</span>
                <span className={`font-mono ${v > 0 ? 'text-red-500' : v < 0 ? 'text-emerald-500' : 'text-muted-foreground'}`}>
                  {privacyMode ? '****' : signedCurrency(v)}
                </span>
              </div>
            );
          })}
        </div>
      )}
      {/* Icons rather than emoji: not every desktop has a colour emoji font. */}
      {cell.journalSnippet && (
        <div className="mt-2 flex items-center gap-1"><BookOpen className="h-3.5 w-3.5 shrink-0 text-sky-500" aria-hidden /><span className="truncate">“{cell.journalSnippet}”</span></div>
      )}
      <div className="mt-2 flex items-center gap-1 text-muted-foreground"><Lightbulb className="h-3.5 w-3.5 shrink-0 text-amber-500" aria-hidden />点击唤起当日复盘手记</div>
    </div>
  );
}
