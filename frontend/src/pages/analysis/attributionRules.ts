import { formatCurrency, toNumber } from '../../lib/numbers';
import { maskedAxis } from '../../components/chartPrivacy';
import type { StatCardProps } from '../../components/StatCard';
import type { Reply } from './analysisRules';
import { signedCurrency } from './overviewRules';

type Option = Record<string, unknown>;

const AXIS_TEXT = '#94a3b8';
const SPLIT_LINE = { lineStyle: { color: 'rgba(148, 163, 184, 0.18)', type: 'dashed' as const } };
const RISE = '#ef4444';
const FALL = '#10b981';

function list<T = Reply>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

const MASK = '****';

/** "+" before zero and above, as the tooltips print their sums; the mask in privacy mode. */
function plusCurrency(value: unknown, privacy = false): string {
  if (privacy) return MASK;
  const n = toNumber(value);
  return `${n >= 0 ? '+' : ''}${formatCurrency(n)}`;
}

/** Money in currency form, or the mask in privacy mode. */
function amount(value: unknown, privacy: boolean): string {
  return privacy ? MASK : formatCurrency(toNumber(value));
}

/** Money with "+" above zero, or the mask in privacy mode. */
function signedAmount(value: unknown, privacy: boolean): string {
  return privacy ? MASK : signedCurrency(value);
}

