// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  folderOf,
  generationDateText,
  joinFolder,
  posterValues,
  reportFileName,
  returnCurve,
  strongestPattern,
  tagItems,
  type PosterOptions,
  type ReportData,
  type ReportTagItem,
} from './reportRules';

/** Rows whose daily returns chain to the given cumulative returns (the first is the base, 0). */
const rates = (...cumulative: number[]) =>
  cumulative.map((c, i) => ({ dailyReturnRate: i === 0 ? 0.5 : (1 + c) / (1 + cumulative[i - 1]!) - 1 }));
const tag = (tagName: string, totalTrades: number, winRate: number, expectancy: number | string, category = 'STRATEGY'): ReportTagItem => ({
  tagName,
  category,
  totalTrades,
  winRate,
  expectancy,
});

describe('return curve', () => {
  it.each([
    // rows, kept points: every step-th row (step = rows / 40, at least 1) plus the last one
    [2, 2],
    [40, 40],
    [81, 41], // step 2; the last row (80) is already a multiple
    [100, 51],
    [1300, 42], // step 32: 0..1280 and 1299
  ])('%i rows draw %i points', (rows, points) => {
    const curve = returnCurve(rates(...Array.from({ length: rows }, (_, i) => i / 1000)));
    expect(curve?.points).toHaveLength(points);
    expect(curve?.points.at(-1)?.x).toBe(556);
  });

  it('has no curve below two rows', () => {
    expect(returnCurve([])).toBeNull();
    expect(returnCurve(rates(0.1))).toBeNull();
  });

  it('draws a flat net value as a straight line 8 units above the bottom', () => {
    const curve = returnCurve(rates(...Array(100).fill(0)));
    expect(curve?.points.every((p) => p.y === 62)).toBe(true);
    expect(curve?.linePath.startsWith('M 0.0 62.0 L 11.1 62.0 L 22.2 62.0')).toBe(true);
    expect(curve?.max).toBe(0);
  });

  it('spans the inner height from the lowest to the highest value and closes the area at the bottom', () => {
    const curve = returnCurve(rates(0, -0.03, 0.03));
    expect(curve?.linePath).toBe('M 0.0 35.0 L 278.0 62.0 L 556.0 8.0');
    expect(curve?.areaPath).toBe('M 0.0 35.0 L 278.0 62.0 L 556.0 8.0 L 556.0 70.0 L 0.0 70.0 Z');
    expect(curve?.min).toBeCloseTo(-3);
    expect(curve?.max).toBeCloseTo(3);
  });

  it('chains the daily returns from the first day, the measure of the cumulative return', () => {
    // +10 % then -10 %: the net value is 0.99, a return of -1 %, not the 0 a sum would give.
    // The first day's own return looks back before the range and is not used.
    const curve = returnCurve([{ dailyReturnRate: '0.25' }, { dailyReturnRate: '0.1' }, { dailyReturnRate: '-0.1' }]);
    expect(curve?.min).toBeCloseTo(-1);
    expect(curve?.max).toBeCloseTo(10);
  });
});

