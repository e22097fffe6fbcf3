import { describe, expect, it } from 'vitest';
import {
  buildKlineOption, holdingBand, INITIAL_VISIBLE_CANDLES, markerTooltip, markerY, movingAverage, paneGrids, priceBounds,
  type ReviewCandle, type ReviewMarker, type TradeReview,
} from './klineChartOption';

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

describe('a long window', () => {
  // Ten years of daily candles, as a position held for a decade charts.
  const years = Array.from({ length: 2600 }, (_, i) => {
    const d = new Date(Date.UTC(2016, 0, 4) + i * 86_400_000);
    return candle(d.toISOString().slice(0, 10), 10 + i / 100, 11 + i / 100);
  });
  type Zoom = { startValue?: number; endValue?: number };

  it('opens on the newest months, the slider reaching back to the first candle', () => {
    const option = buildKlineOption({ review: review({ candles: years }) }) as { dataZoom: Zoom[] };
    for (const zoom of option.dataZoom) expect([zoom.startValue, zoom.endValue]).toStrictEqual([2600 - INITIAL_VISIBLE_CANDLES, 2599]);
    const short = buildKlineOption({ review: review() }) as { dataZoom: Zoom[] };
    expect([short.dataZoom[1]!.startValue, short.dataZoom[1]!.endValue]).toStrictEqual([0, 2]);
  });

  it('scales the price axis to what is in view', () => {
    const option = buildKlineOption({ review: review({ candles: years }) }) as { yAxis: { min: (e: { min: number; max: number }) => number; max: (e: { min: number; max: number }) => number }[] };
    // The window's extent, not the decade's: 35.0 to 36.99 gives a tenth of 1.99 either side.
    expect([option.yAxis[0]!.min({ min: 35, max: 36.99 }), option.yAxis[0]!.max({ min: 35, max: 36.99 })]).toStrictEqual([34.8, 37.19]);
    expect(priceBounds(0.5, 10)).toStrictEqual({ min: 0, max: 10.95 });
    // Bounds such as 37.19 are not labelled: their labels would overlap the round tick beside them.
    expect((option.yAxis[0] as unknown as { axisLabel: object }).axisLabel).toStrictEqual({ showMinLabel: false, showMaxLabel: false });
  });

  it('keeps the date labels of the price pane clear of the volume pane, and its labels apart', () => {
    for (const height of [320, 360, 380]) {
      const [price, volume] = paneGrids(height);
      expect(price!.top + price!.height + 28).toBeLessThanOrEqual(volume!.top);
      expect(volume!.top + volume!.height).toBeLessThanOrEqual(height - 24 - 6);
    }
    const option = buildKlineOption({ review: review(), height: 320 }) as { yAxis: { splitNumber?: number }[] };
    expect(option.yAxis[1]!.splitNumber).toBe(2);
  });
});
