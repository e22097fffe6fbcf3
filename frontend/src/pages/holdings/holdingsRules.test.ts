// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { aggregateBySecurity, allHistoryNote, cardFigures, EMPTY_SUMMARY, platformAssets, rowFigures, type HoldingRow } from './holdingsRules';

function row(over: Partial<HoldingRow>): HoldingRow {
  return {
    platformId: 1,
    platformName: '券商A',
    securityId: 11,
    code: '600000',
    name: '浦发银行',
    quantity: 100,
    availableQuantity: 100,
    averageCost: '10',
    dilutedCost: '9',
    currentPrice: '12',
    displayCurrentPrice: null,
    prevClose: '11',
    marketValue: '1200.00',
    floatingProfit: '200.00',
    dailyProfit: '100.00',
    dailyProfitBase: '1100.00',
    yesterdayDailyProfit: null,
    industry: null,
    historicalClosedProfit: '0',
    historicalClosedCyclesCount: 0,
    ...over,
  };
}

describe('row figures', () => {
  it('values a priced row on either basis', () => {
    const held = rowFigures(row({}), false, '2400');
    expect(held).toMatchObject({ cost: 10, price: 12, floatingProfit: 200, marketValue: 1200, weight: 50, capitalReturned: false });
    expect(held.profitRate).toBeCloseTo(20);
    expect(held.changeRate).toBeCloseTo(9.0909, 3);
    expect(rowFigures(row({}), true, '2400')).toMatchObject({ cost: 9, floatingProfit: 300 });
  });

  it.each([
    ['no live, stored display price', { currentPrice: '0', displayCurrentPrice: '11.5' }, { priced: true, price: 11.5, marketValue: 1150 }],
    ['no price at all', { currentPrice: '0', displayCurrentPrice: null, prevClose: '0' }, { priced: false, marketValue: null, floatingProfit: null, profitRate: null, weight: null, allHistoryTotal: null, changeRate: null }],
    ['diluted cost 0 returns the capital', { dilutedCost: '0' }, { capitalReturned: true, profitRate: null, floatingProfit: 1200 }],
    ['missing diluted cost falls back to holding cost', { dilutedCost: undefined as unknown as string }, { cost: 10 }],
  ] as const)('%s', (_label, over, expected) => {
    expect(rowFigures(row(over), true, '2400')).toMatchObject(expected);
  });

  it('has no weight when the summary total asset is 0', () => {
    expect(rowFigures(row({}), false, '0').weight).toBeNull();
  });

  it('writes the all-history note, with "--" for an unpriced row', () => {
    const money = (n: number) => Math.abs(n).toFixed(2);
    const r = row({ historicalClosedCyclesCount: 2, historicalClosedProfit: '-50' });
    expect(allHistoryNote(r, rowFigures(r, false, 0), false, money)).toBe(
      '【单票全历史总账】\n• 历史已结清 2 轮：50.00\n• 当前在持波段：+200.00\n• 全历史累计总盈亏：+150.00',
    );
    const unpriced = row({ currentPrice: '0' });
    expect(allHistoryNote(unpriced, rowFigures(unpriced, false, 0), true, money)).toBe(
      '【单票全历史总账(多平台汇总)】\n• 首次建仓标的，无历史清仓轮次\n• 全历史累计盈亏即当前在持：--',
    );
  });
});

describe('per-security rows', () => {
  it('merges two accounts with quantity-weighted costs and sorts by market value', () => {
    const rows = [
      row({ quantity: 100, averageCost: '10', dilutedCost: '9', yesterdayDailyProfit: null }),
      row({ securityId: 12, code: '600036', marketValue: '5000.00', platformName: '券商A' }),
      row({ platformId: 2, platformName: '券商B', quantity: 200, averageCost: '11', dilutedCost: '10.5', yesterdayDailyProfit: '-3.5', industry: '银行' }),
    ];
    const [first, second] = aggregateBySecurity(rows);
    expect(first?.securityId).toBe(12);
    expect(second).toMatchObject({
      quantity: 300,
      averageCost: '10.667',
      dilutedCost: '10.000',
      marketValue: '2400.00',
      floatingProfit: '400.00',
      yesterdayDailyProfit: '-3.5',
      industry: '银行',
      platformSummary: '券商A 100 / 券商B 200',
      profitRate: '0.1250',
    });
  });

  it('takes the price of a later row when the first has none', () => {
    const [only] = aggregateBySecurity([row({ currentPrice: '0' }), row({ platformId: 2, currentPrice: '12.5' })]);
    expect(only?.currentPrice).toBe('12.5');
    expect(only?.yesterdayDailyProfit).toBeNull();
  });
});

