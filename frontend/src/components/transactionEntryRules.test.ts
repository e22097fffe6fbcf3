// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildTransactionRecord,
  cashWarning,
  cashWarningTail,
  dividendPerSharePrice,
  moveHighlight,
  netPreview,
  previewFees,
  rankSecurityMatches,
  resolveSecurityKeyword,
  type EntryPlatform,
  type EntrySecurity,
  type SubmitInput,
} from './transactionEntryRules';

const securities: EntrySecurity[] = [
  { id: 1, code: '600000', name: '浦发银行', pinyinAbbr: 'pfyh', pinyinFull: 'pu fa yin hang', market: 'SH', secType: 'STOCK' },
  { id: 2, code: '600036', name: '招商银行', pinyinAbbr: 'zsyh', pinyinFull: '', market: 'SH', secType: 'STOCK' },
  { id: 3, code: '510300', name: '沪深300ETF', pinyinAbbr: 'hs300etf', market: 'SH', secType: 'FUND' },
  { id: 4, code: '000001', name: '平安银行', pinyinAbbr: 'payh', market: 'SZ', secType: 'STOCK' },
  { id: 5, code: '830799', name: '艾融软件', pinyinAbbr: 'arrj', market: 'BJ', secType: 'STOCK' },
  { id: 6, code: '019547', name: '国债2401', pinyinAbbr: 'gz', market: 'SH', secType: 'BOND' },
];

const platform: EntryPlatform = {
  id: 9,
  name: '测试券商',
  balance: '1000',
  commissionRateStock: '0.0003',
  commissionRateFund: '0.0001',
  minFee: '5',
  taxRate: '0.0005',
  transferFeeRateSh: '0.00001',
  transferFeeRateSz: '0.00002',
};

describe('security search', () => {
  it.each([
    ['6000', null, true],
    ['600000', 1, false],
    ['zsyh', 2, false],
    ['pu-fa_yin hang', 1, false],
    ['浦发', 1, false],
    ['银行', null, true],
    ['  ', null, false],
    ['nothing', null, false],
  ])('%j resolves to %j (ambiguous %j)', (keyword, id, ambiguous) => {
    expect(resolveSecurityKeyword(securities, keyword)).toEqual({ securityId: id, ambiguous });
  });

  it('ranks exact code before prefix and prefix before substring, ties by code', () => {
    const ranked = rankSecurityMatches(securities, '600').map((m) => [m.security.code, m.score]);
    expect(ranked).toEqual([
      ['600000', 4],
      ['600036', 4],
    ]);
    const byName = rankSecurityMatches(securities, '银行').map((m) => m.security.code);
    expect(byName).toEqual(['000001', '600000', '600036']);
  });
});

describe('fee preview', () => {
  const stock = securities[0];
  it.each([
    ['SH stock sell', 'SELL', '10', '1000', stock, { fees: '5.00', taxes: '5.00', transferFees: '0.10' }],
    ['commission raised to minFee on a buy', 'BUY', '10', '100', stock, { fees: '5.00', taxes: '0.00', transferFees: '0.01' }],
    ['fund rate, no transfer fee', 'BUY', '100', '1000', securities[2], { fees: '10.00', taxes: '0.00', transferFees: '0.00' }],
    ['SZ rate', 'BUY', '100', '1000', securities[3], { fees: '30.00', taxes: '0.00', transferFees: '2.00' }],
    ['BJ takes the SH rate', 'BUY', '100', '1000', securities[4], { fees: '30.00', taxes: '0.00', transferFees: '1.00' }],
    ['bond pays no transfer fee', 'BUY', '100', '1000', securities[5], { fees: '30.00', taxes: '0.00', transferFees: '0.00' }],
  ] as const)('%s', (_label, type, price, qty, security, expected) => {
    expect(previewFees(type, price, qty, platform, security)).toMatchObject(expected);
  });

  it('keeps the fields without account, security or amount; zeroes them for dividends', () => {
    expect(previewFees('BUY', '10', '100', undefined, stock)).toBeNull();
    expect(previewFees('BUY', '', '100', platform, stock)).toBeNull();
    expect(previewFees('DIVIDEND_STOCK', '10', '100', platform, stock)).toEqual({ amount: 0, fees: '0.00', taxes: '0.00', transferFees: '0.00' });
  });

  it('nets by direction, zero for a stock dividend', () => {
    expect(netPreview('BUY', 1000, '5', '0', '0.1')).toBeCloseTo(-1005.1);
    expect(netPreview('SELL', 1000, '5', '0.5', '0.1')).toBeCloseTo(994.4);
    expect(netPreview('DIVIDEND_STOCK', 1000, '5', '0', '0')).toBe(0);
  });
});

