// The accounts-and-funds page's rules that need no window: the flow filter and
// badges, the summary sums, the reconciliation difference and the values the
// editors send.
import { unreadableDateText } from '../../lib/dates';
import { formatCurrency, round2, toNumber } from '../../lib/numbers';

export type FlowType = 'DEPOSIT' | 'WITHDRAW' | 'INTEREST' | 'DIVIDEND' | 'TAX' | 'OTHER_INCOME' | 'OTHER_EXPENSE';

export interface Platform {
  id: number;
  name: string;
  commissionRateStock: string;
  commissionRateFund: string;
  taxRate: string;
  transferFeeRateSh: string;
  transferFeeRateSz: string;
  minFee: string;
  balance: string;
  enableMargin: boolean;
  marginRate: string;
  isDefault: boolean;
  updatedAt?: string | null;
  note?: string | null;
  [key: string]: unknown;
}

export interface PlatformFundFlow {
  id: number;
  platformId: number;
  flowType: FlowType | string;
  amount: string;
  occurredAt: string;
  createdAt?: string;
  note?: string | null;
}

export const FLOW_TYPES: readonly FlowType[] = ['DEPOSIT', 'WITHDRAW', 'INTEREST', 'DIVIDEND', 'TAX', 'OTHER_INCOME', 'OTHER_EXPENSE'];

export const FLOW_TYPE_LABELS: Record<FlowType, string> = {
  DEPOSIT: '入金',
  WITHDRAW: '出金',
  INTEREST: '利息',
  DIVIDEND: '红利',
  TAX: '税费',
  OTHER_INCOME: '其他收入',
  OTHER_EXPENSE: '其他支出',
};

const INFLOW_TYPES = new Set<string>(['DEPOSIT', 'INTEREST', 'DIVIDEND', 'OTHER_INCOME']);

export const isInflow = (type: string) => INFLOW_TYPES.has(type);

export const flowTypeLabel = (type: string) => FLOW_TYPE_LABELS[type as FlowType] ?? type;

/** The calendar date of an occurredAt text: before the first "T" and the first blank. */
export function flowDatePart(occurredAt: string | null | undefined): string {
  return String(occurredAt ?? '').split('T')[0]!.split(' ')[0]!;
}

/** "2025-03-01 09:30", as the table shows a flow's time. */
export function flowTimeText(occurredAt: string): string {
  return String(occurredAt ?? '').replace(/T/g, ' ').slice(0, 16);
}

export interface FlowFilter {
  dateRange?: { start?: string; end?: string };
  platformId?: string | number | null;
  flowType?: string | string[];
  amountRange?: { min?: number | null; max?: number | null };
}

/** A flow with the values its filter reads, taken from it once. */
export interface PreparedFlow {
  flow: PlatformFundFlow;
  date: string;
  amount: number;
  platformKey: string;
}

export const prepareFlows = (flows: readonly PlatformFundFlow[]): PreparedFlow[] =>
  flows.map((flow) => ({ flow, date: flowDatePart(flow.occurredAt), amount: toNumber(flow.amount), platformKey: String(flow.platformId) }));

/** The filter as one test per entry, its values read once. */
function flowRule(filter: FlowFilter): (entry: PreparedFlow) => boolean {
  const { start, end } = filter.dateRange ?? {};
  const platform = filter.platformId;
  const platformKey = platform !== undefined && platform !== null && platform !== '' ? String(platform) : null;
  const type = filter.flowType;
  const types = Array.isArray(type) ? (type.length > 0 ? new Set(type) : null) : type && type !== 'ALL' ? new Set([type]) : null;
  const { min, max } = filter.amountRange ?? {};
  const hasMin = min !== undefined && min !== null;
  const hasMax = max !== undefined && max !== null;
  return (e) => {
    if (start && e.date < start) return false;
    if (end && e.date > end) return false;
    if (platformKey !== null && platformKey !== e.platformKey) return false;
    if (types && !types.has(e.flow.flowType)) return false;
    if (hasMin && e.amount < min) return false;
    if (hasMax && e.amount > max) return false;
    return true;
  };
}

export function flowPasses(flow: PlatformFundFlow, filter: FlowFilter): boolean {
  return flowRule(filter)(prepareFlows([flow])[0]!);
}

/** The flows that pass, in the reply's order. */
export function filterPrepared(entries: readonly PreparedFlow[], filter: FlowFilter): PlatformFundFlow[] {
  const passes = flowRule(filter);
  const out: PlatformFundFlow[] = [];
  for (const e of entries) if (passes(e)) out.push(e.flow);
  return out;
}

export const filterFlows = (flows: readonly PlatformFundFlow[], filter: FlowFilter) => filterPrepared(prepareFlows(flows), filter);

export type BadgeTone = 'red' | 'green' | 'blue' | 'purple' | 'grey' | 'amber' | 'orange';

