import type { ExportColumnKind } from '../../components/tableExport';
import { securityFilterOptions, type DateRangeValue, type FilterSchema, type FilterValues, type NumberRangeValue } from '../../components/filters/filterRules';
import { toNumber } from '../../lib/numbers';

/** The rules of the clearance-records page, free of React. */

export interface ClearanceRecord {
  id: number;
  platformId: number;
  platformName: string;
  securityId: number;
  code: string;
  name: string;
  openDate: string;
  closeDate: string;
  daysHeld: number;
  buyAvgPrice: string;
  sellAvgPrice: string;
  totalBuyAmount: string;
  totalSellAmount: string;
  volume: number;
  netProfit: string;
  /** A fraction: 0.1 is 10 %. */
  profitRate: string;
  annualizedReturnRate: string | null;
}

export interface LifecycleSummary {
  securityId: number;
  code: string;
  name: string;
  status: 'HOLDING' | 'CLEARED';
  statusLabel: string;
  totalCycles: number;
  closedCycles: number;
  winCycles: number;
  /** A percentage with one decimal: 66.7. */
  winRate: number;
  closedPnl: string;
  floatingPnl: string | null;
  allTimePnl: string;
  totalDividend: string;
  avgHoldingDays: number;
  platformNames: string[];
  firstOpenDate: string | null;
  lastCloseDate: string | null;
}

export interface LifecycleRound {
  cycleId: number;
  roundIndex: number;
  status: 'OPEN' | 'CLOSED';
  platformName: string;
  openDate: string;
  closeDate: string | null;
  daysHeld: number;
  volume: number;
  netProfit: string;
  /** Already a percentage: 12.3457 is 12.35 %. */
  profitRate: string;
}

export interface LifecycleDetail {
  summary: LifecycleSummary;
  timeline: LifecycleRound[];
}

export interface ClearancePlatform {
  id: number;
  name: string;
}

export interface ClearanceSecurity {
  id: number;
  code: string;
  name: string;
  pinyinAbbr?: string | null;
  pinyinFull?: string | null;
}

export type ClearanceView = 'batch' | 'ticker';

export function buildFilterSchemas(
  records: readonly ClearanceRecord[],
  platforms: readonly ClearancePlatform[],
  securities: readonly ClearanceSecurity[],
): FilterSchema[] {
  const securityOptions = securityFilterOptions(securities, new Set(records.map((r) => r.securityId)));
  return [
    { key: 'securityId', label: '标的证券', type: 'combobox', defaultVisible: true, placeholder: '搜索代码或名称...', options: securityOptions },
    { key: 'dateRange', label: '清仓时间', type: 'date-range', defaultVisible: true },
    {
      key: 'profitStatus',
      label: '盈亏状态',
      type: 'select',
      defaultVisible: true,
      options: [
        { label: '仅盈利', value: 'PROFIT' },
        { label: '仅亏损', value: 'LOSS' },
      ],
    },
    { key: 'platformId', label: '交易平台', type: 'multi-select', options: platforms.map((p) => ({ label: p.name, value: String(p.id) })) },
    { key: 'profitRange', label: '盈亏金额', type: 'number-range', unit: '元', step: 100 },
    { key: 'profitRateRange', label: '收益率', type: 'number-range', unit: '%', step: 1 },
    { key: 'daysHeldRange', label: '持股天数', type: 'number-range', unit: '天', step: 1 },
  ];
}

function inRange(x: number, range: unknown): boolean {
  if (!range || typeof range !== 'object') return true;
  const { min, max } = range as NumberRangeValue;
  return (min === undefined || x >= min) && (max === undefined || x <= max);
}

function chosenList(value: unknown): string[] | null {
  if (value === undefined || value === null || value === '' || value === 'ALL') return null;
  const list = (Array.isArray(value) ? value : [value]).map(String);
  return list.length === 0 ? null : list;
}

function securityPasses(values: FilterValues, securityId: number): boolean {
  const chosen = values.securityId;
  return chosen === undefined || chosen === null || chosen === '' || String(chosen) === String(securityId);
}

