/**
 * The figures, texts and shapes of the report poster, computed from the
 * analysis replies without touching the page, so that what the poster prints
 * can be checked case by case.
 *
 * Decimals arrive from the back end as strings and some ratios as numbers;
 * every figure is read through toNumber.
 */
import { formatCurrency, toNumber } from '../../../lib/numbers';

/** A figure of a reply: a decimal text, a number, or missing. */
type Figure = unknown;

export interface ReportMetrics {
  totalProfit?: Figure;
  cumulativeReturn?: Figure;
  maxDrawdown?: Figure;
  endAsset?: Figure;
  annualizedReturn?: Figure;
  sharpeRatio?: Figure;
}

export interface ReportOutcomeSummary {
  winRate?: Figure;
  winCycles?: Figure;
  lossCycles?: Figure;
  profitLossRatio?: Figure;
  totalCycles?: Figure;
  averageProfit?: Figure;
  averageLoss?: Figure;
  averageHoldingDays?: Figure;
}

export interface ReportTrendRow {
  dailyReturnRate?: Figure;
  totalAsset?: Figure;
}

export interface ReportTagItem {
  tagName: string;
  category?: string;
  totalTrades: Figure;
  winRate: Figure;
  expectancy: Figure;
}

export interface ReportTagMatrix {
  items?: unknown;
}

/** The replies of the analysis page that the poster prints, as the page hands them over. */
export interface ReportData {
  metrics: ReportMetrics | null;
  outcome: ReportOutcomeSummary | null;
  assetTrend: readonly ReportTrendRow[];
  tagMatrix: ReportTagMatrix | null;
  /** The period as the analysis page words it; blank means the whole history. */
  rangeText: string;
}

/** The tag matrix's items that are records, with their names as texts. */
export function tagItems(matrix: ReportTagMatrix | null | undefined): ReportTagItem[] {
  if (!matrix || !Array.isArray(matrix.items)) return [];
  return matrix.items
    .filter((item): item is Record<string, unknown> => item !== null && typeof item === 'object')
    .map((item) => ({
      tagName: String(item.tagName ?? ''),
      category: typeof item.category === 'string' ? item.category : undefined,
      totalTrades: item.totalTrades,
      winRate: item.winRate,
      expectancy: item.expectancy,
    }));
}

export const DEFAULT_AUTHOR_NAME = '独立交易者';
export const ALL_HISTORY_TEXT = '全部历史';
export const MONEY_MASK = '****';

export const PRESET_MOTTOS = [
  '耐心等待属于自己的机会，严守纪律，做大概率与高盈亏比的交易。',
  '截断亏损，让利润奔跑。只做符合自己交易系统的单子。',
  '耐得住寂寞，守得住繁华。知行合一，不打没有准备之仗。',
  '计划你的交易，交易你的计划。市场永远是对的，敬畏市场。',
] as const;

/** A fixed-decimals text that never reads "-0" or "-0.00". */
export function fixed(value: number, places: number): string {
  const text = (Number.isFinite(value) ? value : 0).toFixed(places);
  return /^-0(\.0+)?$/.test(text) ? text.slice(1) : text;
}

/** "+" in front of figures above 0; negatives carry their own "-". */
export function plusSign(value: number): string {
  return value > 0 ? '+' : '';
}

export function moneyText(masked: boolean, value: Figure): string {
  return masked ? MONEY_MASK : formatCurrency(toNumber(value));
}

export type Tone = 'rise' | 'fall';

/** Profits (and zero) in rose, losses in emerald. */
export function toneOf(value: number): Tone {
  return value >= 0 ? 'rise' : 'fall';
}

