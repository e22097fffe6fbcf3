// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  activeFilterCount, blurChoice, completionText, costComparison, costShare, dateBlocks, enterChoice, groupChip, groupNumber, groupWinRate, loadUniverse,
  newestDates, nextSort, openingTab, overviewCards, pageCount, perShareEffect, pickerEntries, rawTotals, shareText, sortRows, spreadText, unmatchedReason,
  type MatchGroup, type TStatisticsDetailReply, type TStatisticsRow, type UnmatchedLeg,
} from './tStatisticsRules';

describe('per-share cost effect', () => {
  it.each([
    [120, 1000, 2, { text: '-¥0.12 / 股', tone: 'rise' }],
    [120, 1000, 3, { text: '-¥0.120 / 股', tone: 'rise' }],
    [-55, 100, 2, { text: '+¥0.55 / 股', tone: 'fall' }],
    [0, 100, 3, { text: '¥0.000 / 股', tone: 'plain' }],
    [120, 0, 2, { text: '已清仓', tone: 'plain' }],
  ])('%s on %s shares (%s places)', (pnl, base, places, figure) => {
    expect(perShareEffect(pnl, base, places)).toStrictEqual(figure);
  });
});

describe('costs', () => {
  it('counts the fees once: they already hold the stamp tax', () => {
    // fees 30 of which tax 10; result 270 → gross 300, share 10 %.
    expect(costShare('270', '30')).toStrictEqual({ costs: 30, share: 10 });
    const card = overviewCards({
      realizedPnL: '270', basePositionQuantity: 1000, totalTradeActions: 8, totalTDays: 3, winRate: '0.6667', feeDragRate: '0.1',
      profitLossRatio: '0', totalFees: '30', totalTaxes: '10', maxProfit: '250', maxDayProfit: '200',
    });
    expect(card.map((c) => [c.label, c.value.text, c.sub])).toStrictEqual([
      ['做T累计净收益', '¥270.00', undefined],
      ['累计降低每股成本', '-¥0.27 / 股', undefined],
      ['做T总频次', '8 笔 / 3 天', undefined],
      ['做T胜率', '66.67%', undefined],
      ['单笔盈亏比', '--', undefined],
      ['平均日净收益', '¥90.00 / 天', undefined],
      ['交易摩擦损耗', '¥30.00', '(10.00%)'],
      ['单日最佳战绩', '¥200.00', undefined],
    ]);
  });

  it('has no share where the gross result is not a gain, and masks the amounts in privacy mode', () => {
    // A losing selection: fees of 55.69 on a net result of -100 leave a gross loss.
    expect(costShare('-100', '55.69')).toStrictEqual({ costs: 55.69, share: null });
    expect(costShare('-55.69', '55.69').share).toBeNull();
    // A share of exactly 7.65 % reads so, not 7.6 % as one place of the double gave.
    // 7.65 % is 7.6499999999999995 as a double: it still reads 7.7 with one place.
    expect(shareText(costShare('92.35', '7.65').share, 1)).toBe('(7.7%)');
    expect(shareText(costShare('92.35', '7.65').share, 2)).toBe('(7.65%)');
    const o = {
      realizedPnL: '-100', basePositionQuantity: 500, totalTradeActions: 2, totalTDays: 1, winRate: '0', feeDragRate: '0.5569',
      profitLossRatio: '0', totalFees: '55.69', totalTaxes: '5', maxProfit: '0', maxDayProfit: '0',
    };
    expect(overviewCards(o).find((c) => c.label === '交易摩擦损耗')).toMatchObject({ value: { text: '¥55.69' }, sub: '(--)' });
    const masked = overviewCards(o, true).map((c) => c.value.text);
    expect(masked).toStrictEqual(['****', '**** / 股', '2 笔 / 1 天', '0.00%', '--', '**** / 天', '****', '****']);
  });

  it('judges nothing without a T day, even while a position is held', () => {
    const none = {
      realizedPnL: '0', basePositionQuantity: 0, totalTradeActions: 0, totalTDays: 0, winRate: '0', feeDragRate: '0',
      profitLossRatio: '0', totalFees: '0', totalTaxes: '0', maxProfit: '0', maxDayProfit: '0',
    };
    expect(overviewCards(none).map((c) => c.value.text))
      .toStrictEqual(['¥0.00', '--', '0 笔 / 0 天', '--', '--', '--', '¥0.00', '--']);
  });
});

const row = (cycleId: number, over: Partial<TStatisticsRow>): TStatisticsRow => ({
  cycleId, platformId: 1, platformName: '券商', securityId: cycleId, code: '600000', name: '甲', cycleStatus: 'OPEN', sequenceType: 'BUY_THEN_SELL',
  openDate: '2024-01-02', closeDate: null, tradeActionCount: 2, tDayCount: 1, basePositionQuantity: 1000, buyQuantity: 100, realizedPnL: '10', fees: '1', taxes: '0', ...over,
});