/** PROFIT keeps results above 0, LOSS below 0: a break-even result passes neither. */
function statusPasses(values: FilterValues, result: number): boolean {
  if (values.profitStatus === 'PROFIT') return result > 0;
  if (values.profitStatus === 'LOSS') return result < 0;
  return true;
}

export function filterBatch(records: readonly ClearanceRecord[], values: FilterValues): ClearanceRecord[] {
  const range = (values.dateRange ?? {}) as DateRangeValue;
  const accounts = chosenList(values.platformId);
  return records.filter((r) => {
    const profit = toNumber(r.netProfit);
    return (
      securityPasses(values, r.securityId) &&
      (!range.startDate || r.closeDate >= range.startDate) &&
      (!range.endDate || r.closeDate <= range.endDate) &&
      statusPasses(values, profit) &&
      (!accounts || accounts.includes(String(r.platformId))) &&
      inRange(profit, values.profitRange) &&
      inRange(toNumber(r.profitRate) * 100, values.profitRateRange) &&
      inRange(r.daysHeld, values.daysHeldRange)
    );
  });
}

/** The account filter matches by name here: a summary names its accounts, not their ids. */
export function filterTicker(
  summaries: readonly LifecycleSummary[],
  values: FilterValues,
  platforms: readonly ClearancePlatform[],
): LifecycleSummary[] {
  const accounts = chosenList(values.platformId);
  const names = accounts ? new Set(platforms.filter((p) => accounts.includes(String(p.id))).map((p) => p.name)) : null;
  return summaries.filter(
    (s) =>
      securityPasses(values, s.securityId) &&
      statusPasses(values, toNumber(s.allTimePnl)) &&
      (!names || s.platformNames.some((n) => names.has(n))),
  );
}

export interface BatchSummary {
  count: number;
  meanDays: number;
  minDays: number;
  maxDays: number;
  volume: number;
  netProfit: number;
  /** Fractions. */
  meanRate: number;
  pooledAnnualizedRate: number;
}

export function batchSummary(rows: readonly ClearanceRecord[]): BatchSummary {
  let days = 0;
  let minDays = Number.POSITIVE_INFINITY;
  let maxDays = Number.NEGATIVE_INFINITY;
  let volume = 0;
  let netProfit = 0;
  let rates = 0;
  let capitalDays = 0;
  for (const r of rows) {
    days += r.daysHeld;
    minDays = Math.min(minDays, r.daysHeld);
    maxDays = Math.max(maxDays, r.daysHeld);
    volume += r.volume;
    netProfit += toNumber(r.netProfit);
    rates += toNumber(r.profitRate);
    capitalDays += toNumber(r.totalBuyAmount) * r.daysHeld;
  }
  const count = rows.length;
  return {
    count,
    meanDays: count ? days / count : 0,
    minDays: count ? minDays : 0,
    maxDays: count ? maxDays : 0,
    volume,
    netProfit,
    meanRate: count ? rates / count : 0,
    pooledAnnualizedRate: capitalDays > 0 ? (netProfit / capitalDays) * 365 : 0,
  };
}

export interface TickerSummary {
  count: number;
  totalCycles: number;
  closedCycles: number;
  winCycles: number;
  closedPnl: number;
  floatingPnl: number;
  allTimePnl: number;
  totalDividend: number;
  /** A fraction. */
  pooledWinRate: number;
}

export function tickerSummary(rows: readonly LifecycleSummary[]): TickerSummary {
  const sum: TickerSummary = { count: rows.length, totalCycles: 0, closedCycles: 0, winCycles: 0, closedPnl: 0, floatingPnl: 0, allTimePnl: 0, totalDividend: 0, pooledWinRate: 0 };
  for (const s of rows) {
    sum.totalCycles += s.totalCycles;
    sum.closedCycles += s.closedCycles;
    sum.winCycles += s.winCycles;
    sum.closedPnl += toNumber(s.closedPnl);
    sum.floatingPnl += toNumber(s.floatingPnl);
    sum.allTimePnl += toNumber(s.allTimePnl);
    sum.totalDividend += toNumber(s.totalDividend);
  }
  sum.pooledWinRate = sum.closedCycles > 0 ? sum.winCycles / sum.closedCycles : 0;
  return sum;
}

