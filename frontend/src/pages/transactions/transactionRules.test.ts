// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Tag } from '../../components/tags/tagCommands';
import { mergeTagEntries, withoutTagFilter, withoutTags } from './tagMap';
import {
  buildFilterSchemas,
  buildRowViews,
  computeTotals,
  editTxnDate,
  entryInitialValues,
  exportRows,
  filterRows,
  updateInput,
  type Transaction,
} from './transactionRules';

function txn(over: Partial<Transaction>): Transaction {
  return {
    id: 1, platformId: 1, securityId: 11, txnDate: '2024-03-01 09:31:00', txnType: 'BUY', price: '10.00', quantity: 100, amount: '1005.00',
    feeTotal: '5.00', feeCommission: '5.00', feeTax: '0', tradeTax: '0', dividendWithholdingTax: '0', feeTransfer: '0', feeOther: '0', note: null, ...over,
  };
}

const platforms = [{ id: 1, name: '券商A', isDefault: true }, { id: 2, name: '券商B' }];
const securities = [
  { id: 11, code: '600519', name: '贵州茅台', secType: 'STOCK', pinyinAbbr: 'gzmt' },
  { id: 12, code: '000001', name: '平安银行', secType: 'STOCK' },
  { id: 13, code: '510300', name: '沪深300ETF', secType: 'FUND' },
];
// A sale with stamp tax 85.00 and dividend withholding 100.00: fee_tax holds both, fee_other the withholding alone.
const sale = txn({
  id: 3, txnType: 'SELL', txnDate: '2024-03-05T14:50:00', price: '170.00', quantity: 1000, amount: '169787.80',
  feeTotal: '212.20', feeCommission: '25.00', feeTax: '185.00', tradeTax: '85.00', dividendWithholdingTax: '100.00', feeTransfer: '2.20', feeOther: '100.00', note: '止盈',
});
const stockDividend = txn({ id: 4, txnType: 'DIVIDEND_STOCK', txnDate: '2024-04-01 00:00:00', price: '0', quantity: 50, amount: '0', feeTotal: '0', feeCommission: '0' });
const orphan = txn({ id: 5, platformId: 9, securityId: 99, txnDate: '2024-02-01 10:00:00', price: '9.50', amount: '955.00' });
const buy = txn({ id: 2, platformId: 2, securityId: 12, txnDate: '2024-03-04 10:00:00', price: '12.50', quantity: 200, amount: '2505.00' });
const ledger = [stockDividend, sale, buy, orphan];

describe('row views', () => {
  const [dividendRow, saleRow, buyRow, orphanRow] = buildRowViews(ledger, platforms, securities);

  it('splits a sale\'s fees and taxes without counting the withholding twice', () => {
    expect(saleRow).toMatchObject({
      amount: '170000.00', fees: '27.20', tradeTax: '85.00', dividendWithholdingTax: '100.00', taxes: '185.00',
      feeSum: '212.20', feeOther: '0.00', netAmount: '169787.80', date: '2024-03-05', platformName: '券商A', code: '600519', note: '止盈',
    });
  });

  it('shows a statement\'s other charges as "其他", apart from the withholding tax', () => {
    // Stamp tax 86.03, withholding 300.00 and other charges 0.50: the lines add up to the total.
    const imported = txn({
      id: 6, txnType: 'SELL', txnDate: '2024-03-06 14:00:00', price: '172.05', quantity: 1000, amount: '171656.75',
      feeTotal: '393.25', feeCommission: '5.00', feeTax: '386.03', tradeTax: '86.03', dividendWithholdingTax: '300.00',
      feeTransfer: '1.72', feeOther: '300.00', feeMisc: '0.5',
    });
    const [row] = buildRowViews([imported], platforms, securities);
    expect(row).toMatchObject({ feeOther: '0.50', tradeTax: '86.03', dividendWithholdingTax: '300.00', feeSum: '393.25' });
    const parts = [row!.feeCommission, row!.tradeTax, row!.dividendWithholdingTax, row!.feeTransfer, row!.feeOther];
    expect(parts.reduce((sum, p) => sum + Number(p), 0).toFixed(2)).toBe(row!.feeSum);
  });

  it('negates a buy\'s amount and shows a stock dividend at no gross value', () => {
    expect(buyRow).toMatchObject({ netAmount: '-2505.00', amount: '2500.00', feeSum: '5.00', taxes: '0.00' });
    expect(dividendRow).toMatchObject({ amount: '0.00', netAmount: '0.00', feeSum: '0.00', note: undefined });
  });

  it('names a missing account and security and still counts the row', () => {
    expect(orphanRow).toMatchObject({ platformName: '平台#9', code: '未知代码', name: '未知证券' });
    expect(computeTotals([saleRow!, buyRow!, orphanRow!])).toEqual({
      quantity: 1300, amount: '173450.00', feeSum: '222.20', feeCommission: '35.00', tradeTax: '85.00',
      dividendWithholdingTax: '100.00', feeTransfer: '2.20', feeOther: '0.00', netAmount: '166327.80',
    });
  });

  it('writes export rows with the export\'s type labels and an empty note for none', () => {
    expect(exportRows([saleRow!, dividendRow!])).toEqual([
      ['2024-03-05 14:50:00', '600519', '贵州茅台', '卖出', '170.00', '1000', '170000.00', '169787.80', '212.20', '25.00', '85.00', '100.00', '2.20', '0.00', '券商A', '止盈'],
      ['2024-04-01 00:00:00', '600519', '贵州茅台', '送股/转增', '0', '50', '0.00', '0.00', '0.00', '0.00', '0.00', '0.00', '0.00', '0.00', '券商A', ''],
    ]);
  });
});