describe('sorting within the page', () => {
  const rows = [row(1, { realizedPnL: '10', basePositionQuantity: 1000 }), row(2, { realizedPnL: '500', basePositionQuantity: 0 }), row(3, { realizedPnL: '-20', basePositionQuantity: 100 })];
  it('cycles descending, ascending, reply order; cleared cycles last when descending by per-share effect', () => {
    let s = nextSort({ key: null, direction: 'desc' }, 'perShare');
    expect(sortRows(rows, s).map((r) => r.cycleId)).toStrictEqual([1, 3, 2]);
    s = nextSort(s, 'perShare');
    expect(sortRows(rows, s).map((r) => r.cycleId)).toStrictEqual([2, 3, 1]);
    s = nextSort(s, 'perShare');
    expect(s.key).toBeNull();
    expect(sortRows(rows, s).map((r) => r.cycleId)).toStrictEqual([1, 2, 3]);
    expect(nextSort({ key: 'tDayCount', direction: 'asc' }, 'realizedPnL')).toStrictEqual({ key: 'realizedPnL', direction: 'desc' });
    expect(sortRows(rows, { key: 'realizedPnL', direction: 'desc' }).map((r) => r.cycleId)).toStrictEqual([2, 1, 3]);
  });

  it('counts pages and active filters', () => {
    expect([pageCount(0, 20), pageCount(41, 20), pageCount(100, 100)]).toStrictEqual([1, 3, 1]);
    expect(activeFilterCount({ securityId: 3, sequenceType: 'MIXED', pnlRange: 'ALL' })).toBe(2);
  });
});

