// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildKlineOption } from './klineChartOption';
import { assetTrendOption, periodOption } from '../pages/analysis/chartOptions';
import { horizonBucketOption, tagMatrixOption, timeSlotOption } from '../pages/analysis/attributionRules';

type Option = Record<string, any>;
const axes = (option: Option): Option[] => [option.yAxis].flat();
/** Every text a chart prints from its values: axis ticks, the pointer's axis label, tooltips. */
function printed(option: Option, value: number, tooltipParams: unknown): string[] {
  const texts: string[] = [];
  // The money (or price) axis is the first; a rate axis beside it keeps its numbers.
  for (const axis of axes(option).slice(0, 1)) {
    const tick = axis.axisLabel?.formatter;
    if (typeof tick === 'function') texts.push(String(tick(value)));
    else if (typeof tick === 'string') texts.push(tick.replace('{value}', String(value)));
    else texts.push(String(value));
    const pointer = axis.axisPointer?.label?.formatter;
    texts.push(typeof pointer === 'function' ? String(pointer({ value })) : String(value));
  }
  const tooltip = option.tooltip;
  if (typeof tooltip?.formatter === 'function') texts.push(String(tooltip.formatter(tooltipParams)));
  if (typeof tooltip?.valueFormatter === 'function') texts.push(String(tooltip.valueFormatter(value)));
  return texts;
}

const trend = [{ date: '2026-01-05', totalAsset: '6196480.92', totalProfit: '13387.96', dailyProfit: '13387.96', dailyReturnRate: '0.002' }];
const points = [{ label: '05日', value: 13387.96 }];
const candles = [{ tradeDate: '2026-01-05', open: '10.40', high: '10.48', low: '10.31', close: '10.45', volume: 1200 }];
const kline = (privacyMode: boolean) => buildKlineOption({ review: { candles, markers: [] }, privacyMode, showVolume: false });
const candleParams = [{ axisValue: '2026-01-05', seriesType: 'candlestick', data: [0, 10.4, 10.45, 10.31, 10.48] }, { seriesName: 'MA5', seriesType: 'line', data: 10.42 }];
const slot = { slotName: '早盘', netPnl: '-74079.19', winRate: 50, winCount: 1, tradeCount: 2, expectancy: '-37039.6' };

describe('charts in privacy mode', () => {
  it.each<[string, (privacy: boolean) => Option, number, unknown]>([
    ['asset trend', (p) => assetTrendOption(trend, undefined, p), 6196480.92, null],
    ['period amounts', (p) => periodOption(points, 'amount', 'daily', '2026年01月', 'composite', p), 13387.96, [{ seriesName: '当日收益', value: 13387.96, axisValueLabel: '05日' }]],
    ['K-line prices', (p) => kline(p), 10.48, candleParams],
    ['time-slot amounts', (p) => timeSlotOption([slot], p), -74079.19, [{ dataIndex: 0 }]],
    ['holding-bucket amounts', (p) => horizonBucketOption([{ label: '1-3天', tradeCount: 2, winCount: 1, winRate: '0.5', averageNetProfit: '-37039.6', netProfit: '-74079.19' }], p), -37039.6, [{ dataIndex: 0 }]],
    ['tag expectancy', (p) => tagMatrixOption([], 'expectancy', p), 812.6, {}],
  ])('%s: no digit of an amount is printed, and every one without privacy', (_what, build, value, params) => {
    const hidden = printed(build(true), value, params).join(' | ');
    expect(hidden).toContain('****');
    expect(hidden).not.toMatch(/6,?196|13,?387|10\.4|74,?079|7\.4万|7\.4w|37,?039|812/);
    const shown = printed(build(false), value, params).join(' | ');
    expect(shown).toMatch(/6196480|13,387|10\.48|7\.4w|-37039|812/);
  });

  it('keeps rates and the rate axes readable', () => {
    const rates = periodOption([{ label: '05日', value: 1.25 }], 'rate', 'daily', '2026年01月', 'composite', true);
    expect(printed(rates, 1.25, [{ seriesName: '当日收益', value: 1.25, axisValueLabel: '05日' }]).join(' ')).toContain('+1.25%');
    expect(axes(timeSlotOption([slot], true))[1]!.axisLabel.formatter).toBe('{value}%');
    expect(axes(tagMatrixOption([], 'profitFactor', true))[0]!.axisLabel.formatter).toBeUndefined();
  });
});
