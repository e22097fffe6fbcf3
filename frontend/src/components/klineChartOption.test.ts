import { describe, expect, it } from 'vitest';
import { buildKlineOption, holdingBand, markerTooltip, markerY, movingAverage, type ReviewCandle, type ReviewMarker, type TradeReview } from './klineChartOption';

const candle = (tradeDate: string, low: number, high: number, open = low, close = high): ReviewCandle => ({
  tradeDate, open: String(open), high: String(high), low: String(low), close: String(close), volume: 12000,
});
// Friday, then Monday and Tuesday.
const candles = [candle('2026-03-06', 10, 11), candle('2026-03-09', 10.5, 11.5), candle('2026-03-10', 11, 12, 12, 11)];
const marker = (over: Partial<ReviewMarker>): ReviewMarker => ({
  txnId: 1, txnDate: '2026-03-09 10:00:00', txnType: 'BUY', price: '11', quantity: 100, amount: '1100', feeTotal: '5', note: null, ...over,
});
const review = (over: Partial<TradeReview> = {}): TradeReview => ({ candles, markers: [], openDate: '2026-03-07', closeDate: null, ...over });

describe('moving averages', () => {
  it('has no points with fewer candles than its days, then means rounded to 2 places', () => {
    expect(movingAverage([1, 2, 3, 4], 5)).toEqual(['-', '-', '-', '-']);
    expect(movingAverage([1, 2, 4, 4], 3)).toEqual(['-', '-', 2.33, 3.33]);
  });
});

describe('holding band', () => {
  it.each([
    ['a weekend start moves to the next candle; an open cycle runs to the last', review(), { start: '2026-03-09', end: '2026-03-10', label: '持仓中: 2026-03-07 起', profitable: true }],
    ['an end between candles moves back; a losing cycle is green', review({ holdingStartDate: '2026-03-06T09:30', holdingEndDate: '2026-03-11', isProfitable: false }), { start: '2026-03-06', end: '2026-03-10', label: '持仓区间: 2026-03-06 ~ 2026-03-11', profitable: false }],
    ['a start after every candle falls back to the first', review({ openDate: '2026-04-01' }), { start: '2026-03-06' }],
  ])('%s', (_label, r, expected) => {
    expect(holdingBand(r)).toMatchObject(expected);
  });

  it('has none without candles or start', () => {
    expect(holdingBand(review({ candles: [] }))).toBeNull();
    expect(holdingBand(review({ openDate: null }))).toBeNull();
  });

  it('colours a losing band green in the option', () => {
    const option = buildKlineOption({ review: review({ isProfitable: false }) }) as { series: { markArea?: { itemStyle: { color: string } } }[] };
    expect(option.series[0]?.markArea?.itemStyle.color).toBe('rgba(34, 197, 94, 0.08)');
  });
});

describe('marker placement', () => {
  it.each([
    ['buy under the day low', marker({}), 10.5 - 0.16],
    ['sell over the day high', marker({ txnType: 'SELL' }), 11.5 + 0.16],
    ['off a candle at its own price', marker({ txnDate: '2026-03-07', price: '10' }), 10 - 0.2 * 0.16 * 1],
    ['a price-0 dividend just under the low', marker({ txnType: 'DIVIDEND', price: '0' }), 10.5 - 0.8 * 0.16],
  ])('%s', (_label, m, y) => {
    expect(markerY(m, candles)).toBeCloseTo(y, 6);
  });
});

describe('chart option', () => {
  it('orders candles, markers, enabled MAs and volume, and marks the selected marker', () => {
    const option = buildKlineOption({ review: review({ markers: [marker({}), marker({ txnId: 2, txnType: 'SELL' })] }), selectedMarkerTxnId: 2 }) as {
      series: { name: string; data: { symbolSize?: number }[] }[];
      grid: unknown[];
    };
    expect(option.series.map((s) => s.name)).toEqual(['日K', '买', '卖', '息', '股', 'MA5', 'MA10', 'MA20', '成交量']);
    expect(option.series[2]?.data[0]?.symbolSize).toBe(24);
    expect(option.series[1]?.data[0]?.symbolSize).toBe(18);
    expect(option.grid).toHaveLength(2);
    const bare = buildKlineOption({ review: review(), showVolume: false, showMA: false }) as { series: { name: string }[]; grid: unknown[] };
    expect(bare.series.map((s) => s.name)).toEqual(['日K', '买', '卖', '息', '股']);
    expect(bare.grid).toHaveLength(1);
  });

  it('masks price, amount and fee of the marker tooltip in privacy mode', () => {
    const m = marker({ note: '试仓' });
    expect(markerTooltip(m, false)).toContain('买 100 股 @ ¥11.00');
    expect(markerTooltip(m, false)).toContain('备注: 试仓');
    expect(markerTooltip(m, true)).toContain('@ ****');
    expect(markerTooltip(m, true)).toContain('手续税费: **');
  });
});
