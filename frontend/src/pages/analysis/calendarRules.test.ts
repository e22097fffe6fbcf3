// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AssetTrendRow, BreakdownEntry } from './analysisRules';
import {
  buildCalendarCells, cellFullText, cellsOfPeriod, cellValueText, firstPosition, latestPeriod, monthGrid, periodFigures, periodPoints,
  periodTotal, stepPeriod, type CellSources,
} from './calendarRules';

const row = (date: string, dailyProfit: number, rate: number): AssetTrendRow => ({ date, totalAsset: '0', totalProfit: '0', dailyProfit: String(dailyProfit), dailyReturnRate: String(rate) });
const trend = [row('2024-02-29', 100, 0.1), row('2024-03-01', 200, -0.1), row('2024-03-04', -50, 0.01)];
const breakdown: BreakdownEntry[] = [
  { date: '2024-02-29', accounts: [{ platformId: 1, platformName: '甲', dailyProfit: '70' }, { platformId: 2, platformName: '乙', dailyProfit: '30' }] },
  { date: '2024-03-01', accounts: [{ platformId: 2, platformName: '乙', dailyProfit: '200' }] },
];
const src = (over: Partial<CellSources>): CellSources => ({ assetTrend: trend, breakdown, journals: [], valueType: 'amount', granularity: 'daily', accountId: null, ...over });

describe('calendar cells', () => {
  it('makes one day cell per row with its accounts and journal snippet', () => {
    const cells = buildCalendarCells(src({ journals: [{ date: '2024-03-01', title: '' , moodScore: 4 }, { date: '2024-02-29', title: '突破' }] }));
    expect(cells.map((c) => [c.rowKey, c.columnKey, c.value, c.accounts.length, c.journalSnippet])).toStrictEqual([
      ['2024年02月', '29日', 100, 2, '突破'],
      ['2024年03月', '1日', 200, 1, '情绪分: 4'],
      ['2024年03月', '4日', -50, 0, null],
    ]);
    expect(buildCalendarCells(src({ assetTrend: [row('2024/03/01', 1, 0)] }))[0]).toMatchObject({ rowKey: '', columnKey: '', value: 0 });
  });

  it('with an account chosen: its share of the day, 0 when absent that day, nothing when the day is missing from the breakdown', () => {
    expect(buildCalendarCells(src({ accountId: 1 })).map((c) => c.value)).toStrictEqual([70, 0, null]);
    // Rates are the combined return whatever the account.
    expect(buildCalendarCells(src({ accountId: 1, valueType: 'rate' })).map((c) => c.value)).toStrictEqual([10, -10, 1]);
  });

  it('sums months and compounds their rates; an account month without any known day has no value', () => {
    const amounts = buildCalendarCells(src({ granularity: 'monthly' }));
    expect(amounts.map((c) => [c.rowKey, c.columnKey, c.value])).toStrictEqual([['2024年', '2月', 100], ['2024年', '3月', 150]]);
    const rates = buildCalendarCells(src({ granularity: 'monthly', valueType: 'rate' }));
    expect(rates[1]!.value).toBeCloseTo(((1 - 0.1) * (1 + 0.01) - 1) * 100, 10);
    expect(buildCalendarCells(src({ granularity: 'monthly', accountId: 1, breakdown: breakdown.slice(0, 1) })).map((c) => c.value)).toStrictEqual([70, null]);
  });
});