describe('cash dividend price', () => {
  it.each([
    ['100.00', '300', '0.33333'],
    ['100', '400', '0.2500'],
    ['12.34', '1000', '0.01234'],
    ['0.01', '3', '0.0033'],
    ['0', '300', null],
    ['100', '0', null],
    ['abc', '100', null],
  ])('%s over %s shares', (amount, qty, expected) => {
    const price = dividendPerSharePrice(amount, qty);
    expect(price).toBe(expected);
    if (price !== null) expect(Math.round(Number(price) * Number(qty) * 100) / 100).toBe(Number(amount));
  });
});

describe('submit checks', () => {
  const base: SubmitInput = {
    platformId: '9',
    securityId: '',
    securityKeyword: '600000',
    txnDate: '2026-03-02',
    txnType: 'BUY',
    price: '45.81',
    quantity: '100',
    note: '  ',
    dividendAmount: '0',
  };
  it.each([
    [{ platformId: '' }, '请选择交易平台'],
    [{ securityKeyword: '6000' }, '匹配到多只证券，请输入更完整的代码/名称/拼音后再提交'],
    [{ securityKeyword: 'zzz' }, '请选择有效证券代码、名称或拼音'],
    [{ quantity: '0' }, '成交数量必须大于 0'],
    [{ txnType: 'DIVIDEND', dividendAmount: '0' }, '现金分红金额必须大于 0'],
    [{ txnType: 'DIVIDEND', dividendAmount: '' }, '现金分红金额必须大于 0'],
    // An empty price would be booked at a reference price the form never showed.
    [{ price: '' }, '请填写成交价格'],
    [{ txnType: 'SELL', price: '0' }, '成交价格必须大于 0'],
    // A mistyped day is named as typed, not replaced by another day.
    [{ unreadableDate: '2026-02-30' }, '交易日期“2026-02-30”不是有效的日期，请按 YYYY-MM-DD 填写'],
    [{ txnDate: '' }, '请填写交易日期'],
  ] as const)('%j is refused', (change, message) => {
    expect(buildTransactionRecord({ ...base, ...change } as SubmitInput, securities)).toEqual({ ok: false, message });
  });

  it('hands the typed price over with four places and leaves out a blank note', () => {
    expect(buildTransactionRecord(base, securities)).toEqual({
      ok: true,
      record: { platformId: 9, securityId: 1, txnDate: '2026-03-02', txnType: 'BUY', price: '45.8100', quantity: 100 },
    });
  });

  it('books a cash dividend with the exact per-share price and a stock dividend at 0', () => {
    const div = buildTransactionRecord({ ...base, txnType: 'DIVIDEND', quantity: '300', dividendAmount: '100.00', note: ' 年度 ' }, securities);
    expect(div).toMatchObject({ ok: true, record: { price: '0.33333', quantity: 300, note: '年度' } });
    const stock = buildTransactionRecord({ ...base, txnType: 'DIVIDEND_STOCK', price: '12' }, securities);
    expect(stock).toMatchObject({ ok: true, record: { price: '0.0000' } });
  });
});

describe('cash warning', () => {
  it('warns a buy above the balance, with the margin or negative-balance tail', () => {
    const w = cashWarning('BUY', platform, -1500.5);
    expect(w).toEqual({ balance: 1000, need: 1500.5, shortfall: 500.5, margin: false });
    expect(cashWarningTail(w!)).toBe(' 记录创建后平台余额将为负数（-¥500.50），如非两融建议后续在【资金管理】中补齐入金。');
    expect(cashWarningTail({ ...w!, margin: true })).toBe(' 该平台已开启融资，差额部分将产生融资负债。');
    expect(cashWarning('BUY', platform, -999)).toBeNull();
    expect(cashWarning('SELL', platform, 5000)).toBeNull();
  });
});

describe('suggestion highlight', () => {
  it.each([
    [-1, 3, 'ArrowDown', 0],
    [2, 3, 'ArrowDown', 0],
    [-1, 3, 'ArrowUp', 2],
    [0, 3, 'ArrowUp', 2],
    [1, 3, 'ArrowUp', 0],
    [0, 0, 'ArrowDown', -1],
  ] as const)('from %i of %i on %s', (current, count, key, expected) => {
    expect(moveHighlight(current, count, key)).toBe(expected);
  });
});
