// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  bubbleSize, contributionOption, filterTagItems, gaugeBandColor, horizonAxisMax, horizonBucketOption, horizonFigures, horizonScatterOption,
  outcomeCards, platformSegments, pointSize, rankingRows, ringTooltip, streakTexts, tagMatrixOption, tagMatrixTooltip, tagTiles, tiltLook,
  tagLabelPlaces, tiltGaugeOption, tiltSampled, tiltScore, tiltTiles, timeSlotOption, timeSlotTooltip, wanLabel, type TagMatrixItem,
} from './attributionRules';

const tag = (over: Partial<TagMatrixItem>): TagMatrixItem => ({
  tagId: 1, tagName: '趋势低吸', category: 'STRATEGY', color: '#3b82f6', totalTrades: 5, winTrades: 3, lossTrades: 2,
  winRate: '0.60', profitFactor: '1.5', expectancy: '120.5', totalPnl: '602.5', ...over,
});
const items = [
  tag({}),
  tag({ tagId: 2, tagName: '放量突破', category: 'BUY_LOGIC', totalTrades: 20, winRate: '0.67', totalPnl: '3000' }),
  tag({ tagId: 3, tagName: '追高', category: 'BUY_LOGIC', totalTrades: 1, winRate: '0', totalPnl: '-800', expectancy: '-800' }),
];

describe('outcome cards', () => {
  it('reads rates, sub-values and trends; an empty ratio reads "--"', () => {
    const cards = outcomeCards({ winRate: '0.5', winCycles: 3, lossCycles: 3, profitLossRatio: null, averageProfit: '100', maxProfit: '900', maxLoss: '-630.75' });
    expect(cards.map((c) => [c.title, c.value, c.subValue, c.trend])).toStrictEqual([
      ['交易胜率', '50.0%', '盈利 3 笔 / 亏损 3 笔', 'up'],
      ['盈亏比 (Profit/Loss Ratio)', '--', '平均盈利: ¥100.00', 'neutral'],
      ['最大单笔盈利', '+¥900.00', undefined, 'up'],
      ['最大单笔亏损', '-¥630.75', undefined, 'down'],
    ]);
    expect(outcomeCards({ winRate: '0.4', winCycles: 2, lossCycles: 3, profitLossRatio: '1.5' }).map((c) => c.trend).slice(0, 2)).toStrictEqual(['down', 'up']);
  });

  it('judges nothing without a closed cycle, and needs a gain for the best and a loss for the worst', () => {
    const none = outcomeCards({ winRate: '0', winCycles: 0, lossCycles: 0, totalCycles: 0, profitLossRatio: '0', averageProfit: '0', maxProfit: '0', maxLoss: '0' });
    expect(none.map((c) => [c.title, c.value, c.trend])).toStrictEqual([
      ['交易胜率', '--', 'neutral'], ['盈亏比 (Profit/Loss Ratio)', '--', 'neutral'], ['最大单笔盈利', '--', 'neutral'], ['最大单笔亏损', '--', 'neutral'],
    ]);
    // Only losing cycles: a worst trade, no best one.
    const losing = outcomeCards({ winRate: '0', winCycles: 0, lossCycles: 2, totalCycles: 2, maxProfit: '0', maxLoss: '-40' });
    expect(losing.map((c) => c.value)).toStrictEqual(['0.0%', '--', '--', '-¥40.00']);
    expect(losing[0]!.trend).toBe('down');
  });
});