describe('the picker universe', () => {
  it('reads 450 rows in three requests of 200 without dates or security', async () => {
    const invoke = vi.fn(async (_cmd: string, args: Record<string, unknown>) => {
      const page = (args.query as { page: number }).page;
      const count = Math.max(0, Math.min(200, 450 - (page - 1) * 200));
      return { total: 450, rows: Array.from({ length: count }, (_, i) => ({ securityId: ((page - 1) * 200 + i) % 7 })) };
    });
    const ids = await loadUniverse(invoke, 4);
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(invoke.mock.calls[0]![1]).toStrictEqual({ query: { platformId: 4, timeScope: 'TRADE_DATE', sequenceType: 'ALL', pnlRange: 'ALL', pageSize: 200, page: 1 } });
    expect([...ids].sort()).toStrictEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('stops after 100 requests however large the total', async () => {
    const invoke = vi.fn(async () => ({ total: 50000, rows: [{ securityId: 1 }] }));
    await loadUniverse(invoke, null);
    expect(invoke).toHaveBeenCalledTimes(100);
  });

  const securities = [
    { id: 1, code: '600000', name: '浦发银行', pinyinAbbr: 'pfyh' },
    { id: 2, code: '600519', name: '贵州茅台', pinyinAbbr: 'gzmt' },
    { id: 3, code: '000001', name: '平安银行', pinyinAbbr: 'payh' },
  ];
  const universe = new Set([1, 3]);
  it('lists only the universe and chooses on leaving the field only what belongs to it', () => {
    expect(pickerEntries(securities, universe, '').map((s) => s.id)).toStrictEqual([1, 3]);
    expect(pickerEntries(securities, universe, 'yh').map((s) => s.id)).toStrictEqual([3, 1]);
    expect(pickerEntries(securities, universe, '茅台')).toStrictEqual([]);
    expect(blurChoice(securities, universe, '600519')).toBeNull();
    expect(blurChoice(securities, universe, 'pfyh')?.id).toBe(1);
    // "60" matches two securities of all; within the universe only one.
    expect(blurChoice(securities, universe, '60')).toBeNull();
    expect(enterChoice(securities, universe, '60')?.id).toBe(1);
  });
});

const lot = (transactionId: number, price: number, matchedQuantity: number, txnDate = '2024-03-05 10:00:00') => ({ transactionId, txnDate, price: String(price), matchedQuantity, feeTotal: '5' });
const group = (id: string, over: Partial<MatchGroup>): MatchGroup => ({
  id, matchType: 'INTRADAY_T', tradeDate: '2024-03-05', sequenceType: 'BUY_THEN_SELL', matchedQuantity: 300, realizedPnL: '100',
  buyLegs: [lot(1, 10, 100), lot(2, 10.3, 200)], sellLegs: [lot(3, 10.5, 300)], ...over,
});

describe('the detail drawer', () => {
  const detail = (over: Partial<TStatisticsDetailReply['matching']['summary']>, groups: MatchGroup[] = [], unmatched: UnmatchedLeg[] = []): TStatisticsDetailReply => ({
    summary: row(9, {}),
    matching: { summary: { realizedPnL: '0', matchedQuantity: 0, intradayGroupCount: 0, intradayRealizedPnL: '0', crossDayGroupCount: 0, crossDayRealizedPnL: '0', unmatchedBuyCount: 0, unmatchedSellCount: 0, ...over }, groups, unmatched },
    matchingContextTransactions: [],
  });
  const leg = (transactionId: number, txnType: string, txnDate: string): UnmatchedLeg => ({ transactionId, txnType, txnDate, price: '10', originalQuantity: 200, unmatchedQuantity: 100 });

  it('opens on the first tab that has something', () => {
    expect(openingTab(detail({ intradayGroupCount: 1, crossDayGroupCount: 2 }))).toBe('INTRADAY');
    expect(openingTab(detail({ crossDayGroupCount: 2 }))).toBe('CROSS_DAY');
    expect(openingTab(detail({}, [], [leg(1, 'BUY', '2024-03-05')]))).toBe('UNMATCHED');
    expect(openingTab(detail({}))).toBe('RAW');
  });

  it('numbers groups, expands the three newest dates and sums each date', () => {
    expect([groupNumber('2024-03-05-2'), groupNumber('2024-03-08-cross-2')]).toStrictEqual(['2', '2']);
    const groups = ['2024-03-01', '2024-03-05', '2024-03-04', '2024-03-05', '2024-02-28'].map((d, i) => group(`${d}-${i}`, { tradeDate: d, realizedPnL: i === 3 ? '-40' : '100' }));
    expect(newestDates(groups)).toStrictEqual(['2024-03-05', '2024-03-04', '2024-03-01']);
    const first = dateBlocks(groups)[0]!;
    expect([first.date, first.groups.length, first.wins, first.losses, first.quantity, first.realizedPnL]).toStrictEqual(['2024-03-05', 2, 1, 1, 600, 60]);
    expect(groupWinRate(groups)).toBe('80.0% (4胜/1负)');
    expect(groupWinRate([])).toBe('--');
  });

  it('reads the chip, the spread and the completion', () => {
    expect(groupChip(group('x', { matchType: 'CROSS_DAY', sequenceType: 'SELL_THEN_BUY' })).text).toBe('跨日 · 先卖后买 · 倒T');
    expect(groupChip(group('x', { sequenceType: 'MIXED' }))).toStrictEqual({ text: '混合买卖', tone: 'grey' });
    // buy average (1000 + 2060) / 300 = 10.2; sell 10.5; spread 0.3 = 2.94 %.
    expect(spreadText(group('x', {}))).toStrictEqual({ text: '+¥0.300 (+2.94%)', tone: 'rise' });
    expect(spreadText(group('x', { sellLegs: [lot(3, 10, 300)] })).text).toBe('-¥0.200 (-1.96%)');
    expect(completionText(300, [leg(1, 'BUY', '2024-03-05')])).toBe('85.71%');
    expect(completionText(0, [])).toBe('0.00%');
  });

  it('gives the unmatched reasons in their order', () => {
    const buy = leg(1, 'BUY', '2024-03-05 09:31:00');
    const sameDaySell = leg(2, 'SELL', '2024-03-05 14:00:00');
    const ctxSell = [{ id: 7, txnDate: '2024-03-01', txnType: 'SELL', price: '1', quantity: 1, amount: '1', feeTotal: '0' }];
    expect(unmatchedReason(buy, [buy, sameDaySell], ctxSell)).toMatch(/^同一天虽有反向交易/);
    expect(unmatchedReason(buy, [buy], ctxSell)).toMatch(/^现有反向交易数量已被更早的交易/);
    expect(unmatchedReason(buy, [buy], [])).toBe('截至筛选结束日，还没有可与这笔买入对应的卖出。');
    expect(unmatchedReason(sameDaySell, [sameDaySell], [])).toBe('截至筛选结束日，还没有可与这笔卖出对应的买入。');
  });

  it('totals the records and compares the costs of a holding', () => {
    expect(rawTotals([
      { id: 1, txnDate: 'x', txnType: 'BUY', price: '10', quantity: 1000, amount: '10000', feeTotal: '5' },
      { id: 2, txnDate: 'x', txnType: 'SELL', price: '10.5', quantity: 500, amount: '5250', feeTotal: '7.6' },
      { id: 3, txnDate: 'x', txnType: 'DIVIDEND', price: '0', quantity: 0, amount: '30', feeTotal: '0' },
    ])).toStrictEqual({ buyQuantity: 1000, sellQuantity: 500, netInflow: -4750, fees: 12.6 });
    const d = { ...detail({}), summary: row(9, { realizedPnL: '120', basePositionQuantity: 1000 }), holdingView: { quantity: 1000, averageCost: '9.88', latestPrice: '10', marketValue: '10000', floatingProfit: '120' } };
    expect(costComparison(d)).toStrictEqual({ initial: '¥10.000', middle: '做T摊薄 -¥0.120 (-1.20%)', current: '¥9.880' });
    expect(costComparison({ ...d, holdingView: null })).toBeNull();
  });
});
