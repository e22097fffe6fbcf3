// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  annualizedText,
  batchExportRows,
  batchSummary,
  daysFooter,
  filterBatch,
  filterTicker,
  fractionPercent,
  roundRateText,
  tickerExportRows,
  tickerSummary,
  winRateText,
  type ClearanceRecord,
  type LifecycleSummary,
} from './clearanceRules';
import type { FilterValues } from '../../components/filters/filterRules';
import { jumpFilterValues } from '../../lib/jump';

function record(id: number, over: Partial<ClearanceRecord> = {}): ClearanceRecord {
  return {
    id, platformId: 1, platformName: '券商A', securityId: 10, code: '600000', name: '浦发银行',
    openDate: '2024-01-01', closeDate: '2024-02-01', daysHeld: 10, buyAvgPrice: '10', sellAvgPrice: '11',
    totalBuyAmount: '1000', totalSellAmount: '1100', volume: 100, netProfit: '100', profitRate: '0.1',
    annualizedReturnRate: '3.65', ...over,
  };
}

const records = [
  record(1, { netProfit: '0', profitRate: '0' }),
  record(2, { netProfit: '150', profitRate: '0.2', closeDate: '2024-03-01', daysHeld: 30 }),
  record(3, { netProfit: '-50', profitRate: '-0.05', platformId: 2, platformName: '券商B', securityId: 11 }),
  record(4, { netProfit: '99.5', profitRate: '0.0999', daysHeld: 2 }),
  record(5, { netProfit: '100', profitRate: '0.1', closeDate: '2024-02-15' }),
];

describe('batch filter', () => {
  const cases: [string, FilterValues, number[]][] = [
    ['no filter', {}, [1, 2, 3, 4, 5]],
    ['a break-even result is neither profit', { profitStatus: 'PROFIT' }, [2, 4, 5]],
    ['nor loss', { profitStatus: 'LOSS' }, [3]],
    ['rate 10 to 20 inclusive', { profitRateRange: { min: 10, max: 20 } }, [2, 5]],
    ['close date bounds inclusive', { dateRange: { startDate: '2024-02-15', endDate: '2024-03-01' } }, [2, 5]],
    ['accounts by id', { platformId: ['2'] }, [3]],
    ['security compared as text', { securityId: '11' }, [3]],
    ['days and amount ranges', { daysHeldRange: { max: 10 }, profitRange: { min: 0 } }, [1, 4, 5]],
  ];
  it.each(cases)('%s', (_name, values, ids) => {
    expect(filterBatch(records, values).map((r) => r.id)).toEqual(ids);
  });
});

function summary(securityId: number, over: Partial<LifecycleSummary> = {}): LifecycleSummary {
  return {
    securityId, code: String(securityId), name: `S${securityId}`, status: 'CLEARED', statusLabel: '已清仓',
    totalCycles: 3, closedCycles: 3, winCycles: 2, winRate: 66.7, closedPnl: '60', floatingPnl: null,
    allTimePnl: '60', totalDividend: '0', avgHoldingDays: 1.7, platformNames: ['券商A'],
    firstOpenDate: '2024-01-01', lastCloseDate: null, ...over,
  };
}

describe('ticker filter and summary', () => {
  const platforms = [{ id: 1, name: '券商A' }, { id: 2, name: '券商B' }];
  const rows = [
    summary(1),
    summary(2, { platformNames: ['券商A', '券商B'], allTimePnl: '0', closedPnl: '0' }),
    summary(3, { allTimePnl: '-5', platformNames: ['券商B'], status: 'HOLDING', floatingPnl: '-5', totalCycles: 1, closedCycles: 0, winCycles: 0 }),
  ];
  it('matches accounts by name, a nil result there included, and statuses on the all-time result', () => {
    expect(filterTicker(rows, { platformId: ['2'] }, platforms).map((s) => s.securityId)).toEqual([2, 3]);
    expect(filterTicker(rows, { profitStatus: 'PROFIT' }, platforms).map((s) => s.securityId)).toEqual([1]);
    expect(filterTicker(rows, { profitStatus: 'LOSS', dateRange: { startDate: '2099-01-01' } }, platforms).map((s) => s.securityId)).toEqual([3]);
  });
  it('pools the win rate over closed cycles and counts a missing float as 0', () => {
    const s = tickerSummary(rows);
    expect([s.totalCycles, s.closedCycles, s.winCycles, s.floatingPnl, s.allTimePnl]).toEqual([7, 6, 4, -5, 55]);
    expect(Math.round(s.pooledWinRate * 100)).toBe(67);
    expect(tickerSummary([]).pooledWinRate).toBe(0);
  });
  it('shows 66.7 as 67 % and exports it as 66.7 %', () => {
    expect(winRateText(66.7)).toBe('67%');
    const [row] = tickerExportRows([rows[2]!]);
    expect(row).toEqual(['3', 'S3', '已清仓', '1', '0', '66.7%', '60', '-5', '-5', '0', '1.7', '2024-01-01', '-', '券商B']);
  });
});

describe('batch footer', () => {
  it('sums, averages and pools the annualised rate by capital days', () => {
    const s = batchSummary([record(1, { daysHeld: 10, netProfit: '100', profitRate: '0.1' }), record(2, { daysHeld: 30, totalBuyAmount: '2000', netProfit: '-50', profitRate: '-0.02' })]);
    expect([s.count, s.volume, s.netProfit, s.minDays, s.maxDays, s.meanDays]).toEqual([2, 200, 50, 10, 30, 20]);
    expect(s.meanRate).toBeCloseTo(0.04);
    expect(s.pooledAnnualizedRate).toBeCloseTo((50 / (1000 * 10 + 2000 * 30)) * 365);
    expect(daysFooter(s)).toEqual({ text: '均 20 (10~30)', title: '最短 10 天，最长 30 天' });
    expect(daysFooter(batchSummary([record(1, { daysHeld: 3 })]))).toEqual({ text: '均 3', title: '持仓 3 天' });
    expect(batchSummary([record(1, { totalBuyAmount: '0' })]).pooledAnnualizedRate).toBe(0);
  });
});

describe('rates', () => {
  it('reads record rates as fractions and a round rate as the percentage it already is', () => {
    expect(fractionPercent('0.1')).toBe('+10.00%');
    expect(fractionPercent('-0.0512')).toBe('-5.12%');
    expect(annualizedText('0')).toBe('-');
    // A 10 % round arrives as 10: it reads +10.00 %, not +1000.00 %.
    expect(roundRateText('10')).toBe('+10.00%');
    expect(roundRateText('12.3457')).toBe('+12.35%');
    expect(roundRateText('0')).toBe('0.00%');
  });
});

describe('batch export rows', () => {
  it('takes the stored sell total, not the buy total plus the result', () => {
    // A cycle with a 30 dividend: sold for 1070, result 100.
    const [row] = batchExportRows([record(7, { totalBuyAmount: '1000', totalSellAmount: '1070', netProfit: '100', annualizedReturnRate: null })]);
    expect(row).toEqual(['600000', '浦发银行', '2024-01-01', '2024-02-01', '10', '100', '1000', '1070.00', '100', '10.00%', '-', '券商A']);
  });
});

describe('jump', () => {
  it('filters by the account and the security only', () => {
    expect(jumpFilterValues({ securityId: 5, platformId: 2, cycleId: 9 })).toEqual({ platformId: ['2'], securityId: '5' });
  });
});
