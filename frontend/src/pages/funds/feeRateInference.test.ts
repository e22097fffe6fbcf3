// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  cellNumber, extractStatementDate, FEE_RATE_EXAMPLES, formatRate, inferFeeRates, isFundSample, normalizeHeaderLabel,
  parseStatementTable, sampleCountText, snapFeeRate,
} from './feeRateInference';

const example = (label: string) => FEE_RATE_EXAMPLES.find((e) => e.label === label)!.text;
const rows = (...lines: string[][]) => lines.map((l) => l.join('\t')).join('\n');
const HEADER = ['证券代码', '证券名称', '委托类别', '成交金额', '佣金', '成交日期'];
// Rows are written date first, as the cases read best; the table has it last.
const row = (date: string, ...cells: string[]) => [...cells, date];

describe('building blocks', () => {
  it.each([
    ['成交金额（元）', '成交金额'],
    ['成交金额(元)', '成交金额'],
    ['【佣金】 *', ''],
    ['过户费[沪]:', '过户费'],
    [' Code ：', 'code'],
  ])('normalizeHeaderLabel(%j) = %j', (label, expected) => {
    expect(normalizeHeaderLabel(label)).toBe(expected);
  });

  it.each([
    ['¥1,2', 1],
    [' ￥-3.5元 ', -3.5],
    ['1e-3x', 0.001],
    ['.5', 0.5],
    ['abc', undefined],
    ['', undefined],
  ])('cellNumber(%j) = %j', (cell, expected) => {
    expect(cellNumber(cell)).toBe(expected);
  });

  it.each([
    ['成交 2024/1/5 10:00', '2024-01-05'],
    ['2024年3月9日', '2024-03-09'],
    ['2024.12.31', '2024-12-31'],
    ['日期 20250105 买入', '2025-01-05'],
    ['编号 120250105', undefined],
    ['2024-13-40', '2024-13-40'], // not checked against the calendar
    ['无日期', undefined],
  ])('extractStatementDate(%j) = %j', (text, expected) => {
    expect(extractStatementDate(text)).toBe(expected);
  });

  it.each([
    [{ stockCode: '510300' }, true],
    [{ stockCode: '159915' }, true],
    [{ stockCode: '600519', stockName: '某某LOF' }, true],
    [{ stockName: '华夏基金' }, true],
    [{ stockCode: '000063', stockName: '中兴通讯' }, false],
    [{}, false],
  ])('isFundSample(%j) = %j', (sample, expected) => {
    expect(isFundSample(sample)).toBe(expected);
  });

  it.each([
    [0.00025, 6, '0.00025'],
    [0.000204, 6, '0.000204'],
    [0.0000004, 6, '0'],
    [0.00000149, 6, '0.000001'],
    [0.00051234, 5, '0.00051'],
    [0, 6, '0'],
  ])('formatRate(%j, %j) = %j', (rate, digits, expected) => {
    expect(formatRate(rate, digits)).toBe(expected);
  });

  it.each([
    [0.000131, 0.00013], // the first list entry within 3.5 %, not 0.000135
    [0.000204, 0.0002],
    [0.0001, 0.0001],
    [0.00042, 0.00042],
    [0.0000171234, 0.00002],
    [0.0000151, 0.00002],
  ])('snapFeeRate(%j) = %j', (rate, expected) => {
    expect(snapFeeRate(rate)).toBe(expected);
  });
});

describe('inferFeeRates on the panel examples', () => {
  it('aggregates the four-row mixed statement', () => {
    const r = inferFeeRates(example('多笔混合交割单 (大额+卖出+ETF+小额)'))!;
    expect(r).toMatchObject({
      parseFormat: 'table',
      analyzedCount: 4,
      detectedType: 'mixed',
      commissionRateStock: '0.0002',
      commissionRateFund: '0.0001',
      taxRate: '0.0005',
      transferFeeRateSh: '0.00001',
      transferFeeRateSz: '0.00001',
      minFee: '5.0',
      isLikelyMinFeeCapped: false,
      summaryStats: { totalRows: 4, stockCount: 3, fundCount: 1, buyCount: 3, sellCount: 1, hasLargeOrder: true, hasSellOrder: true, hasFundOrder: true },
    });
    expect(r.warningMessage).toBeUndefined();
    expect(r.stockCode).toBeUndefined();
    expect(r.amount).toBeCloseTo(298550, 6);
    expect(r.commission).toBeCloseTo(57.31, 6);
    expect(r.regulatoryFees).toBeCloseTo(14.23, 6);
    expect(sampleCountText(r.summaryStats)).toBe('3笔股票 1笔ETF (1笔卖出)');
  });

  it('reads the single PC row as a trade at the 5-yuan minimum', () => {
    const r = inferFeeRates(example('单笔PC表格 (带经手费/证管费)'))!;
    expect(r).toMatchObject({
      parseFormat: 'table',
      analyzedCount: 1,
      detectedType: 'stock',
      stockCode: '000063',
      stockName: '中兴通讯',
      tradeSide: '买入',
      amount: 3550,
      commission: 4.81,
      commissionRateStock: '0.00025',
      minFee: '5.0',
      isLikelyMinFeeCapped: true,
      warningMessage: '本笔成交金额较小(¥3550.00)且佣金恰好为 5.00 元，可能触发了单笔最低 5 元起征点。',
    });
    expect(r.regulatoryFees).toBeCloseTo(0.19, 9);
  });

  it.each([
    ['单笔股票大额万1.5', { parseFormat: 'inline', stockCode: '600519', amount: 160000, commissionRateStock: '0.00015', commissionRateFund: '0.00015', taxRate: '0.0005', transferFeeRateSh: '0.00001', minFee: '5.0', isLikelyMinFeeCapped: false }],
    ['手机App垂直流水', { parseFormat: 'vertical', amount: 50000, commission: 7.5, tax: 25, commissionRateStock: '0.00015', taxRate: '0.0005', transferFeeRateSh: '0.00001', transferFeeRateSz: '0.00001' }],
    ['小额触发5元起征点', { parseFormat: 'inline', stockCode: '000001', amount: 2500, commissionRateStock: '0.00025', minFee: '5.0', isLikelyMinFeeCapped: true }],
  ])('%s', (label, expected) => {
    expect(inferFeeRates(example(label))).toMatchObject(expected);
  });
});

