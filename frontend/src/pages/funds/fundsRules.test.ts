// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  filterFlows, flowBadge, flowForm, flowInput, newPlatformForm, platformForm, platformFormErrors, platformInput,
  reconcileCheck, reconcileDifference, reconcileOutcome, signedMoneyText, summarize, flowAmountText,
  type Platform, type PlatformFundFlow,
} from './fundsRules';

const platform = (over: Partial<Platform> = {}): Platform => ({
  id: 1, name: '券商A', commissionRateStock: '0.0003', commissionRateFund: '0.0003', taxRate: '0.001', transferFeeRateSh: '0.00002',
  transferFeeRateSz: '0', minFee: '5', balance: '1000.5', enableMargin: false, marginRate: '0.0001', marginRatio: '0.5',
  isDefault: true, updatedAt: '2024-06-08 10:00:00', note: null, ...over,
});

let nextId = 1;
const flow = (flowType: string, amount: string, over: Partial<PlatformFundFlow> = {}): PlatformFundFlow => ({
  id: nextId++, platformId: 1, flowType, amount, occurredAt: '2025-03-01 09:30:00', createdAt: '2025-03-01 09:30:00', note: null, ...over,
});

describe('flow filter', () => {
  const flows = [
    flow('DEPOSIT', '1000', { occurredAt: '2025-01-01T08:00:00' }),
    flow('WITHDRAW', '200', { occurredAt: '2025-02-15 10:00:00', platformId: 2 }),
    flow('INTEREST', '3.5', { occurredAt: '2025-03-31' }),
  ];
  const ids = (f: Parameters<typeof filterFlows>[1]) => filterFlows(flows, f).map((x) => x.amount);

  it.each([
    [{}, ['1000', '200', '3.5']],
    [{ dateRange: { start: '2025-01-01', end: '2025-02-15' } }, ['1000', '200']], // bounds inclusive, time ignored
    [{ dateRange: { start: '2025-03-31' } }, ['3.5']],
    [{ platformId: '2' }, ['200']],
    [{ platformId: 2 }, ['200']],
    [{ platformId: '' }, ['1000', '200', '3.5']],
    [{ flowType: ['DEPOSIT', 'INTEREST'] }, ['1000', '3.5']],
    [{ flowType: [] }, ['1000', '200', '3.5']],
    [{ flowType: 'ALL' }, ['1000', '200', '3.5']],
    [{ flowType: 'WITHDRAW' }, ['200']],
    [{ amountRange: { min: 200, max: 1000 } }, ['1000', '200']],
    [{ amountRange: { min: null, max: 100 } }, ['3.5']],
  ])('%j passes %j', (f, expected) => {
    expect(ids(f)).toEqual(expected);
  });
});

describe('flow badges and amounts', () => {
  it.each([
    [flow('OTHER_EXPENSE', '5', { note: '[对账平账] 账面 ¥10 -> 实有 ¥5' }), '平账调减', 'orange'],
    [flow('OTHER_INCOME', '5', { note: '手工 [平账]' }), '平账调增', 'amber'],
    [flow('DEPOSIT', '5', { note: '[平账]' }), '入金', 'red'],
    [flow('WITHDRAW', '5'), '出金', 'green'],
    [flow('INTEREST', '5'), '利息', 'blue'],
    [flow('DIVIDEND', '5'), '红利', 'purple'],
    [flow('TAX', '5'), '税费', 'grey'],
    [flow('OTHER_INCOME', '5'), '其他', 'amber'],
    [flow('OTHER_EXPENSE', '5'), '其他', 'amber'],
  ])('%#: %s', (f, label, tone) => {
    expect(flowBadge(f)).toEqual({ label, tone });
  });

  it('signs inflows and outflows, the sign staying before the mask', () => {
    expect(flowAmountText(flow('DIVIDEND', '1234.5'), false)).toBe('+¥1,234.50');
    expect(flowAmountText(flow('TAX', '3'), false)).toBe('-¥3.00');
    expect(flowAmountText(flow('TAX', '3'), true)).toBe('-****');
  });
});