describe('strongest pattern', () => {
  it.each([
    ['the highest expectancy among qualifying tags', [tag('A', 3, 0.6, 100), tag('B', 5, 0.8, 300), tag('C', 2, 0.51, 200)], 'B'],
    ['a 1-trade 100 % tag first in the list never wins over a qualifying one', [tag('One', 1, 1, 9000), tag('B', 4, 0.75, 50)], 'B'],
    ['a win rate of exactly one half does not qualify', [tag('Half', 10, 0.5, 900), tag('B', 2, 0.55, 10)], 'B'],
    ['equal expectancy keeps the first', [tag('A', 2, 0.6, '120.00'), tag('B', 2, 0.9, '120')], 'A'],
    ['decimal texts compare as numbers', [tag('A', 2, 0.6, '99.5'), tag('B', 2, 0.6, '100.25')], 'B'],
    ['no tag qualifies: the first stands in when it earns', [tag('One', 1, 1, 500), tag('B', 9, 0.3, 900)], 'One'],
    ['no tag qualifies and the first loses: no pattern', [tag('Loser', 3, 0, -631), tag('B', 1, 1, 800)], null],
    ['only losing tags: no pattern', [tag('L1', 4, 0.25, -120), tag('L2', 2, 0, -40)], null],
    ['a first tag that broke even is no strength either', [tag('Even', 2, 0.5, 0)], null],
    ['no items', [], null],
    ['a psychology tag that paid is no strength', [tag('心浮气躁', 6, 0.9, 5000, 'PSYCHOLOGY'), tag('趋势低吸', 3, 0.6, 100)], '趋势低吸'],
    ['no strategy tag: no pattern, whatever the others earned', [tag('心浮气躁', 6, 0.9, 5000, 'PSYCHOLOGY'), tag('放量突破', 4, 0.75, 800, 'BUY_LOGIC')], null],
    ['the first strategy tag stands in, not the first item', [tag('追高', 1, 1, 900, 'PSYCHOLOGY'), tag('低吸', 1, 1, 50)], '低吸'],
  ])('%s', (_label, items, expected) => {
    expect(strongestPattern(items)?.tagName ?? null).toBe(expected);
  });

  it('has none without a tag matrix, and reads only the records of its items', () => {
    expect(strongestPattern(tagItems(null))).toBeNull();
    expect(strongestPattern(tagItems({ items: 'x' }))).toBeNull();
    const items = tagItems({ items: [null, 7, { tagName: '趋势低吸', category: 'STRATEGY', totalTrades: 3, winRate: 0.7, expectancy: '12' }] });
    expect(items).toEqual([{ tagName: '趋势低吸', category: 'STRATEGY', totalTrades: 3, winRate: 0.7, expectancy: '12' }]);
  });
});

const data: ReportData = {
  metrics: {
    totalProfit: '12345.6789',
    cumulativeReturn: '0.1234567890',
    maxDrawdown: '0.0876000000',
    endAsset: '112345.6789',
    annualizedReturn: '0.2500000000',
    sharpeRatio: '1.23456',
  },
  outcome: {
    winRate: '0.6250',
    winCycles: 5,
    lossCycles: 3,
    profitLossRatio: '1.875',
    totalCycles: 8,
    averageProfit: '2500.5',
    averageLoss: '-1333.33',
    averageHoldingDays: '6.25',
  },
  assetTrend: rates(0, 0.05, 0.1234),
  tagMatrix: { items: [tag('趋势低吸', 4, 0.75, '812.6')] },
  rangeText: '2026-01-01 ~ 2026-06-30',
};
const options: PosterOptions = { masked: false, showCurve: true, author: '老K', motto: '  截断亏损  ', now: new Date(2026, 0, 5, 9, 3, 7) };