/** Year/month/day of the local calendar, month and day two digits. */
export function generationDateText(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}/${pad(now.getMonth() + 1)}/${pad(now.getDate())}`;
}

export function reportFileName(now: Date, extension: 'png' | 'pdf'): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  const day = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `投资复盘报告_${day}_${time}.${extension}`;
}

/** The folder part of a chosen path, up to its last "/" or "\"; null when it has none. */
export function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return null;
  // A file right below the root keeps the root itself as its folder.
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

/** The save dialog's proposed path: folder + "/" + name, without doubling a trailing separator. */
export function joinFolder(folder: string, fileName: string): string {
  return /[\\/]$/.test(folder) ? `${folder}${fileName}` : `${folder}/${fileName}`;
}

/**
 * The tag pattern the poster boasts about: among the strategy tags with at least
 * two trades and a win rate above one half, the one with the highest expectancy
 * (the first of equals). When none qualifies the first strategy tag stands in,
 * but only with an expectancy above 0: a losing tag is no strength to show off.
 * Psychology, buy- and sell-reason tags name moods and causes, not patterns: an
 * impulsive trade that happened to pay is no strength either.
 */
export function strongestPattern(items: readonly ReportTagItem[] | null | undefined): ReportTagItem | null {
  const strategies = (items ?? []).filter((item) => item.category === 'STRATEGY');
  const first = strategies[0];
  if (!first) return null;
  let best: ReportTagItem | null = null;
  for (const item of strategies) {
    if (toNumber(item.totalTrades) < 2 || toNumber(item.winRate) <= 0.5) continue;
    if (best === null || toNumber(item.expectancy) > toNumber(best.expectancy)) best = item;
  }
  if (best) return best;
  return toNumber(first.expectancy) > 0 ? first : null;
}

export const CURVE_WIDTH = 556;
export const CURVE_HEIGHT = 70;
const CURVE_MARGIN = 8;
const CURVE_TARGET_POINTS = 40;

export interface CurvePoint {
  x: number;
  y: number;
}

export interface ReturnCurve {
  points: CurvePoint[];
  /** Highest and lowest sampled return, in percent. */
  max: number;
  min: number;
  linePath: string;
  areaPath: string;
}

/**
 * The time-weighted return of each day since the range's first, in percent: the daily
 * returns chained from the first day, which is the base and reads 0 (its own return
 * looks back before the range). It is the same measure as the poster's 累计收益率, so the
 * curve ends where that figure stands; profit over the day's asset would not, since
 * deposits and withdrawals move it.
 */
export function chainedReturns(rows: readonly ReportTrendRow[]): number[] {
  let netValue = 1;
  return rows.map((row, index) => {
    if (index > 0) netValue *= 1 + toNumber(row.dailyReturnRate);
    return (netValue - 1) * 100;
  });
}

/**
 * About forty points of the return series: every step-th row plus the last
 * one, so a long history draws as quickly as a short one and still ends on
 * the latest day. Null when fewer than two points remain.
 */
export function returnCurve(rows: readonly ReportTrendRow[]): ReturnCurve | null {
  if (rows.length < 2) return null;
  const step = Math.max(1, Math.floor(rows.length / CURVE_TARGET_POINTS));
  const last = rows.length - 1;
  const chained = chainedReturns(rows);
  const values = chained.filter((_, index) => index % step === 0 || index === last);
  if (values.length < 2) return null;

  const min = Math.min(...values);
  const max = Math.max(...values);
  const span = max - min === 0 ? 1 : max - min;
  const inner = CURVE_HEIGHT - 2 * CURVE_MARGIN;
  const points = values.map((value, i) => ({
    x: (i / (values.length - 1)) * CURVE_WIDTH,
    y: CURVE_HEIGHT - CURVE_MARGIN - ((value - min) / span) * inner,
  }));
  const at = (p: CurvePoint) => `${fixed(p.x, 1)} ${fixed(p.y, 1)}`;
  const linePath = points.map((p, i) => `${i === 0 ? 'M' : 'L'} ${at(p)}`).join(' ');
  const areaPath = `${linePath} L ${fixed(CURVE_WIDTH, 1)} ${fixed(CURVE_HEIGHT, 1)} L 0.0 ${fixed(CURVE_HEIGHT, 1)} Z`;
  return { points, max, min, linePath, areaPath };
}

export interface CurveColours {
  stroke: string;
  gradientFrom: string;
  gradientTo: string;
}

export function curveColours(profit: number): CurveColours {
  return profit >= 0
    ? { stroke: '#f43f5e', gradientFrom: 'rgba(244, 63, 94, 0.35)', gradientTo: 'rgba(244, 63, 94, 0.0)' }
    : { stroke: '#10b981', gradientFrom: 'rgba(16, 185, 129, 0.35)', gradientTo: 'rgba(16, 185, 129, 0.0)' };
}

export interface PosterPattern {
  tagName: string;
  winRateText: string;
  expectancyText: string;
}

/** Every text the poster prints, and the tones of the signed ones. */
export interface PosterValues {
  rangeText: string;
  author: string;
  masked: boolean;
  profit: number;
  profitText: string;
  profitTone: Tone;
  returnText: string;
  endAssetText: string;
  annualizedText: string;
  curve: ReturnCurve | null;
  curveColours: CurveColours;
  peakText: string;
  valleyText: string;
  winRateText: string;
  winLossText: string;
  ratioText: string;
  drawdownText: string;
  sharpeText: string;
  totalCyclesText: string;
  averageProfitText: string;
  averageLossText: string;
  averageHoldingText: string;
  pattern: PosterPattern | null;
  motto: string;
  generationDate: string;
}

export interface PosterOptions {
  masked: boolean;
  showCurve: boolean;
  author: string;
  motto: string;
  now: Date;
}

export const NO_FIGURE = '--';

export function posterValues(data: ReportData, options: PosterOptions): PosterValues {
  const { metrics, outcome } = data;
  const { masked } = options;
  const profit = toNumber(metrics?.totalProfit);
  const cumulative = toNumber(metrics?.cumulativeReturn) * 100;
  const drawdown = toNumber(metrics?.maxDrawdown) * 100;
  // Without metrics (no stored day) nothing was measured: the returns read "--", unsigned.
  // A day without money in the account has no return of its own, so a range with such a
  // day still has its figures.
  const returns = metrics !== null;
  const closedCycles = outcome ? toNumber(outcome.totalCycles ?? toNumber(outcome.winCycles) + toNumber(outcome.lossCycles)) : 0;
  const curve = options.showCurve ? returnCurve(data.assetTrend) : null;
  const best = strongestPattern(tagItems(data.tagMatrix));
  const percent = (value: number, places: number) => `${fixed(value, places)}%`;

  return {
    rangeText: data.rangeText.trim() === '' ? ALL_HISTORY_TEXT : data.rangeText,
    author: options.author.trim() === '' ? DEFAULT_AUTHOR_NAME : options.author,
    masked,
    profit,
    profitText: `${plusSign(profit)}${moneyText(masked, profit)}`,
    profitTone: toneOf(profit),
    returnText: returns ? `${plusSign(cumulative)}${percent(cumulative, 2)}` : NO_FIGURE,
    endAssetText: moneyText(masked, metrics?.endAsset),
    annualizedText: returns ? percent(toNumber(metrics?.annualizedReturn) * 100, 2) : NO_FIGURE,
    curve,
    curveColours: curveColours(profit),
    peakText: curve ? `峰值: ${fixed(curve.max, 1)}%` : '',
    valleyText: curve ? `谷值: ${fixed(curve.min, 1)}%` : '',
    winRateText: closedCycles > 0 ? percent(toNumber(outcome?.winRate) * 100, 1) : NO_FIGURE,
    winLossText: outcome ? `${toNumber(outcome.winCycles)}赢 / ${toNumber(outcome.lossCycles)}亏` : '-',
    ratioText: closedCycles > 0 ? fixed(toNumber(outcome?.profitLossRatio), 2) : NO_FIGURE,
    drawdownText: returns ? `-${percent(drawdown, 2)}` : NO_FIGURE,
    sharpeText: metrics ? fixed(toNumber(metrics.sharpeRatio), 2) : NO_FIGURE,
    totalCyclesText: `已结清周期: ${toNumber(outcome?.totalCycles)} 轮`,
    averageProfitText: moneyText(masked, outcome?.averageProfit),
    averageLossText: moneyText(masked, outcome?.averageLoss),
    averageHoldingText: outcome ? `${fixed(toNumber(outcome.averageHoldingDays), 1)} 天` : '0 天',
    pattern: best && {
      tagName: best.tagName,
      winRateText: `胜率: ${fixed(toNumber(best.winRate) * 100, 0)}%`,
      expectancyText: `期望值: ${masked ? MONEY_MASK : `¥${fixed(toNumber(best.expectancy), 0)}`}`,
    },
    motto: options.motto.trim(),
    generationDate: generationDateText(options.now),
  };
}