export function flowBadge(flow: PlatformFundFlow): { label: string; tone: BadgeTone } {
  const note = flow.note ?? '';
  if (note.includes('[对账平账]') || note.includes('[平账]')) {
    if (flow.flowType === 'OTHER_INCOME') return { label: '平账调增', tone: 'amber' };
    if (flow.flowType === 'OTHER_EXPENSE') return { label: '平账调减', tone: 'orange' };
  }
  switch (flow.flowType) {
    case 'DEPOSIT': return { label: '入金', tone: 'red' };
    case 'WITHDRAW': return { label: '出金', tone: 'green' };
    case 'INTEREST': return { label: '利息', tone: 'blue' };
    case 'DIVIDEND': return { label: '红利', tone: 'purple' };
    case 'TAX': return { label: '税费', tone: 'grey' };
    default: return { label: '其他', tone: 'amber' };
  }
}

/** Inflows added, outflows subtracted. */
export const netFlow = (flows: readonly PlatformFundFlow[]) =>
  round2(flows.reduce((sum, f) => sum + (isInflow(f.flowType) ? 1 : -1) * toNumber(f.amount), 0));

const sumOfType = (flows: readonly PlatformFundFlow[], types: readonly string[]) =>
  round2(flows.filter((f) => types.includes(f.flowType)).reduce((sum, f) => sum + toNumber(f.amount), 0));

export interface FundsSummary {
  totalCash: number;
  platformCount: number;
  depositSum: number;
  withdrawSum: number;
  netPrincipal: number;
  dividendAndInterest: number;
  filteredNet: number;
  filteredCount: number;
}

/** Cards 1 to 3 cover everything; card 4 only the flows that pass the filter. */
export function summarize(platforms: readonly Platform[], flows: readonly PlatformFundFlow[], filtered: readonly PlatformFundFlow[]): FundsSummary {
  return withFiltered(summarizeAll(platforms, flows), filtered);
}

/** Cards 1 to 3: the sums over every flow, read again only when the flows change, not at every filter keystroke. */
export function summarizeAll(platforms: readonly Platform[], flows: readonly PlatformFundFlow[]): FundsSummary {
  const depositSum = sumOfType(flows, ['DEPOSIT']);
  const withdrawSum = sumOfType(flows, ['WITHDRAW']);
  return {
    totalCash: round2(platforms.reduce((sum, p) => sum + toNumber(p.balance), 0)),
    platformCount: platforms.length,
    depositSum,
    withdrawSum,
    netPrincipal: round2(depositSum - withdrawSum),
    dividendAndInterest: sumOfType(flows, ['DIVIDEND', 'INTEREST']),
    filteredNet: 0,
    filteredCount: 0,
  };
}

/** Card 4 added to the sums over every flow. */
export const withFiltered = (all: FundsSummary, filtered: readonly PlatformFundFlow[]): FundsSummary => ({
  ...all,
  filteredNet: netFlow(filtered),
  filteredCount: filtered.length,
});

export const MASK = '****';

/** Money, masked in privacy mode; a "+" goes before positive values (and stays before the mask). */
export function signedMoneyText(value: number, privacy: boolean, alwaysPlus = false): string {
  const plus = alwaysPlus || value > 0 ? '+' : '';
  if (privacy) return `${plus}${MASK}`;
  return `${plus}${formatCurrency(value)}`;
}

export const moneyText = (value: unknown, privacy: boolean) => (privacy ? MASK : formatCurrency(value));

// Money written into a note ("账面 ¥81237.71", "实际 ¥1,234.50", "差额 -¥12.00"): a "¥"
// and the figure after it, with its sign.
const MONEY_IN_TEXT = /[-+−]?¥\s*[-+−]?\d[\d,]*(?:\.\d+)?/g;

/** A note as shown: in privacy mode every amount written in it is masked. */
export function noteText(note: string | null | undefined, privacy: boolean): string {
  const text = note ?? '';
  return privacy ? text.replace(MONEY_IN_TEXT, `¥${MASK}`) : text;
}

/** "+¥100.00" for an inflow, "-¥100.00" for an outflow, the sign kept before the mask. */
export function flowAmountText(flow: PlatformFundFlow, privacy: boolean): string {
  const sign = isInflow(flow.flowType) ? '+' : '-';
  return `${sign}${privacy ? MASK : formatCurrency(Math.abs(toNumber(flow.amount)))}`;
}

export function platformNameOf(platforms: readonly Platform[], id: number): string | undefined {
  return platforms.find((p) => p.id === id)?.name;
}

export const perTenThousandText = (rate: unknown) => `${(toNumber(rate) * 10_000).toFixed(1)}‱`;
export const perThousandText = (rate: unknown) => `${(toNumber(rate) * 1_000).toFixed(1)}‰`;