describe('filter', () => {
  const rows = buildRowViews(ledger, platforms, securities);
  const bySecurity = new Map(securities.map((s) => [s.id, s]));
  const tag = (id: number): Tag => ({ id, name: `t${id}`, color: '#3b82f6', category: 'STRATEGY' });
  const tagMap = new Map<number, Tag[]>([[3, [tag(1)]], [2, [tag(2)]]]);
  const ids = (values: Record<string, unknown>) => filterRows(rows, values as never, tagMap, bySecurity).map((r) => r.id);

  it.each([
    [{}, [4, 3, 2, 5]],
    [{ platformId: [] }, [4, 3, 2, 5]],
    [{ platformId: ['2'] }, [2]],
    [{ platformId: 'ALL' }, [4, 3, 2, 5]],
    [{ platformId: '1' }, [4, 3]],
    [{ tradeType: ['SELL', 'DIVIDEND_STOCK'] }, [4, 3]],
    [{ securityId: '12' }, [2]],
    [{ securityId: '' }, [4, 3, 2, 5]],
    // A row whose security is unknown passes a security-type filter.
    [{ securityType: 'FUND' }, [5]],
    [{ dateRange: { startDate: '2024-03-04', endDate: '2024-03-05' } }, [3, 2]],
    [{ dateRange: { endDate: '2024-03-01' } }, [5]],
    [{ priceRange: { min: 9.5, max: 12.5 } }, [2, 5]],
    [{ tagId: ['1', '2'] }, [3, 2]],
    [{ tagId: '2' }, [2]],
    [{ platformId: ['1'], tradeType: ['BUY'] }, []],
  ])('%j', (values, expected) => {
    expect(ids(values)).toEqual(expected);
  });

  it('offers only traded securities, sorted by code, with pinyin keywords', () => {
    const [security, , , , secType] = buildFilterSchemas(ledger, platforms, securities, []);
    expect(security!.options).toEqual([
      { label: '平安银行', value: '12', subLabel: '000001', keywords: [] },
      { label: '贵州茅台', value: '11', subLabel: '600519', keywords: ['gzmt'] },
    ]);
    expect(secType!.options!.map((o) => o.value)).toEqual(['STOCK', 'FUND']);
  });
});

describe('entry values', () => {
  const [, saleRow] = buildRowViews(ledger, platforms, securities);

  it('starts a new trade on the default account, an edit on the row, a copy on today', () => {
    expect(entryInitialValues('create', null, platforms)).toEqual({ platformId: 1 });
    expect(entryInitialValues('edit', saleRow!, platforms)).toEqual({
      platformId: 1, securityId: 11, securityKeyword: '600519 贵州茅台', price: '170.00', txnDate: '2024-03-05', txnType: 'SELL', quantity: 1000, note: '止盈',
      // The sale's charges as stored, the earlier dividend's withheld tax among them: they add up to its 税费 212.20.
      storedFigures: { fees: '25.00', tradeTax: '85.00', transfer: '2.20', withheld: '100.00', net: '169787.80' },
    });
    const today = new Date(2026, 11, 16);
    expect(entryInitialValues('duplicate-sell', saleRow!, platforms, today)).toMatchObject({ txnDate: '2026-12-16', txnType: 'SELL', quantity: 0, note: '止盈' });
    expect(entryInitialValues('duplicate-buy', saleRow!, platforms, today)).toMatchObject({ txnType: 'BUY', note: undefined });
  });

  it.each([
    ['2024-03-05', '2024-03-05T14:50:00', '2024-03-05 14:50:00'],
    ['2024-03-06', '2024-03-05 09:31:07', '2024-03-06 09:31:07'],
    ['2024-03-06', '2024-03-05T09:31', '2024-03-06 09:31:00'],
    ['2024-03-06', '2024-03-05', '2024-03-06 00:00:00'],
  ])('an edit on %s of a trade stored at %s keeps its time: %s', (chosen, stored, sent) => {
    expect(editTxnDate(chosen, stored)).toBe(sent);
  });

  it('sends the id with the edited values', () => {
    const record = { platformId: 1, securityId: 11, txnDate: '2024-03-05', txnType: 'SELL' as const, price: '170.00', quantity: 1000, note: '改' };
    expect(updateInput(record, saleRow!)).toEqual({ ...record, id: 3, txnDate: '2024-03-05 14:50:00' });
  });
});

describe('tag map', () => {
  const t = (id: number): Tag => ({ id, name: `t${id}`, color: '#10b981' });

  it('gives each asked id its reply entry or no tags, and keeps the others', () => {
    const map = new Map([[1, [t(1)]], [2, [t(2)]], [3, [t(3)]]]);
    const next = mergeTagEntries(map, [1, 2], [{ transactionId: 2, tags: [t(4)] }]);
    expect([...next]).toEqual([[1, []], [2, [t(4)]], [3, [t(3)]]]);
  });

  it('drops deleted tags from every row and from the tag filter', () => {
    const next = withoutTags(new Map([[1, [t(1), t(2)]], [2, [t(3)]]]), [2]);
    expect([...next]).toEqual([[1, [t(1)]], [2, [t(3)]]]);
    expect(withoutTagFilter({ tagId: ['1', '2'], platformId: ['3'] }, [2])).toEqual({ tagId: ['1'], platformId: ['3'] });
    expect(withoutTagFilter({ tagId: ['2'] }, [2])).toEqual({});
  });
});