describe('summary cards', () => {
  const platforms = [platform(), platform({ id: 2, balance: '-0.5' })];
  const flows = [flow('DEPOSIT', '1000'), flow('DEPOSIT', '500.10'), flow('WITHDRAW', '300'), flow('DIVIDEND', '12.3'), flow('INTEREST', '0.7'), flow('TAX', '1')];

  it('sums everything for cards 1-3 and only the filtered flows for card 4', () => {
    const s = summarize(platforms, flows, flows.slice(2, 3));
    expect(s).toEqual({
      totalCash: 1000, platformCount: 2, depositSum: 1500.1, withdrawSum: 300, netPrincipal: 1200.1, dividendAndInterest: 13,
      filteredNet: -300, filteredCount: 1,
    });
    expect(summarize(platforms, flows, []).filteredNet).toBe(0);
  });

  it.each([
    [1200.1, false, false, '+¥1,200.10'],
    [1200.1, true, false, '+****'],
    [-300, false, false, '-¥300.00'],
    [-300, true, false, '****'],
    [0, false, false, '¥0.00'],
    [13, true, true, '+****'],
    [0, false, true, '+¥0.00'],
  ])('signedMoneyText(%j, privacy %j, always + %j) = %j', (value, privacy, plus, expected) => {
    expect(signedMoneyText(value, privacy, plus)).toBe(expected);
  });
});

describe('platform editor values', () => {
  it('a new platform carries no margin keys, balance or default flag', () => {
    const input = platformInput({ ...newPlatformForm(), name: ' 新券商 ' }, null);
    expect(input).toEqual({
      name: '新券商', commissionRateStock: '0.00025', commissionRateFund: '0.00025', taxRate: '0.0005', transferFeeRateSh: '0.00001',
      transferFeeRateSz: '0.00001', minFee: '5.0', enableMargin: false, note: '',
    });
    expect(platformInput({ ...newPlatformForm(), name: 'X', enableMargin: true, marginRate: '0.05' }, null).marginRate).toBe('0.05');
  });

  it('an existing platform sends its id and the edited keys, never balance, isDefault or updatedAt', () => {
    const p = platform({ note: '旧' });
    const input = platformInput({ ...platformForm(p), taxRate: '0.0005' }, p);
    expect(input).toEqual({
      id: 1, name: '券商A', commissionRateStock: '0.0003', commissionRateFund: '0.0003', taxRate: '0.0005', transferFeeRateSh: '0.00002',
      transferFeeRateSz: '0', minFee: '5', enableMargin: false, marginRate: '0.0001', note: '旧',
    });
  });

  it.each([
    [{ taxRate: 'abc' }, ['taxRate']],
    [{ commissionRateStock: '-0.1', transferFeeRateSz: '' }, ['commissionRateStock', 'transferFeeRateSz']],
    [{ minFee: '5,0' }, ['minFee']],
    [{ enableMargin: true, marginRate: '' }, ['marginRate']],
    [{ enableMargin: false, marginRate: '' }, []],
    [{ taxRate: ' 0.001 ', enableMargin: true, marginRate: '0' }, []],
  ])('%j marks %j', (edit, keys) => {
    expect(Object.keys(platformFormErrors({ ...newPlatformForm(), name: 'X', ...edit }))).toEqual(keys);
  });

  it('says in a sentence why each field is refused, and finds a name another account has', () => {
    const others = [{ id: 1, name: '券商A' }, { id: 2, name: '券商B' }];
    expect(platformFormErrors({ ...newPlatformForm(), name: ' 券商A ', taxRate: 'abc', commissionRateStock: '-0.1', minFee: '' }, others)).toEqual({
      name: '已存在同名券商账户“券商A”，请换一个名称',
      commissionRateStock: '股票佣金率“-0.1”无效：请填写 0 或以上的小数，如 0.0003',
      taxRate: '印花税率“abc”无效：请填写 0 或以上的小数，如 0.0003',
      minFee: '请填写最低费用',
    });
    expect(platformFormErrors({ ...newPlatformForm(), name: '' }, others)).toEqual({ name: '请填写平台名称' });
    // An account keeps its own name on an edit.
    expect(platformFormErrors({ ...newPlatformForm(), name: '券商A' }, others, 1)).toEqual({});
  });
});