describe('tag matrix', () => {
  it('sizes bubbles between 16 and 55 and draws a 0.67 win rate at 67', () => {
    expect([bubbleSize(1), bubbleSize(0), bubbleSize(5), bubbleSize(20)]).toStrictEqual([16, 16, 27, 55]);
    const series = (tagMatrixOption(items, 'expectancy').series as { data: { value: number[]; symbolSize: number }[] }[])[0]!;
    expect(series.data.map((d) => [d.value[0], d.symbolSize])).toStrictEqual([[60, 27], [67, 55], [0, 16]]);
    expect(tagMatrixTooltip(items[1]!)).toContain('胜率：67%');
  });

  it('switches title, axis and reference line with the y axis', () => {
    const lines = (o: Record<string, unknown>) => (o.series as { markLine: { data: Record<string, unknown>[] } }[])[0]!.markLine.data;
    const e = tagMatrixOption(items, 'expectancy');
    expect((e.title as { text: string }).text).toBe('策略与标签数学期望 vs 胜率矩阵');
    expect(lines(e).map((l) => [l.xAxis ?? l.yAxis, (l.label as { formatter: string }).formatter])).toStrictEqual([[50, '50% 胜率平衡线'], [0, '0 期望分界线']]);
    const p = tagMatrixOption(items, 'profitFactor');
    expect([(p.title as { text: string }).text, (p.yAxis as { name: string }).name]).toStrictEqual(['策略与标签盈亏比 vs 胜率矩阵', '盈亏比 (倍)']);
    expect(lines(p)[1]).toMatchObject({ yAxis: 1, label: { formatter: '1.0 盈亏平衡比' } });
    expect((p.series as { data: { value: number[] }[] }[])[0]!.data[0]!.value[1]).toBe(1.5);
  });

  it('ranks by total result, filters by category, and an unmatched filter leaves nothing', () => {
    expect(rankingRows(items).map((r) => [r.item.tagName, r.winRate, r.totalPnl])).toStrictEqual([
      ['放量突破', '67%', '+¥3,000.00'], ['趋势低吸', '60%', '+¥602.50'], ['追高', '0%', '-¥800.00'],
    ]);
    const buy = rankingRows(filterTagItems(items, 'BUY_LOGIC'));
    expect(buy.map((r) => [r.item.tagName, r.dimension, r.trades])).toStrictEqual([['放量突破', '买入逻辑', '20 次 (3胜/2负)'], ['追高', '买入逻辑', '1 次 (3胜/2负)']]);
    expect(filterTagItems(items, 'PSYCHOLOGY')).toStrictEqual([]);
    expect(filterTagItems(items, 'ALL')).toHaveLength(3);
  });

  it('reads the tiles, with fallbacks and a null disciplined rate as "--"', () => {
    expect(tagTiles({ totalTaggedTrades: 26, disciplinedWinRate: null, bestStrategy: null, topProfitableTag: '放量突破', worstStrategy: '', biggestLossTag: null }, items))
      .toStrictEqual([
        { label: '已打标交易样本', value: '26 笔' }, { label: '纪律执行胜率', value: '--' },
        { label: '最佳盈利模式', value: '放量突破' }, { label: '最大亏损黑洞', value: '--' },
      ]);
    expect(tagTiles({ disciplinedWinRate: '0.67' })[1]!.value).toBe('67%');
  });

  it('never names a losing tag as the best pattern', () => {
    // One strategy tag that lost: the back end names it as the best and the worst strategy.
    const lone = [tag({ totalTrades: 25, totalPnl: '-35799.92', expectancy: '-1431.99' })];
    const summary = { bestStrategy: '趋势低吸', worstStrategy: '趋势低吸', topProfitableTag: null, biggestLossTag: '趋势低吸' };
    expect(tagTiles(summary, lone).slice(2).map((t) => t.value)).toStrictEqual(['--', '趋势低吸']);
    // A losing best strategy gives way to the tag that made the most.
    expect(tagTiles({ ...summary, topProfitableTag: '放量突破' }, [...lone, items[1]!])[2]!.value).toBe('放量突破');
  });
});

describe('contribution rings', () => {
  it('gives a loss and a gain of 5,000 the same share and names each with its sign', () => {
    const segments = platformSegments([{ platformName: '甲', netProfit: '-5000' }, { platformName: '乙', netProfit: '5000' }]);
    const data = (contributionOption(segments).series as { data: { value: number }[] }[])[0]!.data;
    expect(data.map((d) => d.value)).toStrictEqual([5000, 5000]);
    expect(ringTooltip(segments[0]!, 50)).toBe('甲: -¥5,000.00 (50%)');
    expect(ringTooltip(segments[1]!, 50)).toBe('乙: ¥5,000.00 (50%)');
  });
});

describe('streaks and tilt', () => {
  it('reads a zero current streak as 正常', () => {
    expect(streakTexts({ longestLossStreak: 4, currentLossStreak: 0 })).toStrictEqual({ longest: '4 连亏', current: '正常' });
    expect(streakTexts({ longestLossStreak: 4, currentLossStreak: 2 }).current).toBe('2 连亏中');
  });

  it('takes the badge from the level and the band from the number (44 with WARNING)', () => {
    const tilt = { score: 44.4, level: 'WARNING', levelLabel: '', frequencySpikeRatio: '2.5', currentLossStreak: 2 };
    expect(tiltLook(tilt)).toMatchObject({ level: 'WARNING', badge: '躁动预警 (Warning)', color: '#f59e0b' });
    expect([tiltScore(tilt), gaugeBandColor(tiltScore(tilt))]).toStrictEqual([44, '#10b981']);
    expect(tiltTiles(tilt).map((t) => t.value)).toStrictEqual(['2 次', '250%', '0 笔', '0 个']);
    expect(tiltLook(null)).toMatchObject({ level: 'CALM', badge: '理性冷静 (Calm)' });
    expect(tiltTiles(null)[1]!.value).toBe('0%');
    expect([gaugeBandColor(46), gaugeBandColor(75), gaugeBandColor(76)]).toStrictEqual(['#f59e0b', '#f59e0b', '#f43f5e']);
  });

  it('gives no verdict on an empty ledger, but keeps one where the time slots hold trades', () => {
    const floor = { score: 15, level: 'CALM', levelLabel: '冷静守纪', frequencySpikeRatio: 1, revengeTradingCount: 0, negativeTagCount: 0, currentLossStreak: 0, warningFactors: [] };
    const traded = { slots: [{ slotName: '早盘', netPnl: '10', winRate: 100, winCount: 1, tradeCount: 1, expectancy: '10' }] };
    expect(tiltSampled(floor, null)).toBe(false);
    expect(tiltSampled(floor, { slots: [] })).toBe(false);
    expect(tiltSampled(floor, traded)).toBe(true);
    expect(tiltSampled({ ...floor, frequencySpikeRatio: 1.71 }, null)).toBe(true);
    expect(tiltSampled({ ...floor, negativeTagCount: 1 }, null)).toBe(true);
    expect(tiltSampled(null, traded)).toBe(false);
    expect(tiltTiles(floor, false).map((t) => t.value)).toStrictEqual(['0 次', '--', '0 笔', '0 个']);
    const gauge = (tiltGaugeOption(floor, false).series as Record<string, any>[])[0]!;
    expect([gauge.detail.formatter, gauge.pointer.show]).toStrictEqual(['--', false]);
  });
});