describe('poster values', () => {
  it('prints the figures of the replies', () => {
    expect(posterValues(data, options)).toMatchObject({
      rangeText: '2026-01-01 ~ 2026-06-30',
      author: '老K',
      profitText: '+¥12,345.68',
      profitTone: 'rise',
      returnText: '+12.35%',
      endAssetText: '¥112,345.68',
      annualizedText: '25.00%',
      peakText: '峰值: 12.3%',
      valleyText: '谷值: 0.0%',
      winRateText: '62.5%',
      winLossText: '5赢 / 3亏',
      ratioText: '1.88',
      drawdownText: '-8.76%',
      sharpeText: '1.23',
      totalCyclesText: '已结清周期: 8 轮',
      averageProfitText: '¥2,500.50',
      averageLossText: '-¥1,333.33',
      averageHoldingText: '6.3 天',
      pattern: { tagName: '趋势低吸', winRateText: '胜率: 75%', expectancyText: '期望值: ¥813' },
      motto: '截断亏损',
      generationDate: '2026/01/05',
    });
  });

  it('masks every amount, the pattern expectancy included, and keeps rates and ratios', () => {
    const masked = posterValues(data, { ...options, masked: true });
    const amounts = [masked.profitText, masked.endAssetText, masked.averageProfitText, masked.averageLossText, masked.pattern?.expectancyText];
    expect(amounts).toEqual(['+****', '****', '****', '****', '期望值: ****']);
    expect(JSON.stringify(masked)).not.toMatch(/¥/);
    expect(masked).toMatchObject({ returnText: '+12.35%', winRateText: '62.5%', ratioText: '1.88', drawdownText: '-8.76%', sharpeText: '1.23' });
  });

  it('keeps a loss in emerald and its own minus sign', () => {
    const loss = posterValues({ ...data, metrics: { ...data.metrics!, totalProfit: '-631.4', cumulativeReturn: '-0.0123' } }, options);
    expect(loss).toMatchObject({ profitText: '-¥631.40', profitTone: 'fall', returnText: '-1.23%' });
    expect(loss.curveColours.stroke).toBe('#10b981');
    expect(posterValues({ ...data, metrics: { ...data.metrics!, totalProfit: '0' } }, options)).toMatchObject({
      profitText: '¥0.00',
      profitTone: 'rise',
      curveColours: { stroke: '#f43f5e' },
    });
  });

  it('prints the return and drawdown of a range with a day that held no money', () => {
    // Everything withdrawn one day and paid in again: that day has no return of its own.
    const trend = [{ dailyReturnRate: '0', totalAsset: '120000' }, { dailyReturnRate: '0', totalAsset: '0' }, { dailyReturnRate: '0.01', totalAsset: '50500' }];
    const v = posterValues({ ...data, metrics: { ...data.metrics!, cumulativeReturn: '0.01', maxDrawdown: '0.02', annualizedReturn: '0.3' }, assetTrend: trend }, options);
    expect([v.returnText, v.drawdownText, v.annualizedText]).toStrictEqual(['+1.00%', '-2.00%', '30.00%']);
    expect(v.curve).not.toBeNull();
  });

  it('falls back for every missing reply and blank field', () => {
    const empty = posterValues({ metrics: null, outcome: null, assetTrend: [], tagMatrix: null, rangeText: '' }, { ...options, author: '  ', motto: ' ' });
    expect(empty).toMatchObject({
      rangeText: '全部历史',
      author: '独立交易者',
      profitText: '¥0.00',
      // Nothing was measured: no rate, no sign.
      returnText: '--',
      endAssetText: '¥0.00',
      annualizedText: '--',
      curve: null,
      winRateText: '--',
      winLossText: '-',
      ratioText: '--',
      drawdownText: '--',
      sharpeText: '--',
      totalCyclesText: '已结清周期: 0 轮',
      averageProfitText: '¥0.00',
      averageLossText: '¥0.00',
      averageHoldingText: '0 天',
      pattern: null,
      motto: '',
    });
  });

  it('leaves the curve out when it is switched off', () => {
    expect(posterValues(data, { ...options, showCurve: false }).curve).toBeNull();
  });
});

describe('file names and folders', () => {
  it('stamps file names and the generation date with the local clock', () => {
    const at = new Date(2026, 11, 31, 23, 5, 9);
    expect(reportFileName(at, 'png')).toBe('投资复盘报告_20261231_230509.png');
    expect(reportFileName(at, 'pdf')).toBe('投资复盘报告_20261231_230509.pdf');
    expect(generationDateText(at)).toBe('2026/12/31');
  });

  it.each([
    ['/home/u/报告/a.png', '/home/u/报告'],
    ['C:\\Users\\u\\a.pdf', 'C:\\Users\\u'],
    ['/a.png', '/'],
    ['a.png', null],
  ])('the folder of %s is %s', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });

  it('joins a folder and a name once', () => {
    expect(joinFolder('/home/u/exports', 'a.png')).toBe('/home/u/exports/a.png');
    expect(joinFolder('/home/u/exports/', 'a.png')).toBe('/home/u/exports/a.png');
  });
});