describe('inferFeeRates edge cases', () => {
  it('a small fee on a large trade means no minimum commission', () => {
    expect(inferFeeRates('成交金额: 30000 佣金: 3.00')).toMatchObject({ commissionRateStock: '0.0001', minFee: '0.0' });
  });

  it('several small trades at the minimum give the several-samples warning', () => {
    const text = rows(HEADER, row('', '000001', '平安银行', '买入', '2500', '5'), row('', '000002', '万科A', '买入', '3000', '5.00'));
    expect(inferFeeRates(text)).toMatchObject({
      isLikelyMinFeeCapped: true,
      commissionRateStock: '0.00025',
      warningMessage: '所提供的样本中未发现大于2万元的大额股票成交，佣金均处于 5 元起征点附近。',
    });
  });

  it('a rate change between dated samples warns and takes the newest rate', () => {
    const text = rows(
      HEADER,
      row('2024-01-05', '600519', '贵州茅台', '买入', '100000', '25'),
      row('2025-01-05', '600519', '贵州茅台', '买入', '100000', '10'),
    );
    const r = inferFeeRates(text)!;
    expect(r.commissionRateStock).toBe('0.0001');
    expect(r.warningMessage).toBe(
      '💡 检测到历史样本存在费率调整（早期 2024-01-05 费率约 2.5‱，近期 2025-01-05 费率约 1.0‱），系统已按最新日期推导当前生效费率。',
    );
  });

  it('the newest dated sample is the base even when an undated one is larger', () => {
    const text = rows(HEADER, row('', '600000', '浦发银行', '买入', '500000', '150'), row('2025-02-01', '600519', '贵州茅台', '买入', '100000', '10'));
    expect(inferFeeRates(text)!.commissionRateStock).toBe('0.0001');
  });

  it('funds only, no sell: no stamp tax', () => {
    const text = rows(HEADER, row('', '510300', '沪深300ETF', '买入', '35000', '3.5'), row('', '159915', '创业板ETF', '买入', '50000', '5.0'));
    expect(inferFeeRates(text)).toMatchObject({ detectedType: 'fund', taxRate: '0.0', commissionRateStock: '0.0001' });
  });

  it.each([
    ['0.001', 100, '0.001'],
    ['0.00075 (nearer 1‰ than 0.5‰)', 75, '0.001'],
    ['0.002', 200, '0.002'],
  ])('a sell with tax of rate %s gives %s', (_label, tax, expected) => {
    const text = rows([...HEADER, '印花税'], [...row('2025-03-03', '600000', '浦发银行', '卖出', '100000', '30'), String(tax)]);
    expect(inferFeeRates(text)!.taxRate).toBe(expected);
  });

  it('a header in full-width brackets is read as the amount column', () => {
    const text = rows(['证券代码', '成交金额（元）', '佣金（元）'], ['600519', '160000', '16']);
    expect(inferFeeRates(text)).toMatchObject({ parseFormat: 'table', amount: 160000, commissionRateStock: '0.0001' });
  });

  it('the amount comes from price and quantity, or from the settled amount', () => {
    expect(parseStatementTable(rows(['代码', '成交价格', '成交数量', '佣金'], ['600000', '10', '3000', '6']))![0]!.amount).toBe(30000);
    expect(parseStatementTable(rows(['代码', '发生金额', '佣金'], ['600000', '-30006', '6']))![0]!.amount).toBe(30006);
  });

  it('a header line alone falls back to the other parsers', () => {
    expect(parseStatementTable('证券代码\t成交金额\t佣金\n')).toBeNull();
    expect(inferFeeRates('证券代码 成交金额 佣金')).toBeNull();
    expect(inferFeeRates('成交金额 20000 佣金 4')).toMatchObject({ parseFormat: 'inline', commissionRateStock: '0.0002' });
  });

  it.each(['', '   ', '今天天气不错', '佣金: 5'])('yields no result for %j', (text) => {
    expect(inferFeeRates(text)).toBeNull();
  });

  it('a sample without commission keeps the start values', () => {
    expect(inferFeeRates('成交金额: 10000 过户费: 0.2')).toMatchObject({ commissionRateStock: '0.00025', minFee: '5.0', transferFeeRateSh: '0.00002' });
  });
});