/** Today's local calendar date, YYYY-MM-DD. */
export function todayText(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// ---------------------------------------------------------------- platform editor

export interface PlatformForm {
  name: string;
  commissionRateStock: string;
  commissionRateFund: string;
  taxRate: string;
  transferFeeRateSh: string;
  transferFeeRateSz: string;
  minFee: string;
  enableMargin: boolean;
  marginRate: string;
  note: string;
}

export const RATE_KEYS = ['commissionRateStock', 'commissionRateFund', 'taxRate', 'transferFeeRateSh', 'transferFeeRateSz'] as const;
export type RateKey = (typeof RATE_KEYS)[number];

export function newPlatformForm(): PlatformForm {
  return {
    name: '',
    commissionRateStock: '0.00025',
    commissionRateFund: '0.00025',
    minFee: '5.0',
    taxRate: '0.0005',
    transferFeeRateSh: '0.00001',
    transferFeeRateSz: '0.00001',
    enableMargin: false,
    // A new platform has no margin rate: the field starts empty when the switch goes on.
    marginRate: '',
    note: '',
  };
}

export function platformForm(p: Platform): PlatformForm {
  const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));
  return {
    name: text(p.name),
    commissionRateStock: text(p.commissionRateStock),
    commissionRateFund: text(p.commissionRateFund),
    taxRate: text(p.taxRate),
    transferFeeRateSh: text(p.transferFeeRateSh),
    transferFeeRateSz: text(p.transferFeeRateSz),
    minFee: text(p.minFee),
    enableMargin: p.enableMargin === true,
    marginRate: text(p.marginRate),
    note: text(p.note),
  };
}

const DECIMAL = /^\d+(\.\d+)?$/;
export const isNonNegativeDecimal = (text: string) => DECIMAL.test(text.trim());

/** The refused fields of a platform, each with the sentence that says why. */
export type PlatformFieldErrors = Partial<Record<keyof PlatformForm, string>>;

const PLATFORM_FIELD_LABELS: Record<RateKey | 'minFee' | 'marginRate', string> = {
  commissionRateStock: '股票佣金率',
  commissionRateFund: '基金佣金率',
  taxRate: '印花税率',
  transferFeeRateSh: '沪市过户费率',
  transferFeeRateSz: '深市过户费率',
  minFee: '最低费用',
  marginRate: '融资利率',
};

export const DUPLICATE_PLATFORM_TEXT = '已存在同名券商账户';

const notADecimal = (label: string, text: string) =>
  text.trim() === '' ? `请填写${label}` : `${label}“${text.trim()}”无效：请填写 0 或以上的小数，如 0.0003`;

/**
 * The fields that cannot be sent, in the order of the form: a name, and one no other
 * account has (the accounts are told apart by name); rates and the minimum fee must be
 * decimals of 0 or more; a margin rate is needed while margin is on.
 */
export function platformFormErrors(
  form: PlatformForm,
  others: readonly { id: number; name: string }[] = [],
  editingId: number | null = null,
): PlatformFieldErrors {
  const errors: PlatformFieldErrors = {};
  const name = form.name.trim();
  if (name === '') errors.name = '请填写平台名称';
  else if (others.some((p) => p.id !== editingId && p.name.trim() === name)) errors.name = `${DUPLICATE_PLATFORM_TEXT}“${name}”，请换一个名称`;
  for (const key of [...RATE_KEYS, 'minFee'] as const) if (!isNonNegativeDecimal(form[key])) errors[key] = notADecimal(PLATFORM_FIELD_LABELS[key], form[key]);
  if (form.enableMargin && !isNonNegativeDecimal(form.marginRate)) errors.marginRate = notADecimal(PLATFORM_FIELD_LABELS.marginRate, form.marginRate);
  return errors;
}

/**
 * The command input of a save. An existing platform gets its id and only the
 * keys this form edits: balance, default flag and time stamp are the back end's
 * to keep, since cash moves through other pages while this one shows an older
 * balance. A new platform carries a margin rate only with margin on.
 */
export function platformInput(form: PlatformForm, editing: Platform | null): Record<string, unknown> {
  const input: Record<string, unknown> = { name: form.name.trim() };
  for (const key of [...RATE_KEYS, 'minFee'] as const) input[key] = form[key].trim();
  input.enableMargin = form.enableMargin;
  if (form.enableMargin || (editing && isNonNegativeDecimal(form.marginRate))) input.marginRate = form.marginRate.trim();
  input.note = form.note;
  return editing ? { id: editing.id, ...input } : input;
}

// ---------------------------------------------------------------- fund-flow editor

export interface FlowForm {
  platformId: string;
  flowType: FlowType;
  occurredAt: string;
  amount: string;
  note: string;
}

export type FlowInitial = Partial<PlatformFundFlow> & { platformId?: number };