describe('per-account assets', () => {
  it('adds accounts seen only in holdings and sorts by total asset', () => {
    const assets = platformAssets([{ id: 1, name: '券商A', balance: '100' }], [row({}), row({ platformId: 7, currentPrice: '30' })]);
    expect(assets.map((a) => [a.name, a.totalAsset, a.holdingCount])).toEqual([
      ['平台#7', 3000, 1],
      ['券商A', 1300, 1],
    ]);
  });
});

describe('one figure per position', () => {
  // 1,300 shares on two accounts at unit costs that do not round to 3 decimals: the exact
  // profit is market value minus cost amount, 17,186.00 - 16,286.78 = 899.22; the rounded
  // unit cost 12.528 times the quantity would give 899.60.
  const accounts = [
    row({ quantity: 500, averageCost: '12.53456', dilutedCost: '12.53456', currentPrice: '13.22' }),
    row({ platformId: 2, platformName: '券商B', quantity: 800, averageCost: '12.52438', dilutedCost: '12.52438', currentPrice: '13.22' }),
  ];

  it('takes the profit from what the shares cost, not from the 4-place unit cost', () => {
    // 1,000 shares bought for 11,005.11: unit cost 11.0051, which would make it 11,005.10.
    const bought = row({ quantity: 1000, averageCost: '11.0051', dilutedCost: '10.9051', currentPrice: '10.96', averageCostAmount: '11005.11', dilutedCostAmount: '10905.11' });
    expect(rowFigures(bought, false, 0).floatingProfit).toBe(-45.11);
    expect(rowFigures(bought, true, 0).floatingProfit).toBe(54.89);
    expect(rowFigures({ ...bought, averageCostAmount: undefined }, false, 0).floatingProfit).toBe(-45.1);
    const [merged] = aggregateBySecurity([bought, { ...bought, platformId: 2 }]);
    expect(merged).toMatchObject({ averageCostAmount: '22010.22', averageCost: '11.005' });
    expect(rowFigures(merged!, false, 0).floatingProfit).toBe(-90.22);
    expect(cardFigures({ ...EMPTY_SUMMARY, totalProfit: '-11005.11' }, [{ ...bought, currentPrice: '0' }]).totalProfit).toBe(0);
  });

  it('the per-account rows, their per-security row and the cents agree', () => {
    const perAccount = accounts.map((r) => rowFigures(r, false, 0).floatingProfit!);
    expect(perAccount).toEqual([342.72, 556.5]);
    const [merged] = aggregateBySecurity(accounts);
    expect(merged!.averageCost).toBe('12.528'); // the unit cost shown, rounded
    expect(rowFigures(merged!, false, 0).floatingProfit).toBe(899.22);
    expect(rowFigures(merged!, true, 0).floatingProfit).toBe(899.22);
    expect(perAccount[0]! + perAccount[1]!).toBeCloseTo(899.22, 10);
  });
});

describe('summary cards', () => {
  const summary = { ...EMPTY_SUMMARY, totalMarketValue: '1200.00', totalAsset: '1500.00', totalProfit: '-800.00', totalProfitRate: '-0.4' };

  it.each([
    ['all priced: the summary as it is', [row({})], { totalProfit: -800, totalAsset: 1500, totalProfitRate: -0.4, unpricedCount: 0 }],
    // 1,000 of cost unpriced: the back end counted it as a loss of 1,000; the card counts it at cost.
    ['one unpriced', [row({}), row({ securityId: 12, currentPrice: '0', displayCurrentPrice: null })],
      { totalMarketValue: 1200, totalProfit: 200, totalAsset: 2500, totalProfitRate: 0.1, unpricedCount: 1 }],
    ['a stored display price counts as priced', [row({ currentPrice: '0', displayCurrentPrice: '11' })], { totalProfit: -800, totalProfitRate: -0.4, unpricedCount: 0 }],
  ] as const)('%s', (_label, rows, expected) => {
    const cards = cardFigures(summary, rows);
    expect(cards).toMatchObject({ ...expected, totalProfitRate: expect.closeTo(expected.totalProfitRate, 10) });
  });
});
