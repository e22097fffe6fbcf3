import { fixedHalfUp, formatCurrency, toNumber } from '../../lib/numbers';
import { rankSecurityMatches, resolveSecurityKeyword, type EntrySecurity } from '../../components/transactionEntryRules';
import type { AnalysisQuery } from './analysisRules';

// ---------------------------------------------------------------- query and replies

export type SequenceFilter = 'ALL' | 'BUY_THEN_SELL' | 'SELL_THEN_BUY' | 'MIXED';
export type ResultFilter = 'ALL' | 'PROFIT' | 'LOSS';

export const SEQUENCE_FILTERS: readonly { id: SequenceFilter; label: string }[] = [
  { id: 'ALL', label: '全部' },
  { id: 'BUY_THEN_SELL', label: '先买后卖' },
  { id: 'SELL_THEN_BUY', label: '先卖后买' },
  { id: 'MIXED', label: '不固定' },
];
export const RESULT_FILTERS: readonly { id: ResultFilter; label: string }[] = [
  { id: 'ALL', label: '全部' },
  { id: 'PROFIT', label: '盈利' },
  { id: 'LOSS', label: '亏损' },
];
export const PAGE_SIZES = [20, 50, 100] as const;
export const UNIVERSE_PAGE_SIZE = 200;
export const UNIVERSE_MAX_PAGES = 100;

export interface TListFilters {
  securityId: number | null;
  sequenceType: SequenceFilter;
  pnlRange: ResultFilter;
}

export interface TStatisticsQuery {
  platformId: number | null;
  securityId: number | null;
  startDate: string | null;
  endDate: string | null;
  timeScope: 'TRADE_DATE';
  sequenceType: SequenceFilter;
  pnlRange: ResultFilter;
  page?: number;
  pageSize?: number;
}

/** The list's query without paging; the drawer sends this one. */
export function tQuery(query: AnalysisQuery, filters: TListFilters): TStatisticsQuery {
  return {
    platformId: query.platformId ?? null,
    securityId: filters.securityId,
    startDate: query.startDate ?? null,
    endDate: query.endDate ?? null,
    timeScope: 'TRADE_DATE',
    sequenceType: filters.sequenceType,
    pnlRange: filters.pnlRange,
  };
}

export function activeFilterCount(filters: TListFilters): number {
  return (filters.securityId !== null ? 1 : 0) + (filters.sequenceType !== 'ALL' ? 1 : 0) + (filters.pnlRange !== 'ALL' ? 1 : 0);
}

export type Money = string | number;

export interface TStatisticsRow {
  cycleId: number;
  platformId: number;
  platformName: string;
  securityId: number;
  code: string;
  name: string;
  cycleStatus: string;
  sequenceType: string;
  openDate: string;
  closeDate?: string | null;
  tradeActionCount: number;
  tDayCount: number;
  basePositionQuantity: number;
  buyQuantity: number;
  realizedPnL: Money;
  fees: Money;
  taxes: Money;
}

export interface TStatisticsOverview {
  realizedPnL: Money;
  basePositionQuantity: number;
  totalTradeActions: number;
  totalTDays: number;
  winRate: Money;
  feeDragRate: Money;
  profitLossRatio: Money;
  totalFees: Money;
  totalTaxes: Money;
  maxProfit: Money;
  /** The best single T day; older back ends leave it out. */
  maxDayProfit?: Money;
}

export interface TStatisticsReply {
  overview: TStatisticsOverview;
  rows: TStatisticsRow[];
  total: number;
}

// ---------------------------------------------------------------- the universe of the picker

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/**
 * The securities that have T rows under the account, read in pages of 200 until the
 * reply's total is covered, and never more than 100 pages.
 */
export async function loadUniverse(invoke: Invoke, platformId: number | null): Promise<Set<number>> {
  const ids = new Set<number>();
  for (let page = 1; page <= UNIVERSE_MAX_PAGES; page += 1) {
    const reply = (await invoke('get_t_statistics', {
      query: { platformId, timeScope: 'TRADE_DATE', sequenceType: 'ALL', pnlRange: 'ALL', pageSize: UNIVERSE_PAGE_SIZE, page },
    })) as Partial<TStatisticsReply> | null;
    for (const row of reply?.rows ?? []) ids.add(row.securityId);
    if (page * UNIVERSE_PAGE_SIZE >= toNumber(reply?.total)) break;
  }
  return ids;
}