describe('calendar periods', () => {
  it('opens on the latest period held, a pending jump winning', () => {
    const cells = buildCalendarCells(src({ assetTrend: [row('2024-11-05', 1, 0), row('2023-12-29', 1, 0), row('2024-02-01', 1, 0)] }));
    expect(latestPeriod(cells, 'daily')).toStrictEqual({ year: 2024, month: 11 });
    expect(latestPeriod([{ rowKey: '2024-3', columnKey: '1日', value: 1, accounts: [], hasJournal: false, journalSnippet: null }], 'daily')).toStrictEqual({ year: 2024, month: 3 });
    expect(latestPeriod(buildCalendarCells(src({ granularity: 'monthly' })), 'monthly')).toStrictEqual({ year: 2024, month: 1 });
    expect(firstPosition(cells, 'daily', { year: 2023, month: 6 })).toStrictEqual({ year: 2023, month: 6 });
    expect(latestPeriod([], 'daily')).toBeNull();
  });

  it('steps months across years and years in the monthly view', () => {
    expect(stepPeriod({ year: 2024, month: 1 }, 'daily', -1)).toStrictEqual({ year: 2023, month: 12 });
    expect(stepPeriod({ year: 2024, month: 12 }, 'daily', 1)).toStrictEqual({ year: 2025, month: 1 });
    expect(stepPeriod({ year: 2024, month: 5 }, 'monthly', 1)).toStrictEqual({ year: 2025, month: 5 });
  });

  it('lays a month out in weeks from Sunday, padded by the neighbours', () => {
    const grid = monthGrid({ year: 2024, month: 3 }); // 1 March 2024 is a Friday
    expect(grid).toHaveLength(42);
    expect(grid.slice(0, 5).every((d) => !d.inMonth)).toBe(true);
    expect(grid[4]).toMatchObject({ month: 2, day: 29 });
    expect(grid[5]).toMatchObject({ month: 3, day: 1, inMonth: true });
    expect(grid.at(-1)).toMatchObject({ month: 4, day: 6, inMonth: false });
  });

  it('picks the shown period\'s cells by either key form', () => {
    const cells = buildCalendarCells(src({}));
    const march = cellsOfPeriod([...cells, { rowKey: '2024-03', columnKey: '05日', value: 9, accounts: [], hasJournal: false, journalSnippet: null }], { year: 2024, month: 3 }, 'daily');
    expect([...march.keys()]).toStrictEqual(['1日', '4日', '5日']);
    expect(periodPoints(march, { year: 2024, month: 3 }, 'daily')).toStrictEqual([
      { label: '01日', value: 200 }, { label: '04日', value: -50 }, { label: '05日', value: 9 },
    ]);
  });
});

describe('calendar texts', () => {
  it.each([
    [123456, '+12.3万', '+123,456.00 元'],
    [12345, '+1.23万', '+12,345.00 元'],
    [16012.4, '+1.60万', '+16,012.40 元'],
    [1234.5, '+1,235', '+1,234.50 元'],
    [12.5, '+12.50', '+12.50 元'],
    [12, '+12', '+12.00 元'],
    [-999.99, '-999.99', '-999.99 元'],
    [0, '0', '0.00 元'],
  ])('the amount %d reads %s in its cell and %s as its hover text', (value, cell, full) => {
    expect(cellValueText(value, 'amount', false)).toBe(cell);
    expect(cellFullText(value, 'amount', false)).toBe(full);
  });

  it('writes rates with two places and masks only amounts', () => {
    expect(cellValueText(-1.234, 'rate', false)).toBe('-1.23%');
    expect(cellFullText(1.2, 'rate', true)).toBe('+1.20%');
    expect(cellValueText(-5, 'amount', true)).toBe('****');
    expect(cellFullText(5, 'amount', true)).toBe('****');
  });

  it('compounds the rate footer: +10 % then −10 % is −1.00 %', () => {
    expect(periodTotal([10, -10], 'rate').toFixed(2)).toBe('-1.00');
    expect(periodTotal([10, -10], 'amount')).toBe(0);
  });

  it('gives the period figures, masked amounts in privacy mode', () => {
    const points = [{ label: '01日', value: 100 }, { label: '02日', value: -30.5 }, { label: '03日', value: 0 }];
    expect(periodFigures(points, 'amount', false)).toStrictEqual({
      count: 3, wins: 1, losses: 1, winRateText: '33.3%', winRateHigh: false, best: '+100.00', worst: '-30.50',
    });
    expect(periodFigures(points, 'amount', true)).toMatchObject({ best: '****', worst: '****' });
    expect(periodFigures(points.slice(0, 1), 'rate', true)).toMatchObject({ winRateText: '100.0%', winRateHigh: true, best: '+100.00%', worst: '--' });
    expect(periodFigures([], 'amount', false)).toStrictEqual({ count: 0, wins: 0, losses: 0, winRateText: '--', winRateHigh: false, best: '--', worst: '--' });
  });
});
