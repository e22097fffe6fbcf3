import { toNumber } from '../../lib/numbers';
import type { AssetTrendRow, BreakdownEntry, CalendarGranularity, CalendarValueType, TradeJournal } from './analysisRules';

const MASK = '****';
const pad2 = (n: number) => String(n).padStart(2, '0');

export interface CalendarAccount {
  platformId: number;
  platformName: string;
  dailyProfit: string | number;
}

/** One day (or month) of the calendar; `value` null: nothing known for it. */
export interface CalendarCell {
  rowKey: string;
  columnKey: string;
  value: number | null;
  accounts: CalendarAccount[];
  hasJournal: boolean;
  journalSnippet: string | null;
}

export interface CellSources {
  assetTrend: readonly AssetTrendRow[];
  breakdown: readonly BreakdownEntry[];
  journals: readonly TradeJournal[];
  valueType: CalendarValueType;
  granularity: CalendarGranularity;
  /** The account chosen inside the calendar; none: every account. */
  accountId: number | null;
}

function journalSnippet(journal: TradeJournal): string {
  const title = (journal.title ?? '').trim();
  return title !== '' ? title : `情绪分: ${journal.moodScore ?? 3}`;
}

/**
 * The amount of one day. With an account chosen it is that account's profit in the day's
 * breakdown (0 when the account had no row that day); a day the breakdown does not hold
 * (its command failed) is unknown for one account, not the all-accounts figure.
 */
function dayAmount(row: AssetTrendRow, entry: BreakdownEntry | undefined, accountId: number | null): number | null {
  if (accountId === null) return toNumber(row.dailyProfit);
  if (!entry) return null;
  const account = entry.accounts.find((a) => Number(a.platformId) === accountId);
  return account ? toNumber(account.dailyProfit) : 0;
}

/** The cells of the calendar from the loaded series, breakdown and journals. */
export function buildCalendarCells(src: CellSources): CalendarCell[] {
  const byDate = new Map(src.breakdown.map((e) => [String(e.date).slice(0, 10), e]));
  const journals = new Map<string, TradeJournal>();
  for (const j of src.journals) journals.set(String(j.date).slice(0, 10), j);

  if (src.granularity === 'daily') {
    return src.assetTrend.map((row) => {
      const parts = String(row.date).split('-');
      if (parts.length !== 3) return { rowKey: '', columnKey: '', value: 0, accounts: [], hasJournal: false, journalSnippet: null };
      const [y, m, d] = parts as [string, string, string];
      const date = String(row.date).slice(0, 10);
      const entry = byDate.get(date);
      const journal = journals.get(date);
      return {
        rowKey: `${y}年${m}月`,
        columnKey: `${Number(d)}日`,
        value: src.valueType === 'rate' ? toNumber(row.dailyReturnRate) * 100 : dayAmount(row, entry, src.accountId),
        accounts: (entry?.accounts ?? []).map((a) => ({ platformId: a.platformId, platformName: a.platformName, dailyProfit: a.dailyProfit })),
        hasJournal: journal !== undefined,
        journalSnippet: journal ? journalSnippet(journal) : null,
      };
    });
  }

  const months = new Map<string, { amount: number | null; factor: number }>();
  for (const row of src.assetTrend) {
    const key = String(row.date).slice(0, 7);
    const month = months.get(key) ?? { amount: null, factor: 1 };
    const amount = dayAmount(row, byDate.get(String(row.date).slice(0, 10)), src.accountId);
    if (amount !== null) month.amount = (month.amount ?? 0) + amount;
    month.factor *= 1 + toNumber(row.dailyReturnRate);
    months.set(key, month);
  }
  return [...months].map(([key, month]) => ({
    rowKey: `${key.slice(0, 4)}年`,
    columnKey: `${Number(key.slice(5, 7))}月`,
    value: src.valueType === 'rate' ? (month.factor - 1) * 100 : month.amount,
    accounts: [],
    hasJournal: false,
    journalSnippet: null,
  }));
}

// ---------------------------------------------------------------- periods

/** The month (or, monthly, the year) the calendar shows. */
export interface CalendarPeriod {
  year: number;
  month: number;
}