describe('time slots', () => {
  const slot = { slotName: '早盘冲动', netPnl: '-12000', winRate: 67, winCount: 2, tradeCount: 3, expectancy: '-4000' };
  it('draws the whole-percent rate as is and prints it with one decimal', () => {
    const o = timeSlotOption([slot]);
    expect((o.series as { data: unknown[] }[])[1]!.data).toStrictEqual([67]);
    expect((o.yAxis as { max?: number }[])[1]!.max).toBe(100);
    expect(timeSlotTooltip(slot)).toContain('胜率: 67.0% (2/3 笔)');
    const formatter = (o.tooltip as { formatter: (p: { dataIndex: number }[]) => string }).formatter;
    expect([formatter([{ dataIndex: 0 }]), formatter([{ dataIndex: 3 }])]).toStrictEqual([timeSlotTooltip(slot), '']);
    expect(timeSlotTooltip(slot)).toContain('-¥12,000.00');
    expect([wanLabel(-12000), wanLabel(9999)]).toStrictEqual(['-1.2w', '9999']);
  });
});

describe('holding horizon', () => {
  const point = { cycleId: 1, name: '甲', code: '600000', platformName: '券商', openDate: '2024-01-02', closeDate: null, holdingDays: 10, returnRate: '-0.05', netProfit: '-10000' };
  it('stretches the day axis for long holds and keeps at least 32', () => {
    expect(horizonAxisMax([point])).toBe(32);
    expect(horizonAxisMax([{ ...point, holdingDays: 400 }])).toBe(420);
    expect(pointSize('-10000')).toBe(18);
    expect([pointSize(0), pointSize(1e8)]).toStrictEqual([8, 26]);
  });

  it('draws points by metric with the reference lines and the best-rate bucket', () => {
    const reply = {
      averageHoldingDays: '12.34', bestBucketLabel: null,
      buckets: [{ label: '1-3天', tradeCount: 0, winCount: 0, winRate: '0.9' }, { label: '4-10天', tradeCount: 3, winCount: 2, winRate: '0.6667' }, { label: '11天+', tradeCount: 3, winCount: 2, winRate: '0.6667' }],
      scatterPoints: [point],
    };
    expect(horizonFigures(reply).map((f) => f.value)).toStrictEqual(['12.3 天', '--', '4-10天 (66.7%)', '1 个交易周期']);
    const o = horizonScatterOption([point], 'returnRate', reply.averageHoldingDays);
    const s = (o.series as { data: { value: number[]; itemStyle: { color: string } }[]; markLine: { data: { label: { formatter: string } }[] } }[])[0]!;
    expect(s.data[0]!.value).toStrictEqual([10, -5]);
    expect(s.data[0]!.itemStyle.color).toBe('#10b981');
    expect(s.markLine.data.map((l) => l.label.formatter)).toStrictEqual(['盈亏平衡', '平均持仓: 12.3天']);
    expect((horizonScatterOption([point], 'netProfit', 0).series as { data: { value: number[] }[]; markLine: { data: unknown[] } }[])[0]!)
      .toMatchObject({ data: [{ value: [10, -10000] }], markLine: { data: [{ yAxis: 0 }] } });
    expect((horizonBucketOption(reply.buckets as never).series as { data: unknown[] }[])[1]!.data).toStrictEqual([90, 66.7, 66.7]);
  });
});

describe('tag bubble names', () => {
  it('gives the names of one point each a side of their own, and leaves lone bubbles above', () => {
    const places = tagLabelPlaces([[50, 100], [50, 100], [75, 20], [50, 100], [50, 100], [50, 100], [50, 100.004]]);
    expect(places.map((p) => p.position)).toStrictEqual(['top', 'bottom', 'top', 'right', 'top', 'top', 'top']);
    expect(places.map((p) => p.offset)).toStrictEqual([[0, 0], [0, 0], [0, 0], [0, 0], [0, -14], [0, -28], [0, -42]]);
  });
});