/** A percentage with 2 decimals, "+" above 0. */
export function signedPercent(percent: number): string {
  return `${percent > 0 ? '+' : ''}${percent.toFixed(2)}%`;
}

/** A fraction shown as a percentage: 0.1 reads +10.00%. */
export function fractionPercent(fraction: unknown): string {
  return signedPercent(toNumber(fraction) * 100);
}

/** The annualised cell: "-" when the rate is 0 or absent. */
export function annualizedText(fraction: unknown): string {
  const n = toNumber(fraction);
  return n === 0 ? '-' : fractionPercent(n);
}

/** A round's rate of the lifecycle timeline, which arrives as a percentage already: shown as it comes. */
export function roundRateText(percent: unknown): string {
  return signedPercent(toNumber(percent));
}

/** "67%" for a win rate of 66.7 in the table and drawer; the export keeps the decimal. */
export function winRateText(percent: number): string {
  return `${Math.round(percent)}%`;
}

export function daysFooter(s: BatchSummary): { text: string; title: string } {
  const mean = `均 ${Math.round(s.meanDays)}`;
  if (s.minDays === s.maxDays) return { text: mean, title: `持仓 ${s.minDays} 天` };
  return { text: `${mean} (${s.minDays}~${s.maxDays})`, title: `最短 ${s.minDays} 天，最长 ${s.maxDays} 天` };
}

export const BATCH_EXPORT_COLUMNS = ['证券代码', '证券名称', '开仓日期', '清仓日期', '持仓天数', '清仓数量', '买入总金额', '卖出总金额', '净盈亏金额', '收益率(%)', '年化收益率(%)', '交易券商'];
/** Days, quantity, amounts, result and the two rates are figures. */
export const BATCH_EXPORT_COLUMN_KINDS: ExportColumnKind[] = ['TEXT', 'TEXT', 'TEXT', 'TEXT', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'TEXT'];

const percentCell = (fraction: unknown) => `${(toNumber(fraction) * 100).toFixed(2)}%`;

/** The sell total is the one the ledger stored: the buy total plus the result would count dividends as sales. */
export function batchExportRows(rows: readonly ClearanceRecord[]): string[][] {
  return rows.map((r) => [
    r.code,
    r.name,
    r.openDate,
    r.closeDate,
    String(r.daysHeld),
    String(r.volume),
    String(r.totalBuyAmount),
    toNumber(r.totalSellAmount).toFixed(2),
    String(r.netProfit),
    percentCell(r.profitRate),
    r.annualizedReturnRate === null || r.annualizedReturnRate === undefined || r.annualizedReturnRate === '' ? '-' : percentCell(r.annualizedReturnRate),
    r.platformName,
  ]);
}

export const TICKER_EXPORT_COLUMNS = ['证券代码', '证券名称', '当前状态', '总交易轮次', '已结清轮次', '清仓胜率', '累计结清盈亏', '在持浮动盈亏', '历史全景总盈亏', '累计分红总额', '平均持股天数', '首次建仓日期', '最近清仓/操作日期', '关联交易平台'];
/** Counts, the win rate, the results, the dividends and the average days are figures. */
export const TICKER_EXPORT_COLUMN_KINDS: ExportColumnKind[] = ['TEXT', 'TEXT', 'TEXT', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'TEXT', 'TEXT', 'TEXT'];

export function tickerExportRows(rows: readonly LifecycleSummary[]): string[][] {
  return rows.map((s) => [
    s.code,
    s.name,
    s.statusLabel,
    String(s.totalCycles),
    String(s.closedCycles),
    `${s.winRate.toFixed(1)}%`,
    String(s.closedPnl),
    s.floatingPnl === null ? '-' : String(s.floatingPnl),
    String(s.allTimePnl),
    String(s.totalDividend),
    String(s.avgHoldingDays),
    s.firstOpenDate ?? '-',
    s.lastCloseDate ?? '-',
    s.platformNames.join(', '),
  ]);
}

/** The signed money text of a figure ("+¥1.00", "-¥2.00"), or the mask. */
export function signedMoney(value: unknown, masked: boolean, format: (n: number) => string): string {
  const n = toNumber(value);
  if (masked) return '****';
  return `${n > 0 ? '+' : ''}${format(n)}`;
}