export function periodLabel(p: CalendarPeriod, granularity: CalendarGranularity): string {
  return granularity === 'daily' ? `${p.year}年${pad2(p.month)}月` : `${p.year}年`;
}

export function stepPeriod(p: CalendarPeriod, granularity: CalendarGranularity, step: 1 | -1): CalendarPeriod {
  if (granularity === 'monthly') return { year: p.year + step, month: p.month };
  const index = p.year * 12 + (p.month - 1) + step;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

/** The latest period the cells hold, or null when they hold none. */
export function latestPeriod(cells: readonly CalendarCell[], granularity: CalendarGranularity): CalendarPeriod | null {
  const keys = [...new Set(cells.map((c) => c.rowKey).filter((k) => k !== ''))].sort();
  const last = keys.at(-1);
  if (last === undefined) return null;
  if (granularity === 'daily') {
    const m = /^(\d{4})(?:年|-)(\d{1,2})/.exec(last);
    return m ? { year: Number(m[1]), month: Number(m[2]) } : null;
  }
  const m = /^(\d{4})/.exec(last);
  return m ? { year: Number(m[1]), month: 1 } : null;
}

/**
 * The first positioning of a calendar: where it moves when cells arrive for the first
 * time, a pending month jump winning over the latest period. Null: stay.
 */
export function firstPosition(
  cells: readonly CalendarCell[],
  granularity: CalendarGranularity,
  pendingJump: CalendarPeriod | null,
): CalendarPeriod | null {
  if (pendingJump) return pendingJump;
  return latestPeriod(cells, granularity);
}

/** The cells of the shown period, keyed "{n}日" or "{n}月". */
export function cellsOfPeriod(cells: readonly CalendarCell[], p: CalendarPeriod, granularity: CalendarGranularity): Map<string, CalendarCell> {
  const label = periodLabel(p, granularity);
  const alias = granularity === 'daily' ? `${p.year}-${pad2(p.month)}` : String(p.year);
  const unit = granularity === 'daily' ? '日' : '月';
  const out = new Map<string, CalendarCell>();
  for (const cell of cells) {
    if (cell.rowKey !== label && cell.rowKey !== alias) continue;
    const digits = /\d+/.exec(cell.columnKey);
    out.set(digits ? `${Number(digits[0])}${unit}` : cell.columnKey, cell);
  }
  return out;
}

export interface GridDay {
  year: number;
  month: number;
  day: number;
  inMonth: boolean;
}

/** The weeks of a month from Sunday, padded with the neighbouring months' days. */
export function monthGrid(p: CalendarPeriod): GridDay[] {
  const first = new Date(p.year, p.month - 1, 1);
  const daysInMonth = new Date(p.year, p.month, 0).getDate();
  const out: GridDay[] = [];
  for (let i = first.getDay(); i > 0; i -= 1) {
    const d = new Date(p.year, p.month - 1, 1 - i);
    out.push({ year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate(), inMonth: false });
  }
  for (let day = 1; day <= daysInMonth; day += 1) out.push({ year: p.year, month: p.month, day, inMonth: true });
  for (let k = 1; out.length % 7 !== 0; k += 1) {
    const d = new Date(p.year, p.month, k);
    out.push({ year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate(), inMonth: false });
  }
  return out;
}

export function isWeekend(day: GridDay): boolean {
  const wd = new Date(day.year, day.month - 1, day.day).getDay();
  return wd === 0 || wd === 6;
}

export function dayDateText(day: Pick<GridDay, 'year' | 'month' | 'day'>): string {
  return `${day.year}-${pad2(day.month)}-${pad2(day.day)}`;
}

// ---------------------------------------------------------------- texts

const grouped0 = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0 });
const grouped2 = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

const signOf = (v: number) => (v > 0 ? '+' : v < 0 ? '-' : '');
const plusOf = (v: number) => (v > 0 ? '+' : '');

/** The short text inside a cell: large amounts in 万, rates with two places. */
export function cellValueText(value: number, valueType: CalendarValueType, privacyMode: boolean): string {
  if (valueType === 'rate') return `${signOf(value)}${Math.abs(value).toFixed(2)}%`;
  if (privacyMode) return MASK;
  const abs = Math.abs(value);
  let body: string;
  if (abs >= 100000) body = `${(abs / 10000).toFixed(1)}万`;
  else if (abs >= 10000) body = `${(abs / 10000).toFixed(2)}万`;
  else if (abs >= 1000) body = grouped0.format(Math.round(abs));
  else body = Number.isInteger(abs) ? grouped0.format(abs) : grouped2.format(abs);
  return `${signOf(value)}${body}`;
}