export function flowForm(initial: FlowInitial | null, platforms: readonly Platform[], today: string): FlowForm {
  if (!initial) {
    return { platformId: platforms[0] ? String(platforms[0].id) : '', flowType: 'DEPOSIT', occurredAt: today, amount: '', note: '' };
  }
  return {
    platformId: initial.platformId === undefined || initial.platformId === null ? '' : String(initial.platformId),
    flowType: (initial.flowType as FlowType) ?? 'DEPOSIT',
    occurredAt: flowDatePart(String(initial.occurredAt ?? '').replace(/T/g, ' ')) || today,
    amount: initial.amount === undefined || initial.amount === null ? '' : String(initial.amount),
    note: initial.note ?? '',
  };
}

/** The refused fields of a flow, each with the sentence that says why. */
export type FlowFieldErrors = Partial<Record<keyof FlowForm, string>>;

const FLOW_REQUIRED: [keyof FlowForm, string][] = [
  ['platformId', '请选择关联平台'],
  ['flowType', '请选择交易类型'],
  ['occurredAt', '请填写发生日期'],
  ['amount', '请填写金额'],
];

/** `unreadableDate`: the date field's text while it is no calendar day (kept as typed). */
export function flowFormErrors(form: FlowForm, unreadableDate: string | null = null): FlowFieldErrors {
  const errors: FlowFieldErrors = {};
  for (const [key, sentence] of FLOW_REQUIRED) if (form[key].trim() === '') errors[key] = sentence;
  if (unreadableDate) errors.occurredAt = unreadableDateText('发生日期', unreadableDate);
  return errors;
}

/** The time of day of an occurredAt text ("14:35:10", with any fraction), or null for a date alone. */
export function flowTimePart(occurredAt: string | null | undefined): string | null {
  const match = /^\d{4}-\d{2}-\d{2}[T ](\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/.exec(String(occurredAt ?? ''));
  return match ? match[1]! : null;
}

/**
 * The command input of a save. An edit that keeps the date sends the stored
 * occurredAt back; one that changes only the date keeps the stored time of day
 * on the new date. Either way the flow's time survives the edit.
 */
export function flowInput(form: FlowForm, initial: FlowInitial | null): Record<string, unknown> {
  const storedAt = initial?.occurredAt;
  const editing = initial?.id !== undefined;
  let occurredAt: string = form.occurredAt;
  if (editing && storedAt) {
    const time = flowTimePart(storedAt);
    if (flowDatePart(storedAt) === form.occurredAt) occurredAt = storedAt;
    else if (time !== null) occurredAt = `${form.occurredAt}T${time}`;
  }
  const common = { flowType: form.flowType, amount: form.amount.trim(), occurredAt, note: form.note };
  if (editing) return { id: initial!.id, ...common };
  return { platformId: Number(form.platformId), ...common };
}

// ---------------------------------------------------------------- reconciliation

/** The typed actual cash as a number, or null when blank or unreadable. */
export function actualValue(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** actual - book to the cent; null without a readable actual value. */
export function reconcileDifference(bookBalance: number, actualText: string): number | null {
  const actual = actualValue(actualText);
  if (actual === null) return null;
  const d = round2(actual - bookBalance);
  return d === 0 ? 0 : d; // no -0
}

/** The wizard's own refusal of a submit, or null when it may go on. */
export function reconcileCheck(platformId: number | null, actualText: string): string | null {
  const actual = actualValue(actualText);
  if (platformId === null || actual === null) return '请输入有效的真实可用资金金额';
  if (actual < 0) return '实际可用资金不能为负数';
  return null;
}

export interface ReconcileOutcome {
  kind: 'equal' | 'over' | 'under';
  title: string;
  amount: string;
  text: string;
}

export function reconcileOutcome(difference: number): ReconcileOutcome {
  const money = formatCurrency(Math.abs(difference));
  if (difference === 0) {
    return {
      kind: 'equal',
      title: '账实完全一致',
      amount: formatCurrency(0),
      text: '当前系统记录的现金余额与券商 App 完全一致，无需进行任何平账操作。',
    };
  }
  if (difference > 0) {
    return {
      kind: 'over',
      title: `实有资金多于账面 (少计 ${money})`,
      amount: `+${money}`,
      text: '券商端资金多出上述金额，可能是因为少记了一笔利息收入、银证转入、分红到账或券商返费。一键平账将生成一笔【其他收入 (平账调增)】流水。',
    };
  }
  return {
    kind: 'under',
    title: `实有资金少于账面 (多计 ${money})`,
    amount: `-${money}`,
    text: '券商端资金少于账面金额，可能是遗漏了跨期税费扣除、银证转出或分红红利税扣减。一键平账将生成一笔【其他支出 (平账调减)】流水。',
  };
}