describe('fund-flow editor values', () => {
  const p = [platform({ id: 7 }), platform({ id: 8 })];
  const stored = flow('DEPOSIT', '100', { id: 42, platformId: 8, occurredAt: '2025-03-01 09:30:15', note: 'n' });

  it('opens a new flow on the first platform and today', () => {
    expect(flowForm(null, p, '2026-12-15')).toEqual({ platformId: '7', flowType: 'DEPOSIT', occurredAt: '2026-12-15', amount: '', note: '' });
    expect(flowForm(stored, p, '2026-12-15').occurredAt).toBe('2025-03-01');
    expect(flowForm({ ...stored, occurredAt: '2025-03-01T09:30:15' }, p, 'x').occurredAt).toBe('2025-03-01');
  });

  it('an edit that keeps the date sends the stored time back; a new date replaces it', () => {
    const form = { ...flowForm(stored, p, '2026-12-15'), flowType: 'WITHDRAW' as const };
    expect(flowInput(form, stored)).toEqual({ id: 42, flowType: 'WITHDRAW', amount: '100', occurredAt: '2025-03-01 09:30:15', note: 'n' });
  });

  it.each([
    ['2025-03-01 09:30:15', '2025-03-02', '2025-03-02T09:30:15'],
    ['2026-11-20T14:35:10', '2026-11-21', '2026-11-21T14:35:10'],
    ['2026-11-20T14:35:10', '2026-11-20', '2026-11-20T14:35:10'],
    ['2025-03-01T23:59:59.500', '2025-02-28', '2025-02-28T23:59:59.500'],
    ['2025-03-01', '2025-03-05', '2025-03-05'],
  ])('an edit of %s to the date %s sends %s', (storedAt, date, sent) => {
    const edited = { ...stored, occurredAt: storedAt };
    expect(flowInput({ ...flowForm(edited, p, 'x'), occurredAt: date }, edited).occurredAt).toBe(sent);
  });

  it('a quick transfer preset is saved as a new flow of its platform', () => {
    const preset = { platformId: 8, flowType: 'DEPOSIT' as const, amount: '', occurredAt: '2026-12-15' };
    const form = { ...flowForm(preset, p, '2026-12-15'), amount: '500' };
    expect(flowInput(form, preset)).toEqual({ platformId: 8, flowType: 'DEPOSIT', amount: '500', occurredAt: '2026-12-15', note: '' });
  });
});

describe('reconciliation', () => {
  it.each([
    ['1000.5', 0],
    ['1000.501', 0], // 0.001 over the book is equal
    ['1000.499', 0],
    ['1100', 99.5],
    ['0', -1000.5],
    ['', null],
    ['abc', null],
  ])('actual %j against 1000.5 differs by %j', (actual, expected) => {
    expect(reconcileDifference(1000.5, actual)).toBe(expected);
  });

  it.each([
    [1, '-5', '实际可用资金不能为负数'],
    [1, '', '请输入有效的真实可用资金金额'],
    [null, '10', '请输入有效的真实可用资金金额'],
    [1, '0', null],
  ])('platform %j, actual %j: %j', (id, actual, expected) => {
    expect(reconcileCheck(id, actual)).toBe(expected);
  });

  it('names the difference with one currency sign', () => {
    expect(reconcileOutcome(0)).toMatchObject({ kind: 'equal', title: '账实完全一致', amount: '¥0.00' });
    expect(reconcileOutcome(99.5)).toMatchObject({ kind: 'over', title: '实有资金多于账面 (少计 ¥99.50)', amount: '+¥99.50' });
    expect(reconcileOutcome(-1000.5)).toMatchObject({ kind: 'under', title: '实有资金少于账面 (多计 ¥1,000.50)', amount: '-¥1,000.50' });
  });
});