/** The full value of a cell, as its hover text and in the hover card. */
export function cellFullText(value: number, valueType: CalendarValueType, privacyMode: boolean): string {
  if (valueType === 'rate') return `${plusOf(value)}${value.toFixed(2)}%`;
  if (privacyMode) return MASK;
  return `${plusOf(value)}${grouped2.format(value)} 元`;
}

/** A figure of the footer or the period chart: two places, "%" for rates, grouping for amounts. */
export function figureText(value: number, valueType: CalendarValueType, privacyMode: boolean): string {
  if (valueType === 'rate') return `${plusOf(value)}${value.toFixed(2)}%`;
  if (privacyMode) return MASK;
  return `${plusOf(value)}${grouped2.format(value)}`;
}

/** The total of a period: the sum of amounts, compounded for rates. */
export function periodTotal(values: readonly number[], valueType: CalendarValueType): number {
  if (valueType === 'amount') return values.reduce((s, v) => s + v, 0);
  return (values.reduce((f, v) => f * (1 + v / 100), 1) - 1) * 100;
}

export function footerLabel(label: string, granularity: CalendarGranularity, valueType: CalendarValueType): string {
  return `${label}${granularity === 'daily' ? '月度' : '年度'}${valueType === 'amount' ? '净收益' : '收益率'}`;
}

export function valueColorClass(value: number | null): string {
  if (value === null || value === 0) return 'text-muted-foreground';
  return value > 0 ? 'font-semibold text-red-500' : 'font-semibold text-emerald-500';
}

// ---------------------------------------------------------------- period chart

export interface PeriodPoint {
  label: string;
  value: number;
}

/** The shown period's entries that have a value, in day (month) order. */
export function periodPoints(byKey: ReadonlyMap<string, CalendarCell>, p: CalendarPeriod, granularity: CalendarGranularity): PeriodPoint[] {
  const out: PeriodPoint[] = [];
  const count = granularity === 'daily' ? new Date(p.year, p.month, 0).getDate() : 12;
  for (let n = 1; n <= count; n += 1) {
    const cell = byKey.get(`${n}${granularity === 'daily' ? '日' : '月'}`);
    if (!cell || cell.value === null) continue;
    out.push({ label: granularity === 'daily' ? `${pad2(n)}日` : `${n}月`, value: cell.value });
  }
  return out;
}

/** The running total after each entry: summed amounts, compounded rates. */
export function runningTotals(values: readonly number[], valueType: CalendarValueType): number[] {
  const out: number[] = [];
  let sum = 0;
  let factor = 1;
  for (const v of values) {
    if (valueType === 'amount') {
      sum += v;
      out.push(sum);
    } else {
      factor *= 1 + v / 100;
      out.push((factor - 1) * 100);
    }
  }
  return out;
}

export interface PeriodFigures {
  count: number;
  wins: number;
  losses: number;
  winRateText: string;
  winRateHigh: boolean;
  best: string;
  worst: string;
}

export function periodFigures(points: readonly PeriodPoint[], valueType: CalendarValueType, privacyMode: boolean): PeriodFigures {
  const wins = points.filter((p) => p.value > 0).length;
  const losses = points.filter((p) => p.value < 0).length;
  // A period without a single value has no win rate: "--", not 0 %.
  const rate = points.length === 0 ? null : (wins / points.length) * 100;
  const positives = points.filter((p) => p.value > 0).map((p) => p.value);
  const negatives = points.filter((p) => p.value < 0).map((p) => p.value);
  return {
    count: points.length,
    wins,
    losses,
    winRateText: rate === null ? '--' : `${rate.toFixed(1)}%`,
    winRateHigh: rate !== null && rate >= 50,
    best: positives.length ? figureText(Math.max(...positives), valueType, privacyMode) : '--',
    worst: negatives.length ? figureText(Math.min(...negatives), valueType, privacyMode) : '--',
  };
}