export function sortSecurities(list: readonly EntrySecurity[]): EntrySecurity[] {
  return [...list].sort((a, b) => (a.code < b.code ? -1 : a.code > b.code ? 1 : a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export function securityText(s: Pick<EntrySecurity, 'code' | 'name'>): string {
  return `${s.code} ${s.name}`;
}

/** The picker's entries: the first 20 of the universe for an empty text, else the 12 best matches. */
export function pickerEntries(securities: readonly EntrySecurity[], universe: ReadonlySet<number>, text: string): EntrySecurity[] {
  const inUniverse = securities.filter((s) => universe.has(s.id));
  if (text.trim() === '') return inUniverse.slice(0, 20);
  return rankSecurityMatches(inUniverse, text).slice(0, 12).map((m) => m.security);
}

/**
 * What leaving the field chooses: the text is resolved against every security, and its
 * unique best match is taken only when it has T rows; a security without any would list
 * nothing.
 */
export function blurChoice(securities: readonly EntrySecurity[], universe: ReadonlySet<number>, text: string): EntrySecurity | null {
  const { securityId } = resolveSecurityKeyword(securities, text);
  if (securityId === null || !universe.has(securityId)) return null;
  return securities.find((s) => s.id === securityId) ?? null;
}

/** Enter without a highlighted entry: the unique best match within the universe. */
export function enterChoice(securities: readonly EntrySecurity[], universe: ReadonlySet<number>, text: string): EntrySecurity | null {
  const inUniverse = securities.filter((s) => universe.has(s.id));
  const { securityId } = resolveSecurityKeyword(inUniverse, text);
  return securityId === null ? null : inUniverse.find((s) => s.id === securityId) ?? null;
}

// ---------------------------------------------------------------- figures

export type Tone = 'rise' | 'fall' | 'plain';

export interface Figure {
  text: string;
  tone: Tone;
}

export function toneOf(n: number): Tone {
  return n > 0 ? 'rise' : n < 0 ? 'fall' : 'plain';
}

function money(value: number, places: number): string {
  return `¥${Math.abs(value).toFixed(places)}`;
}

export const MASK = '****';

/** An amount in currency form, or the mask in privacy mode; counts and rates are never masked. */
export function amountText(value: unknown, privacy: boolean): string {
  return privacy ? MASK : formatCurrency(toNumber(value));
}

/**
 * What the T result does to the cost of each share still held: a gain lowers it (shown
 * with "-"), a loss raises it. Without a base position the cycle is cleared.
 */
export function perShareEffect(amount: unknown, baseQuantity: unknown, places: number, unit = ' / 股', privacy = false): Figure {
  const base = toNumber(baseQuantity);
  if (base <= 0) return { text: '已清仓', tone: 'plain' };
  const m = toNumber(amount) / base;
  const rounded = Number(m.toFixed(places));
  if (privacy) return { text: `${MASK}${unit}`, tone: toneOf(rounded) };
  if (rounded > 0) return { text: `-${money(m, places)}${unit}`, tone: 'rise' };
  if (rounded < 0) return { text: `+${money(m, places)}${unit}`, tone: 'fall' };
  return { text: `${money(0, places)}${unit}`, tone: 'plain' };
}

/**
 * The costs of the T trades and their share of the gross result. The reply's fees already
 * hold the stamp tax (its taxes are a part of them, shown apart nowhere): adding the taxes
 * again would count the tax twice. Without a gross gain there is nothing for the costs to
 * eat into: the share is none, not 0 %.
 */
export function costShare(realizedPnL: unknown, fees: unknown): { costs: number; share: number | null } {
  const costs = toNumber(fees);
  const gross = toNumber(realizedPnL) + costs;
  return { costs, share: gross > 0 ? (costs / gross) * 100 : null };
}

/** "(12.3%)" of a share with its places, rounded half up; "(--)" without one. */
export function shareText(share: number | null, places: number): string {
  return `(${share === null ? '--' : `${fixedHalfUp(share, places)}%`})`;
}

export interface OverviewCard {
  label: string;
  explanation: string;
  value: Figure;
  sub?: string;
}

export function overviewCards(o: TStatisticsOverview, privacy = false): OverviewCard[] {
  const pnl = toNumber(o.realizedPnL);
  const days = toNumber(o.totalTDays);
  const perDay = days > 0 ? pnl / days : 0;
  const ratio = toNumber(o.profitLossRatio);
  const best = toNumber(o.maxDayProfit);
  const costs = costShare(pnl, o.totalFees);
  // Without a single T day there is no rate, no cost effect and no best day to speak of:
  // a 0 % win rate or "已清仓" beside a held position would judge trades that never happened.
  const none: Figure = { text: '--', tone: 'plain' };
  const sampled = days > 0;
  return [
    { label: '做T累计净收益', explanation: '筛选区间内，同一天做T买卖配对产生的净收益合计（已扣除按配对股数分摊的佣金与印花税）。', value: { text: amountText(pnl, privacy), tone: toneOf(pnl) } },
    { label: '累计降低每股成本', explanation: '做T累计净收益分摊到当前持仓底仓后，为每股摊薄降低的持仓成本（负值代表成本降低）。', value: sampled ? perShareEffect(pnl, o.basePositionQuantity, 2, ' / 股', privacy) : none },
    { label: '做T总频次', explanation: '筛选区间内参与成功配对的买卖交易记录总数，以及产生成功做T配对的交易日天数。', value: { text: `${toNumber(o.totalTradeActions)} 笔 / ${days} 天`, tone: 'plain' } },
    { label: '做T胜率', explanation: '做T实现正向净收益的交易日天数占全部做T交易日天数的比例。', value: sampled ? { text: `${(toNumber(o.winRate) * 100).toFixed(2)}%`, tone: 'plain' } : none },
    { label: '单笔盈亏比', explanation: '平均盈利日净收益与平均亏损日净损失的绝对值比率。比率越高，说明盈利时的单笔质量越好。', value: { text: ratio > 0 ? `${ratio.toFixed(2)} : 1` : '--', tone: 'plain' } },
    { label: '平均日净收益', explanation: '筛选区间内，平均每个有做T的交易日所获得的净收益期望值。', value: sampled ? { text: `${amountText(perDay, privacy)} / 天`, tone: toneOf(perDay) } : none },
    {
      label: '交易摩擦损耗', explanation: '做T分摊的手续费与税费总和，以及该费用占做T毛收益的吞噬比例。',
      value: { text: amountText(costs.costs, privacy), tone: 'plain' }, sub: shareText(costs.share, 2),
    },
    { label: '单日最佳战绩', explanation: '筛选区间内，单个交易日做T所取得的最高单日净收益。', value: sampled ? { text: amountText(best, privacy), tone: toneOf(best) } : none },
  ];
}

export const SEQUENCE_TEXT: Record<string, string> = { BUY_THEN_SELL: '先买后卖', SELL_THEN_BUY: '先卖后买', MIXED: '混合' };

// ---------------------------------------------------------------- sorting within the page

export type SortKey = 'openDate' | 'tDayCount' | 'buyQuantity' | 'realizedPnL' | 'perShare';
export type SortDirection = 'desc' | 'asc';
export interface SortState {
  key: SortKey | null;
  direction: SortDirection;
}

export const SORT_TITLES: Record<SortKey, string> = {
  openDate: '点击按建仓时间排序',
  tDayCount: '点击按做T天数排序',
  buyQuantity: '点击按做T配对总量排序',
  realizedPnL: '点击按做T累计净收益排序',
  perShare: '点击按累计每股降本排序',
};

/** Descending, then ascending, then the reply's order again; another column starts over. */
export function nextSort(state: SortState, key: SortKey): SortState {
  if (state.key !== key) return { key, direction: 'desc' };
  if (state.direction === 'desc') return { key, direction: 'asc' };
  return { key: null, direction: 'desc' };
}

function sortValue(row: TStatisticsRow, key: Exclude<SortKey, 'openDate'>): number {
  if (key === 'perShare') {
    const base = toNumber(row.basePositionQuantity);
    return base > 0 ? toNumber(row.realizedPnL) / base : -999999;
  }
  return toNumber(row[key]);
}

export function sortRows(rows: readonly TStatisticsRow[], state: SortState): TStatisticsRow[] {
  const { key } = state;
  if (!key) return [...rows];
  const sign = state.direction === 'desc' ? -1 : 1;
  return [...rows].sort((a, b) => {
    if (key === 'openDate') return sign * (a.openDate < b.openDate ? -1 : a.openDate > b.openDate ? 1 : 0);
    return sign * (sortValue(a, key) - sortValue(b, key));
  });
}

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

const grouping = new Intl.NumberFormat('zh-CN');
export function grouped(n: unknown): string {
  return grouping.format(toNumber(n));
}

// ---------------------------------------------------------------- the detail drawer

export type DetailTab = 'INTRADAY' | 'CROSS_DAY' | 'UNMATCHED' | 'RAW';

export interface MatchedLot {
  transactionId: number;
  txnDate: string;
  price: Money;
  matchedQuantity: number;
  feeTotal: Money;
}

export interface MatchGroup {
  id: string;
  matchType: 'INTRADAY_T' | 'CROSS_DAY' | string;
  tradeDate: string;
  sequenceType: string;
  matchedQuantity: number;
  realizedPnL: Money;
  buyLegs: MatchedLot[];
  sellLegs: MatchedLot[];
}

export interface UnmatchedLeg {
  transactionId: number;
  txnType: string;
  txnDate: string;
  price: Money;
  originalQuantity: number;
  unmatchedQuantity: number;
}

export interface ContextTransaction {
  id: number;
  txnDate: string;
  txnType: string;
  price: Money;
  quantity: number;
  amount: Money;
  feeTotal: Money;
}

export interface TStatisticsDetailReply {
  summary: TStatisticsRow;
  matching: {
    summary: {
      realizedPnL: Money;
      matchedQuantity: number;
      intradayGroupCount: number;
      intradayRealizedPnL: Money;
      crossDayGroupCount: number;
      crossDayRealizedPnL: Money;
      unmatchedBuyCount: number;
      unmatchedSellCount: number;
    };
    groups: MatchGroup[];
    unmatched: UnmatchedLeg[];
  };
  matchingContextTransactions: ContextTransaction[];
  holdingView?: { quantity: number; averageCost: Money; latestPrice: Money; marketValue: Money; floatingProfit: Money } | null;
  tradeCycleDetail?: { totalBuyAmount: Money; totalSellAmount: Money; buyCount: number; sellCount: number; netProfit: Money } | null;
  tradeCycleReview?: { reviewStartDate?: string | null; reviewEndDate?: string | null; candles: unknown[]; markers: { txnType: string }[] } | null;
}

export function openingTab(detail: TStatisticsDetailReply): DetailTab {
  const s = detail.matching.summary;
  if (toNumber(s.intradayGroupCount) > 0) return 'INTRADAY';
  if (toNumber(s.crossDayGroupCount) > 0) return 'CROSS_DAY';
  if (detail.matching.unmatched.length > 0) return 'UNMATCHED';
  return 'RAW';
}

export function newestDates(groups: readonly MatchGroup[], n = 3): string[] {
  return [...new Set(groups.map((g) => g.tradeDate))].sort().reverse().slice(0, n);
}

/** "闭环 2" of "2024-03-05-2" and of "2024-03-08-cross-2". */
export function groupNumber(id: string): string {
  const parts = id.split('-');
  return parts[parts.length - 1] ?? id;
}

export function completionText(matchedQuantity: unknown, unmatched: readonly UnmatchedLeg[]): string {
  const matched = 2 * toNumber(matchedQuantity);
  const open = unmatched.reduce((sum, u) => sum + toNumber(u.unmatchedQuantity), 0);
  const denominator = matched + open;
  return `${(denominator > 0 ? (matched / denominator) * 100 : 0).toFixed(2)}%`;
}

export interface DateBlock {
  date: string;
  groups: MatchGroup[];
  wins: number;
  losses: number;
  quantity: number;
  realizedPnL: number;
}

export function dateBlocks(groups: readonly MatchGroup[]): DateBlock[] {
  const byDate = new Map<string, MatchGroup[]>();
  for (const g of groups) byDate.set(g.tradeDate, [...(byDate.get(g.tradeDate) ?? []), g]);
  return [...byDate.entries()]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .map(([date, list]) => ({
      date,
      groups: list,
      wins: list.filter((g) => toNumber(g.realizedPnL) > 0).length,
      losses: list.filter((g) => toNumber(g.realizedPnL) < 0).length,
      quantity: list.reduce((s, g) => s + toNumber(g.matchedQuantity), 0),
      realizedPnL: list.reduce((s, g) => s + toNumber(g.realizedPnL), 0),
    }));
}

export function groupChip(group: MatchGroup): { text: string; tone: 'blue' | 'amber' | 'grey' } {
  const prefix = group.matchType === 'CROSS_DAY' ? '跨日 · ' : '';
  if (group.sequenceType === 'BUY_THEN_SELL') return { text: `${prefix}先买后卖 · 正T`, tone: 'blue' };
  if (group.sequenceType === 'SELL_THEN_BUY') return { text: `${prefix}先卖后买 · 倒T`, tone: 'amber' };
  return { text: `${prefix}混合买卖`, tone: 'grey' };
}

function averagePrice(legs: readonly MatchedLot[], quantity: number): number {
  if (quantity <= 0) return 0;
  return legs.reduce((s, l) => s + toNumber(l.price) * toNumber(l.matchedQuantity), 0) / quantity;
}

export function spreadText(group: MatchGroup, privacy = false): Figure {
  const q = toNumber(group.matchedQuantity);
  const buy = averagePrice(group.buyLegs, q);
  const sell = averagePrice(group.sellLegs, q);
  const spread = sell - buy;
  const pct = buy !== 0 ? (spread / buy) * 100 : 0;
  const sign = spread >= 0 ? '+' : '-';
  const amount = privacy ? MASK : `${sign}¥${Math.abs(spread).toFixed(3)}`;
  return { text: `${amount} (${sign}${Math.abs(pct).toFixed(2)}%)`, tone: spread >= 0 ? 'rise' : 'fall' };
}

export function legFees(group: MatchGroup): number {
  return [...group.buyLegs, ...group.sellLegs].reduce((s, l) => s + toNumber(l.feeTotal), 0);
}

export function dateOf(txnDate: string): string {
  return String(txnDate).split(' ')[0] ?? '';
}

/** Why a leg stayed unpaired; the first reason that applies. */
export function unmatchedReason(leg: UnmatchedLeg, unmatched: readonly UnmatchedLeg[], context: readonly ContextTransaction[]): string {
  const opposite = leg.txnType === 'BUY' ? 'SELL' : 'BUY';
  if (unmatched.some((u) => u !== leg && u.txnType === opposite && dateOf(u.txnDate) === dateOf(leg.txnDate))) {
    return '同一天虽有反向交易，但可配数量已达到当日规则上限；A股还会受到当天可卖持仓数量限制。';
  }
  if (context.some((t) => t.txnType === opposite)) return '现有反向交易数量已被更早的交易或可盈利组合优先使用，因此这部分数量暂时剩余。';
  return leg.txnType === 'BUY' ? '截至筛选结束日，还没有可与这笔买入对应的卖出。' : '截至筛选结束日，还没有可与这笔卖出对应的买入。';
}

export const TXN_TYPE_TEXT: Record<string, string> = { BUY: '买入', SELL: '卖出', DIVIDEND: '现金分红', DIVIDEND_STOCK: '送股/转增' };

export function rawTotals(rows: readonly ContextTransaction[]): { buyQuantity: number; sellQuantity: number; netInflow: number; fees: number } {
  let buyQuantity = 0;
  let sellQuantity = 0;
  let buyAmount = 0;
  let sellAmount = 0;
  let fees = 0;
  for (const r of rows) {
    fees += toNumber(r.feeTotal);
    if (r.txnType === 'BUY') { buyQuantity += toNumber(r.quantity); buyAmount += toNumber(r.amount); }
    if (r.txnType === 'SELL') { sellQuantity += toNumber(r.quantity); sellAmount += toNumber(r.amount); }
  }
  return { buyQuantity, sellQuantity, netInflow: sellAmount - buyAmount, fees };
}

/** Win rate over every group of both kinds. */
export function groupWinRate(groups: readonly MatchGroup[]): string {
  if (groups.length === 0) return '--';
  const wins = groups.filter((g) => toNumber(g.realizedPnL) > 0).length;
  const losses = groups.filter((g) => toNumber(g.realizedPnL) < 0).length;
  return `${((wins / groups.length) * 100).toFixed(1)}% (${wins}胜/${losses}负)`;
}

export interface CostComparison {
  initial: string;
  middle: string;
  current: string;
}

export function costComparison(detail: TStatisticsDetailReply, privacy = false): CostComparison | null {
  const h = detail.holdingView;
  if (!h || toNumber(h.quantity) <= 0) return null;
  const a = toNumber(h.averageCost);
  const base = toNumber(detail.summary.basePositionQuantity) || toNumber(h.quantity);
  const per = base > 0 ? toNumber(detail.summary.realizedPnL) / base : 0;
  const initial = a + per;
  const pct = initial > 0 ? (per / initial) * 100 : 0;
  const price = (n: number) => (privacy ? MASK : `¥${n.toFixed(3)}`);
  return {
    initial: initial > 0 ? price(initial) : '¥--',
    middle: per >= 0
      ? `做T摊薄 ${privacy ? MASK : `-¥${per.toFixed(3)}`} (-${pct.toFixed(2)}%)`
      : `做T增加 ${privacy ? MASK : `+¥${Math.abs(per).toFixed(3)}`} (+${Math.abs(pct).toFixed(2)}%)`,
    current: price(a),
  };
}

export const REVIEW_MARKER_TYPES = ['BUY', 'SELL', 'DIVIDEND', 'DIVIDEND_STOCK'];