function escapeHtml(value: unknown): string {
  return text(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// ---------------------------------------------------------------- outcome cards

/**
 * Without a closed cycle there is no rate to colour and no best or worst trade: those
 * figures read "--", unsigned and plain. A best trade needs a gain, a worst one a loss.
 */
export function outcomeCards(outcome: Reply, privacy = false): StatCardProps[] {
  const winRate = toNumber(outcome.winRate);
  const ratio = outcome.profitLossRatio;
  let ratioText = ratio === null || ratio === undefined || ratio === '' ? '--' : String(ratio);
  const wins = toNumber(outcome.winCycles);
  const losses = toNumber(outcome.lossCycles);
  const closed = outcome.totalCycles === undefined || outcome.totalCycles === null ? wins + losses : toNumber(outcome.totalCycles);
  const best = toNumber(outcome.maxProfit);
  const worst = toNumber(outcome.maxLoss);
  if (closed <= 0) ratioText = '--';
  return [
    closed > 0
      ? { title: '交易胜率', value: `${(winRate * 100).toFixed(1)}%`, subValue: `盈利 ${wins} 笔 / 亏损 ${losses} 笔`, trend: winRate >= 0.5 ? 'up' : 'down' }
      : { title: '交易胜率', value: '--', subValue: `盈利 ${wins} 笔 / 亏损 ${losses} 笔`, trend: 'neutral' },
    { title: '盈亏比 (Profit/Loss Ratio)', value: ratioText, subValue: `平均盈利: ${amount(outcome.averageProfit, privacy)}`, trend: ratioText !== '--' && toNumber(ratio) >= 1.5 ? 'up' : 'neutral' },
    best > 0
      ? { title: '最大单笔盈利', value: privacy ? MASK : `+${formatCurrency(best)}`, trend: 'up' }
      : { title: '最大单笔盈利', value: '--', trend: 'neutral' },
    worst < 0
      ? { title: '最大单笔亏损', value: privacy ? MASK : `-${formatCurrency(Math.abs(worst))}`, trend: 'down' }
      : { title: '最大单笔亏损', value: '--', trend: 'neutral' },
  ];
}

// ---------------------------------------------------------------- tag matrix

export type TagCategory = 'STRATEGY' | 'BUY_LOGIC' | 'SELL_LOGIC' | 'PSYCHOLOGY' | 'CUSTOM';
export type TagCategoryFilter = 'ALL' | TagCategory;
export type TagMatrixAxis = 'expectancy' | 'profitFactor';

export const TAG_CATEGORIES: readonly { id: TagCategoryFilter; label: string }[] = [
  { id: 'ALL', label: '全部分类' },
  { id: 'STRATEGY', label: '交易策略' },
  { id: 'BUY_LOGIC', label: '买入逻辑' },
  { id: 'SELL_LOGIC', label: '卖出逻辑' },
  { id: 'PSYCHOLOGY', label: '心理状态' },
  { id: 'CUSTOM', label: '自定义' },
];

export function categoryText(category: unknown): string {
  return TAG_CATEGORIES.find((c) => c.id !== 'ALL' && c.id === category)?.label ?? text(category);
}

export interface TagMatrixItem {
  tagId: number;
  tagName: string;
  category: string;
  color: string;
  totalTrades: number;
  winTrades: number;
  lossTrades: number;
  winRate: string | number;
  profitFactor: string | number;
  expectancy: string | number;
  totalPnl: string | number;
}

export function tagItems(tagMatrix: Reply | null): TagMatrixItem[] {
  return list<TagMatrixItem>(tagMatrix?.items);
}

export function filterTagItems(items: readonly TagMatrixItem[], filter: TagCategoryFilter): TagMatrixItem[] {
  return filter === 'ALL' ? [...items] : items.filter((i) => i.category === filter);
}

/** A fraction as a whole percent (0.67 → 67). */
export function wholePercent(fraction: unknown): number {
  return Math.round(toNumber(fraction) * 100);
}

/**
 * The best pattern must have made money: the back end names its first strategy tag
 * whatever its result, so a lone losing strategy would be both the best pattern and the
 * loss black hole. A name whose item made no gain is passed over.
 */
export function tagTiles(summary: Reply | undefined, items: readonly TagMatrixItem[] = []): { label: string; value: string }[] {
  const s = summary ?? {};
  const disciplined = s.disciplinedWinRate;
  const named = (k: string) => text(s[k]).trim();
  const gained = (name: string) => items.some((i) => i.tagName === name && toNumber(i.totalPnl) > 0);
  const best = [named('bestStrategy'), named('topProfitableTag')].find((n) => n !== '' && gained(n)) ?? '--';
  const worst = [named('worstStrategy'), named('biggestLossTag')].find((n) => n !== '') ?? '--';
  return [
    { label: '已打标交易样本', value: `${toNumber(s.totalTaggedTrades)} 笔` },
    { label: '纪律执行胜率', value: disciplined === null || disciplined === undefined || disciplined === '' ? '--' : `${wholePercent(disciplined)}%` },
    { label: '最佳盈利模式', value: best },
    { label: '最大亏损黑洞', value: worst },
  ];
}

export function bubbleSize(totalTrades: unknown): number {
  return Math.min(Math.max(toNumber(totalTrades) * 3 + 12, 16), 55);
}

const REFERENCE_LINE = { color: 'rgba(180, 83, 9, 0.4)', type: 'dashed' as const };

export function tagMatrixTooltip(item: TagMatrixItem, privacy = false): string {
  const pnl = toNumber(item.totalPnl);
  return [
    `<div style="font-weight:600"><span style="display:inline-block;width:8px;height:8px;border-radius:50%;background:${escapeHtml(item.color)};margin-right:6px"></span>${escapeHtml(item.tagName)}</div>`,
    `<div>分类：${escapeHtml(item.category)}</div>`,
    `<div>总样本笔数：<b>${toNumber(item.totalTrades)} 笔</b> (胜: ${toNumber(item.winTrades)} / 负: ${toNumber(item.lossTrades)})</div>`,
    `<div>胜率：${wholePercent(item.winRate)}%</div>`,
    `<div>盈亏比 (P/L Ratio)：${escapeHtml(item.profitFactor)}</div>`,
    `<div>单笔数学期望：${amount(item.expectancy, privacy)}</div>`,
    `<div>总净收益：<span style="color:${pnl >= 0 ? RISE : FALL}">${plusCurrency(pnl, privacy)}</span></div>`,
  ].join('');
}

export function tagMatrixOption(items: readonly TagMatrixItem[], axis: TagMatrixAxis, privacy = false): Option {
  const expectancy = axis === 'expectancy';
  const points = items.map((item) => [wholePercent(item.winRate), toNumber(expectancy ? item.expectancy : item.profitFactor)] as const);
  const places = tagLabelPlaces(points);
  return {
    animation: false,
    title: {
      text: expectancy ? '策略与标签数学期望 vs 胜率矩阵' : '策略与标签盈亏比 vs 胜率矩阵',
      subtext: '气泡大小代表交易样本频次，颜色代表标签分类',
      left: 'center', textStyle: { fontSize: 13, color: '#64748b' }, subtextStyle: { fontSize: 11, color: AXIS_TEXT },
    },
    grid: { left: 12, right: 28, top: 64, bottom: 30, containLabel: true },
    tooltip: { trigger: 'item', confine: true, formatter: (p: { data?: { item?: TagMatrixItem } }) => (p.data?.item ? tagMatrixTooltip(p.data.item, privacy) : '') },
    xAxis: { type: 'value', name: '胜率 (%)', nameLocation: 'middle', nameGap: 24, min: 0, max: 100, axisLabel: { formatter: '{value}%', color: AXIS_TEXT, fontSize: 10 }, splitLine: SPLIT_LINE },
    yAxis: maskedAxis({ type: 'value', name: expectancy ? '单笔数学期望 (¥)' : '盈亏比 (倍)', scale: true, axisLabel: { color: AXIS_TEXT, fontSize: 10 }, splitLine: SPLIT_LINE }, privacy && expectancy),
    series: [{
      type: 'scatter',
      name: '标签',
      data: items.map((item, i) => ({
        value: points[i]!,
        name: item.tagName,
        item,
        label: places[i],
        symbolSize: bubbleSize(item.totalTrades),
        itemStyle: { color: item.color, opacity: 0.85, shadowColor: `${item.color}60`, shadowBlur: 8 },
      })),
      label: { show: true, position: 'top', formatter: '{b}', fontSize: 11, color: '#64748b', textBorderWidth: 0 },
      labelLayout: { moveOverlap: 'shiftY' },
      markLine: {
        silent: true, symbol: 'none', lineStyle: REFERENCE_LINE,
        label: { fontSize: 10, color: '#b45309' },
        data: [
          { xAxis: 50, label: { formatter: '50% 胜率平衡线', position: 'end' } },
          expectancy ? { yAxis: 0, label: { formatter: '0 期望分界线', position: 'insideEndTop' } } : { yAxis: 1, label: { formatter: '1.0 盈亏平衡比', position: 'insideEndTop' } },
        ],
      },
    }],
  };
}

/**
 * Where each bubble's name goes. Tags set on the same trades have the same win rate and
 * result, so their bubbles sit on one point and their names, all above it, were printed
 * over one another: the names of one point take turns above, below and right of it, and
 * further ones stack above. The chart's own vertical shifting still parts names of
 * bubbles that are merely close.
 */
export function tagLabelPlaces(points: readonly (readonly [number, number])[]): { position: string; offset: [number, number] }[] {
  const seen = new Map<string, number>();
  // No left side: a bubble at 0 % puts a name there over the value axis's labels.
  const sides = ['top', 'bottom', 'right'];
  return points.map(([x, y]) => {
    const key = `${x.toFixed(2)}|${y.toFixed(2)}`;
    const turn = seen.get(key) ?? 0;
    seen.set(key, turn + 1);
    return turn < sides.length ? { position: sides[turn]!, offset: [0, 0] } : { position: 'top', offset: [0, -14 * (turn - sides.length + 1)] };
  });
}

export interface RankingRow {
  item: TagMatrixItem;
  dimension: string;
  trades: string;
  winRate: string;
  profitFactor: string;
  expectancy: string;
  totalPnl: string;
}

export function rankingRows(items: readonly TagMatrixItem[], privacy = false): RankingRow[] {
  return [...items]
    .sort((a, b) => toNumber(b.totalPnl) - toNumber(a.totalPnl))
    .map((item) => ({
      item,
      dimension: categoryText(item.category),
      trades: `${toNumber(item.totalTrades)} 次 (${toNumber(item.winTrades)}胜/${toNumber(item.lossTrades)}负)`,
      winRate: `${wholePercent(item.winRate)}%`,
      profitFactor: toNumber(item.profitFactor).toFixed(2),
      expectancy: signedAmount(item.expectancy, privacy),
      totalPnl: signedAmount(item.totalPnl, privacy),
    }));
}

// ---------------------------------------------------------------- contribution rings

export interface RingSegment {
  name: string;
  value: number;
  netProfit: number;
}

export function industrySegments(rows: readonly Reply[]): RingSegment[] {
  return rows.map((r) => ({ name: text(r.industry).trim() || '未分类', value: Math.abs(toNumber(r.netProfit)), netProfit: toNumber(r.netProfit) }));
}

export function platformSegments(rows: readonly Reply[]): RingSegment[] {
  return rows.map((r) => ({ name: text(r.platformName), value: Math.abs(toNumber(r.netProfit)), netProfit: toNumber(r.netProfit) }));
}

/**
 * A segment's size is the size of its result, gain or loss, but its tooltip names the
 * signed result: a loss of 630.75 printed as ¥630.75 would read as a gain.
 */
export function ringTooltip(segment: RingSegment, percent: number, privacy = false): string {
  return `${escapeHtml(segment.name)}: ${amount(segment.netProfit, privacy)} (${percent}%)`;
}

export function contributionOption(segments: readonly RingSegment[], privacy = false): Option {
  return {
    animation: false,
    tooltip: { trigger: 'item', confine: true, formatter: (p: { data: RingSegment; percent: number }) => ringTooltip(p.data, p.percent, privacy) },
    series: [{
      type: 'pie',
      radius: ['40%', '70%'],
      itemStyle: { borderRadius: 6, borderColor: '#fff', borderWidth: 2 },
      label: { show: false },
      labelLine: { show: false },
      data: segments.map((s) => ({ ...s })),
    }],
  };
}

// ---------------------------------------------------------------- weekday and streaks

export function weekdayRows(weekday: Reply | null, privacy = false): { label: string; count: string; netProfit: number; amount: string }[] {
  return list(weekday?.closeWeekdays).map((r) => ({
    label: text(r.weekdayLabel),
    count: `${toNumber(r.tradeCount)} 笔`,
    netProfit: toNumber(r.netProfit),
    amount: signedAmount(r.netProfit, privacy),
  }));
}

export function streakTexts(streak: Reply): { longest: string; current: string } {
  const current = toNumber(streak.currentLossStreak);
  return { longest: `${toNumber(streak.longestLossStreak)} 连亏`, current: current > 0 ? `${current} 连亏中` : '正常' };
}

// ---------------------------------------------------------------- tilt gauge

export type TiltLevel = 'TILT' | 'WARNING' | 'CALM';

export interface TiltLook {
  level: TiltLevel;
  badge: string;
  color: string;
  tone: 'rose' | 'amber' | 'emerald';
}

export function tiltLook(tilt: Reply | null): TiltLook {
  const level = tilt?.level;
  const label = text(tilt?.levelLabel).trim();
  if (level === 'TILT') return { level, badge: label || '情绪失控 (High Tilt)', color: '#f43f5e', tone: 'rose' };
  if (level === 'WARNING') return { level, badge: label || '躁动预警 (Warning)', color: '#f59e0b', tone: 'amber' };
  return { level: 'CALM', badge: label || '理性冷静 (Calm)', color: '#10b981', tone: 'emerald' };
}

export function tiltScore(tilt: Reply | null): number {
  return Math.round(toNumber(tilt?.score));
}

/** The band a score lies in, by the number alone (the level comes from the back end). */
export function gaugeBandColor(score: number): string {
  if (score <= 45) return '#10b981';
  if (score <= 75) return '#f59e0b';
  return '#f43f5e';
}

/**
 * Whether the tilt reply rests on any trade. The back end answers an empty ledger with its
 * floor (15 points, CALM, a pace ratio of exactly 1): read alone, that is a glowing verdict
 * on no trades at all. The reply cannot tell no trades from a perfectly even pace, so a
 * reply that observed nothing counts as unsampled only when the loaded time slots hold no
 * trade either.
 */
export function tiltSampled(tilt: Reply | null, timeSlotReply: Reply | null): boolean {
  if (!tilt) return false;
  const observedNothing = toNumber(tilt.frequencySpikeRatio) === 1
    && toNumber(tilt.revengeTradingCount) === 0 && toNumber(tilt.negativeTagCount) === 0 && toNumber(tilt.currentLossStreak) === 0
    && list<unknown>(tilt.warningFactors).length === 0;
  if (!observedNothing) return true;
  return timeSlots(timeSlotReply).some((slot) => toNumber(slot.tradeCount) > 0);
}

export function tiltTiles(tilt: Reply | null, sampled = true): { label: string; value: string }[] {
  return [
    { label: '近期连亏轮次', value: `${toNumber(tilt?.currentLossStreak)} 次` },
    { label: '频次激增倍率', value: sampled ? `${(toNumber(tilt?.frequencySpikeRatio) * 100).toFixed(0)}%` : '--' },
    { label: '报复性开仓', value: `${toNumber(tilt?.revengeTradingCount)} 笔` },
    { label: '负面情绪标签', value: `${toNumber(tilt?.negativeTagCount)} 个` },
  ];
}

export function tiltGaugeOption(tilt: Reply | null, sampled = true): Option {
  const score = sampled ? tiltScore(tilt) : 0;
  const look = tiltLook(tilt);
  const arc = { type: 'gauge', startAngle: 180, endAngle: 0, min: 0, max: 100, center: ['50%', '74%'], radius: '80%' };
  return {
    series: [
      {
        ...arc,
        splitNumber: 5,
        axisLine: { lineStyle: { width: 14, color: [[0.45, '#10b981'], [0.75, '#f59e0b'], [1, '#f43f5e']] } },
        pointer: { show: sampled, icon: 'triangle', length: 14, width: 10, offsetCenter: [0, '-72%'], itemStyle: { color: gaugeBandColor(score) } },
        axisTick: { show: false },
        splitLine: { distance: -14, length: 14, lineStyle: { color: '#fff', width: 2 } },
        axisLabel: { show: false },
        title: { offsetCenter: [0, '-8%'], fontSize: 12, color: AXIS_TEXT },
        detail: { offsetCenter: [0, '-38%'], valueAnimation: sampled, formatter: sampled ? '{value} 分' : '--', fontSize: 26, fontWeight: 'bold', color: sampled ? look.color : AXIS_TEXT },
        data: [{ value: score, name: '失控指数' }],
      },
      {
        // Only the three named ticks: a second, bare arc split in two carries them.
        ...arc,
        splitNumber: 2,
        axisLine: { show: false },
        pointer: { show: false },
        axisTick: { show: false },
        splitLine: { show: false },
        axisLabel: { distance: -46, fontSize: 11, color: AXIS_TEXT, formatter: (v: number) => ({ 0: '理性', 50: '躁动', 100: '失控' } as Record<number, string>)[v] ?? '' },
        detail: { show: false },
        title: { show: false },
        data: [{ value: score }],
      },
    ],
  };
}

// ---------------------------------------------------------------- time slots

export interface TimeSlot {
  slotName: string;
  netPnl: string | number;
  winRate: string | number;
  winCount: number;
  tradeCount: number;
  expectancy: string | number;
}

export function timeSlots(reply: Reply | null): TimeSlot[] {
  return list<TimeSlot>(reply?.slots);
}

export function wanLabel(value: number): string {
  return Math.abs(value) >= 10000 ? `${(value / 10000).toFixed(1)}w` : String(value);
}

export function timeSlotTooltip(slot: TimeSlot, privacy = false): string {
  const pnl = toNumber(slot.netPnl);
  return [
    `<div style="font-weight:600">${escapeHtml(slot.slotName)}</div>`,
    `<div>总盈亏: <span style="color:${pnl >= 0 ? '#f43f5e' : FALL}">${plusCurrency(pnl, privacy)}</span></div>`,
    `<div>胜率: ${toNumber(slot.winRate).toFixed(1)}% (${toNumber(slot.winCount)}/${toNumber(slot.tradeCount)} 笔)</div>`,
    `<div>数学期望: ${plusCurrency(slot.expectancy, privacy)}</div>`,
  ].join('');
}

/** What the two bar-and-rate charts share: the legend, and an axis tooltip of the entry under the pointer. */
function barLineFrame<T>(names: string[], entries: readonly T[], tooltip: (entry: T) => string, tooltipStyle: Option): Option {
  return {
    animation: false,
    grid: { left: 12, right: 12, top: 40, bottom: 24, containLabel: true },
    legend: { top: 0, data: names, textStyle: { color: AXIS_TEXT, fontSize: 11 } },
    tooltip: {
      trigger: 'axis', confine: true, ...tooltipStyle,
      formatter: (params: { dataIndex: number }[]) => {
        const entry = entries[params[0]?.dataIndex ?? -1];
        return entry === undefined ? '' : tooltip(entry);
      },
    },
  };
}

/** "盘中平稳期 (10:00-11:30)" on two lines: the name, then the hours. */
export function slotLabel(name: string): string {
  return name.replace(/\s*\(/, '\n(');
}

/** The slot win rate arrives as a whole percent, unlike the other rates of the page. */
export function timeSlotOption(slots: readonly TimeSlot[], privacy = false): Option {
  return {
    ...barLineFrame(['盈亏额', '胜率 (%)'], slots, (slot) => timeSlotTooltip(slot, privacy), { axisPointer: { type: 'shadow' } }),
    // Every slot is named; its hours go on a second line so that the names fit side by side.
    xAxis: { type: 'category', data: slots.map((s) => s.slotName), axisLabel: { color: AXIS_TEXT, fontSize: 10, interval: 0, formatter: slotLabel } },
    yAxis: [
      maskedAxis({ type: 'value', name: '盈亏 (¥)', axisLabel: { color: AXIS_TEXT, fontSize: 10, formatter: wanLabel }, splitLine: SPLIT_LINE }, privacy),
      { type: 'value', name: '胜率', min: 0, max: 100, axisLabel: { color: AXIS_TEXT, fontSize: 10, formatter: '{value}%' }, splitLine: { show: false } },
    ],
    series: [
      {
        // The legend's swatch takes the series colour: the gain colour, as most bars are
        // drawn, not the palette's first blue.
        name: '盈亏额', type: 'bar', barMaxWidth: 32, itemStyle: { color: '#f43f5e' },
        data: slots.map((s) => ({ value: toNumber(s.netPnl), itemStyle: { color: toNumber(s.netPnl) >= 0 ? '#f43f5e' : FALL, borderRadius: [4, 4, 0, 0] } })),
      },
      { name: '胜率 (%)', type: 'line', yAxisIndex: 1, data: slots.map((s) => toNumber(s.winRate)), itemStyle: { color: '#6366f1' }, lineStyle: { width: 2.5 }, symbol: 'circle', symbolSize: 6 },
    ],
  };
}

// ---------------------------------------------------------------- holding horizon

export interface HoldingBucket {
  label: string;
  tradeCount: number;
  winCount: number;
  winRate: string | number;
  averageNetProfit: string | number;
  netProfit: string | number;
}

export interface ScatterPoint {
  cycleId: number;
  name: string;
  code: string;
  platformName: string;
  openDate: string;
  closeDate?: string | null;
  holdingDays: number;
  returnRate: string | number;
  netProfit: string | number;
}

export type HorizonMetric = 'returnRate' | 'netProfit';

export function holdingBuckets(reply: Reply | null): HoldingBucket[] {
  return list<HoldingBucket>(reply?.buckets);
}

export function scatterPoints(reply: Reply | null): ScatterPoint[] {
  return list<ScatterPoint>(reply?.scatterPoints);
}

export function horizonFigures(reply: Reply): { label: string; value: string }[] {
  let best: HoldingBucket | null = null;
  for (const b of holdingBuckets(reply)) {
    if (toNumber(b.tradeCount) <= 0) continue;
    if (!best || toNumber(b.winRate) > toNumber(best.winRate)) best = b;
  }
  return [
    { label: '平均持股天数', value: `${toNumber(reply.averageHoldingDays).toFixed(1)} 天` },
    { label: '收益最佳周期 (Sweet Spot)', value: text(reply.bestBucketLabel).trim() || '--' },
    { label: '最高胜率周期', value: best ? `${best.label} (${(toNumber(best.winRate) * 100).toFixed(1)}%)` : '--' },
    { label: '统计样本量', value: `${scatterPoints(reply).length} 个交易周期` },
  ];
}

export function pointSize(netProfit: unknown): number {
  return Math.min(Math.max(Math.sqrt(Math.abs(toNumber(netProfit))) / 10 + 8, 8), 26);
}

export function horizonAxisMax(points: readonly ScatterPoint[]): number {
  let longest = 30;
  for (const p of points) longest = Math.max(longest, toNumber(p.holdingDays));
  return Math.ceil(longest * 1.05);
}

export function scatterTooltip(p: ScatterPoint, privacy = false): string {
  const profit = toNumber(p.netProfit);
  const rate = toNumber(p.returnRate) * 100;
  const color = profit >= 0 ? '#f87171' : '#34d399';
  const v = (s: string) => `<span style="color:${color}">${s}</span>`;
  return [
    `<div style="font-weight:600">${escapeHtml(p.name)} (${escapeHtml(p.code)})</div>`,
    `<div>账户：${escapeHtml(p.platformName)}</div>`,
    `<div>周期：${escapeHtml(p.openDate)} 至 ${p.closeDate ? escapeHtml(p.closeDate) : '至今'}</div>`,
    `<div>持股天数: ${v(`${toNumber(p.holdingDays)} 天`)}</div>`,
    `<div>周期收益率: ${v(`${rate > 0 ? '+' : ''}${rate.toFixed(2)}%`)}</div>`,
    `<div>累计净利润: ${v(signedAmount(profit, privacy))}</div>`,
  ].join('');
}

const DARK_TOOLTIP = { backgroundColor: 'rgba(15, 23, 42, 0.92)', borderColor: '#334155', textStyle: { color: '#e2e8f0', fontSize: 12 } };

export function horizonScatterOption(points: readonly ScatterPoint[], metric: HorizonMetric, averageHoldingDays: unknown, privacy = false): Option {
  const average = toNumber(averageHoldingDays);
  const lines: Record<string, unknown>[] = [
    { yAxis: 0, lineStyle: { color: '#94a3b8', type: 'dashed' }, label: { formatter: '盈亏平衡', color: '#64748b', position: 'insideEndTop' } },
  ];
  if (average > 0) {
    lines.push({ xAxis: average, lineStyle: { color: '#f59e0b', type: 'dashed' }, label: { formatter: `平均持仓: ${average.toFixed(1)}天`, color: '#f59e0b', position: 'end' } });
  }
  return {
    animation: false,
    grid: { left: 12, right: 28, top: 28, bottom: 28, containLabel: true },
    tooltip: { trigger: 'item', confine: true, ...DARK_TOOLTIP, formatter: (p: { data?: { point?: ScatterPoint } }) => (p.data?.point ? scatterTooltip(p.data.point, privacy) : '') },
    xAxis: { type: 'value', name: '持股天数', nameLocation: 'middle', nameGap: 22, min: 0, max: horizonAxisMax(points), axisLabel: { color: AXIS_TEXT, fontSize: 10 }, splitLine: SPLIT_LINE },
    yAxis: metric === 'returnRate'
      ? { type: 'value', name: '收益率 (%)', scale: true, axisLabel: { color: AXIS_TEXT, fontSize: 10, formatter: '{value}%' }, splitLine: SPLIT_LINE }
      : maskedAxis({ type: 'value', name: '净收益 (元)', scale: true, axisLabel: { color: AXIS_TEXT, fontSize: 10 }, splitLine: SPLIT_LINE }, privacy),
    series: [{
      type: 'scatter',
      name: '交易周期',
      data: points.map((p) => {
        const y = metric === 'returnRate' ? toNumber(p.returnRate) * 100 : toNumber(p.netProfit);
        const gain = y >= 0;
        return {
          value: [toNumber(p.holdingDays), y],
          point: p,
          symbolSize: pointSize(p.netProfit),
          itemStyle: { color: gain ? RISE : FALL, borderColor: gain ? '#b91c1c' : '#047857', opacity: 0.75 },
        };
      }),
      markLine: { silent: true, symbol: 'none', label: { fontSize: 10 }, data: lines },
    }],
  };
}

export function bucketTooltip(b: HoldingBucket, privacy = false): string {
  const color = toNumber(b.averageNetProfit) >= 0 ? '#f87171' : '#34d399';
  return [
    `<div style="font-weight:600">区间：${escapeHtml(b.label)}</div>`,
    `<div>交易样本：${toNumber(b.tradeCount)} 笔 (胜 ${toNumber(b.winCount)} 笔)</div>`,
    `<div>胜率: ${(toNumber(b.winRate) * 100).toFixed(1)}%</div>`,
    `<div>平均净收益: <span style="color:${color}">${signedAmount(b.averageNetProfit, privacy)}</span></div>`,
    `<div>区间总盈亏: <span style="color:${color}">${signedAmount(b.netProfit, privacy)}</span></div>`,
  ].join('');
}

export function horizonBucketOption(buckets: readonly HoldingBucket[], privacy = false): Option {
  return {
    ...barLineFrame(['平均净收益', '胜率 (%)'], buckets, (b) => bucketTooltip(b, privacy), DARK_TOOLTIP),
    xAxis: { type: 'category', data: buckets.map((b) => b.label), axisLabel: { color: AXIS_TEXT, fontSize: 10 } },
    yAxis: [
      maskedAxis({ type: 'value', name: '平均收益 (元)', axisLabel: { color: AXIS_TEXT, fontSize: 10 }, splitLine: SPLIT_LINE }, privacy),
      { type: 'value', min: 0, max: 100, interval: 25, axisLabel: { color: AXIS_TEXT, fontSize: 10, formatter: '{value}%' }, splitLine: { show: false } },
    ],
    series: [
      {
        name: '平均净收益', type: 'bar', barMaxWidth: 32, itemStyle: { color: RISE },
        data: buckets.map((b) => ({ value: toNumber(b.averageNetProfit), itemStyle: { color: toNumber(b.averageNetProfit) >= 0 ? RISE : FALL, borderRadius: [4, 4, 0, 0] } })),
      },
      { name: '胜率 (%)', type: 'line', yAxisIndex: 1, data: buckets.map((b) => Math.round(toNumber(b.winRate) * 1000) / 10), itemStyle: { color: '#38bdf8' }, lineStyle: { width: 2 }, symbol: 'circle', symbolSize: 6 },
    ],
  };
}
