import type { ExportColumnKind } from '../../components/tableExport';
import type { FilterSchema, FilterValues } from '../../components/filters/filterRules';
import type { Tag } from '../../components/tags/tagCommands';
import type { TransactionInitialValues } from '../../components/TransactionEntryForm';
import type { EntryPlatform, EntrySecurity, TransactionRecord, TxnType } from '../../components/transactionEntryRules';
import { localDateText, securityFilterOptions } from '../../components/filters/filterRules';
import { toNumber } from '../../lib/numbers';

/** A stored trade as get_transactions replies it (decimals as texts). */
export interface Transaction {
  id: number;
  platformId: number;
  securityId: number;
  txnDate: string;
  txnType: string;
  price: string;
  quantity: number;
  amount: string;
  feeTotal: string;
  feeCommission: string;
  feeTax: string;
  tradeTax?: string | null;
  dividendWithholdingTax?: string | null;
  feeTransfer: string;
  feeOther: string;
  /** A statement's other charges, kept apart from the withholding tax (absent on older back ends). */
  feeMisc?: string | null;
  note?: string | null;
}

export interface PagePlatform extends EntryPlatform {
  isDefault?: boolean;
}

/** One table row, built on the client; money figures are texts with two decimals. */
export interface TransactionRowView {
  id: number;
  platformId: number;
  securityId: number;
  platformName: string;
  code: string;
  name: string;
  tradeType: string;
  price: string;
  quantity: number;
  /** Gross value: price times quantity. */
  amount: string;
  /** Commission, transfer and other fees: the total without the taxes. */
  fees: string;
  feeCommission: string;
  feeTransfer: string;
  /** Fees that are neither commission, transfer fee nor withholding tax. */
  feeOther: string;
  tradeTax: string;
  dividendWithholdingTax: string;
  taxes: string;
  /** fees + taxes: the "税费合计" of the row. */
  feeSum: string;
  /** Cash change of the account: the stored amount, negated for a buy. */
  netAmount: string;
  tradeTime: string;
  /** The calendar day of tradeTime. */
  date: string;
  note?: string;
}

/**
 * A figure with two decimals, rounded half up as roundTo does. Written from whole cents:
 * a ledger of 20,000 rows makes a quarter of a million of these on every load.
 */
const fixed2 = (x: number) => {
  if (x === 0 || !Number.isFinite(x)) return '0.00';
  const c = Math.round((x + Number.EPSILON) * 100);
  const a = Math.abs(c);
  const fraction = a % 100;
  return `${c < 0 ? '-' : ''}${Math.trunc(a / 100)}.${fraction < 10 ? '0' : ''}${fraction}`;
};

/** The day of a stored date-time: the text before the first "T" and the first blank. */
export function datePart(tradeTime: string): string {
  return tradeTime.split('T')[0]!.split(' ')[0]!;
}

/** The time of day of a stored date-time ("HH:MM:SS"), or null when it has none. */
export function timePart(tradeTime: string): string | null {
  const match = /^\d{4}-\d{2}-\d{2}[T ](\d{2}:\d{2}(?::\d{2})?)/.exec(tradeTime.trim());
  if (!match) return null;
  return match[1]!.length === 5 ? `${match[1]}:00` : match[1]!;
}

export function buildRowView(
  t: Transaction,
  platforms: ReadonlyMap<number, PagePlatform>,
  securities: ReadonlyMap<number, EntrySecurity>,
): TransactionRowView {
  const platform = platforms.get(t.platformId);
  const security = securities.get(t.securityId);
  const tradeTax = toNumber(t.tradeTax);
  const withholding = toNumber(t.dividendWithholdingTax);
  const tradeTaxText = fixed2(tradeTax);
  const withholdingText = fixed2(withholding);
  const fees = toNumber(t.feeTotal) - toNumber(t.feeTax);
  const taxes = tradeTaxText === '0.00' && withholdingText === '0.00' ? 0 : tradeTax + withholding;
  const net = toNumber(t.amount);
  return {
    id: t.id,
    platformId: t.platformId,
    securityId: t.securityId,
    platformName: platform ? platform.name : `平台#${t.platformId}`,
    code: security ? security.code : '未知代码',
    name: security ? security.name : '未知证券',
    tradeType: t.txnType,
    price: t.price,
    quantity: t.quantity,
    amount: fixed2(toNumber(t.price) * toNumber(t.quantity)),
    fees: fixed2(fees),
    feeCommission: fixed2(toNumber(t.feeCommission)),
    feeTransfer: fixed2(toNumber(t.feeTransfer)),
    // A sale's feeOther is its dividend withholding tax, already counted among the taxes;
    // a statement's other charges come apart in feeMisc.
    feeOther: fixed2(Math.max(0, toNumber(t.feeOther) - withholding) + toNumber(t.feeMisc)),
    tradeTax: tradeTaxText,
    dividendWithholdingTax: withholdingText,
    taxes: fixed2(taxes),
    feeSum: fixed2(fees + taxes),
    netAmount: fixed2(t.txnType === 'BUY' ? -net : net),
    tradeTime: t.txnDate,
    date: datePart(t.txnDate),
    note: t.note ? t.note : undefined,
  };
}

export function buildRowViews(
  transactions: readonly Transaction[],
  platforms: readonly PagePlatform[],
  securities: readonly EntrySecurity[],
): TransactionRowView[] {
  const byPlatform = new Map(platforms.map((p) => [p.id, p]));
  const bySecurity = new Map(securities.map((s) => [s.id, s]));
  return transactions.map((t) => buildRowView(t, byPlatform, bySecurity));
}

export const TYPE_OPTIONS = [
  { label: '买入', value: 'BUY' },
  { label: '卖出', value: 'SELL' },
  { label: '分红(现金)', value: 'DIVIDEND' },
  { label: '分红(送股)', value: 'DIVIDEND_STOCK' },
];

export function typeLabel(type: string): string {
  return TYPE_OPTIONS.find((o) => o.value === type)?.label ?? type;
}

const EXPORT_TYPE_LABELS: Record<string, string> = { BUY: '买入', SELL: '卖出', DIVIDEND: '现金分红', DIVIDEND_STOCK: '送股/转增' };

/** The filters of the page, in display order. */
export function buildFilterSchemas(
  transactions: readonly Transaction[],
  platforms: readonly PagePlatform[],
  securities: readonly EntrySecurity[],
  tags: readonly Tag[],
): FilterSchema[] {
  const securityOptions = securityFilterOptions(securities, new Set(transactions.map((t) => t.securityId)));
  const secTypes = [...new Set(securities.map((s) => s.secType).filter((t): t is string => Boolean(t)))];
  return [
    { key: 'securityId', label: '标的证券', type: 'combobox', defaultVisible: true, placeholder: '搜索代码或名称...', options: securityOptions },
    { key: 'dateRange', label: '交易时间', type: 'date-range', defaultVisible: true },
    { key: 'platformId', label: '交易平台', type: 'multi-select', options: platforms.map((p) => ({ label: p.name, value: String(p.id) })) },
    { key: 'tradeType', label: '交易类型', type: 'multi-select', options: TYPE_OPTIONS },
    { key: 'securityType', label: '证券类型', type: 'select', options: secTypes.map((t) => ({ label: t, value: t })) },
    { key: 'priceRange', label: '成交价格', type: 'number-range', unit: '元', step: 0.01 },
    { key: 'tagId', label: '策略标签', type: 'multi-select', options: tags.map((t) => ({ label: t.name, value: String(t.id) })) },
  ];
}

function listOf(value: unknown): string[] | null {
  if (value === undefined || value === null) return null;
  return (Array.isArray(value) ? value : [value]).map(String);
}

/** A list (empty: no condition) or a single value other than "ALL" that must match. */
function listCondition(value: unknown): Set<string> | null {
  if (value === undefined || value === null || value === '' || value === 'ALL') return null;
  const list = listOf(value)!;
  return list.length === 0 ? null : new Set(list);
}

/** The rows that pass every set filter, in their order. */
export function filterRows(
  rows: readonly TransactionRowView[],
  values: FilterValues,
  tagMap: ReadonlyMap<number, readonly Tag[]>,
  securities: ReadonlyMap<number, EntrySecurity>,
): TransactionRowView[] {
  const tagIds = listCondition(values.tagId);
  const platformIds = listCondition(values.platformId);
  const types = listCondition(values.tradeType);
  const securityId = values.securityId === undefined || values.securityId === null || values.securityId === '' ? null : String(values.securityId);
  const secType = values.securityType === undefined || values.securityType === null || values.securityType === '' || values.securityType === 'ALL'
    ? null
    : String(values.securityType);
  const range = (values.dateRange ?? {}) as { startDate?: string; endDate?: string };
  const price = (values.priceRange ?? {}) as { min?: number; max?: number };
  if (!tagIds && !platformIds && !types && !securityId && !secType && !range.startDate && !range.endDate && price.min === undefined && price.max === undefined) {
    return rows as TransactionRowView[];
  }
  return rows.filter((r) => {
    if (tagIds && !(tagMap.get(r.id) ?? []).some((t) => tagIds.has(String(t.id)))) return false;
    if (platformIds && !platformIds.has(String(r.platformId))) return false;
    if (types && !types.has(r.tradeType)) return false;
    if (securityId !== null && String(r.securityId) !== securityId) return false;
    if (secType !== null) {
      const security = securities.get(r.securityId);
      if (security && security.secType !== secType) return false;
    }
    if (range.startDate && r.date < range.startDate) return false;
    if (range.endDate && r.date > range.endDate) return false;
    if (price.min !== undefined || price.max !== undefined) {
      const p = toNumber(r.price);
      if (price.min !== undefined && p < price.min) return false;
      if (price.max !== undefined && p > price.max) return false;
    }
    return true;
  });
}

export interface RowTotals {
  quantity: number;
  amount: string;
  feeSum: string;
  feeCommission: string;
  tradeTax: string;
  dividendWithholdingTax: string;
  feeTransfer: string;
  feeOther: string;
  netAmount: string;
}

/** The footer's sums over the shown rows; sums run in cents so that 20,000 rows add up exactly. */
export function computeTotals(rows: readonly TransactionRowView[]): RowTotals {
  const cents = { amount: 0, feeSum: 0, feeCommission: 0, tradeTax: 0, dividendWithholdingTax: 0, feeTransfer: 0, feeOther: 0, netAmount: 0 };
  let quantity = 0;
  const keys = Object.keys(cents) as (keyof typeof cents)[];
  for (const r of rows) {
    quantity += toNumber(r.quantity);
    for (const k of keys) cents[k] += Math.round(toNumber(r[k]) * 100);
  }
  const text = (c: number) => fixed2(c / 100);
  return {
    quantity,
    amount: text(cents.amount),
    feeSum: text(cents.feeSum),
    feeCommission: text(cents.feeCommission),
    tradeTax: text(cents.tradeTax),
    dividendWithholdingTax: text(cents.dividendWithholdingTax),
    feeTransfer: text(cents.feeTransfer),
    feeOther: text(cents.feeOther),
    netAmount: text(cents.netAmount),
  };
}

export const EXPORT_COLUMNS = [
  '交易时间', '标的代码', '标的名称', '交易类型', '成交价格', '成交数量', '发生金额', '实际收付金额',
  '手续费(总)', '佣金', '印花税', '红利代扣税', '过户费', '其他费用', '所属平台', '备注',
];
/** The price, the quantity, the amounts and the fees are figures; time, code, name, type, account and note text. */
export const EXPORT_COLUMN_KINDS: ExportColumnKind[] = [
  'TEXT', 'TEXT', 'TEXT', 'TEXT', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER',
  'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'TEXT', 'TEXT',
];

/** A stored date-time as an export writes it: "YYYY-MM-DD HH:MM:SS" (midnight for a day alone). */
export function exportTimeText(tradeTime: string): string {
  const day = datePart(tradeTime.trim());
  return /^\d{4}-\d{2}-\d{2}$/.test(day) ? `${day} ${timePart(tradeTime) ?? '00:00:00'}` : tradeTime;
}

export function exportRows(rows: readonly TransactionRowView[]): string[][] {
  return rows.map((r) => [
    exportTimeText(r.tradeTime), r.code, r.name, EXPORT_TYPE_LABELS[r.tradeType] ?? r.tradeType, r.price, String(r.quantity), r.amount, r.netAmount,
    r.feeSum, r.feeCommission, r.tradeTax, r.dividendWithholdingTax, r.feeTransfer, r.feeOther, r.platformName, r.note ?? '',
  ]);
}

export type EntryMode = 'create' | 'edit' | 'duplicate-buy' | 'duplicate-sell';

export const ENTRY_TITLES: Record<EntryMode, string> = {
  create: '添加交易记录',
  edit: '编辑交易记录',
  'duplicate-buy': '同标的买入',
  'duplicate-sell': '同标的卖出',
};

/** The entry form's starting values for a mode (a row for every mode but create). */
export function entryInitialValues(
  mode: EntryMode,
  row: TransactionRowView | null,
  platforms: readonly PagePlatform[],
  today: Date = new Date(),
): TransactionInitialValues {
  if (mode === 'create' || !row) {
    const preferred = platforms.find((p) => p.isDefault);
    return preferred ? { platformId: preferred.id } : {};
  }
  const common: TransactionInitialValues = {
    platformId: row.platformId,
    securityId: row.securityId,
    securityKeyword: `${row.code} ${row.name}`,
    price: toNumber(row.price) > 0 ? row.price : '',
  };
  if (mode === 'edit') {
    const storedFigures = {
      fees: fixed2(toNumber(row.feeCommission) + toNumber(row.feeOther)),
      tradeTax: row.tradeTax,
      transfer: row.feeTransfer,
      withheld: row.dividendWithholdingTax,
      net: row.netAmount,
    };
    return {
      ...common, txnDate: row.date, txnType: row.tradeType as TxnType, quantity: row.quantity, note: row.note, storedFigures,
      ...(row.tradeType === 'DIVIDEND' ? { amount: row.amount } : {}),
    };
  }
  const type: TxnType = mode === 'duplicate-buy' ? 'BUY' : 'SELL';
  return { ...common, txnDate: localDateText(today), txnType: type, quantity: 0, note: type === row.tradeType ? row.note : undefined };
}

/**
 * The date-time an edit stores: the day chosen in the form at the stored time of
 * day, in the form the back end reads ("YYYY-MM-DD HH:MM:SS"). A day alone would
 * store midnight and move the trade ahead of that day's earlier trades.
 */
export function editTxnDate(chosenDate: string, storedTradeTime: string): string {
  const day = datePart(chosenDate.trim());
  return `${day} ${timePart(storedTradeTime) ?? '00:00:00'}`;
}

/** What update_transaction receives for an edited row. */
export function updateInput(record: TransactionRecord, row: TransactionRowView) {
  return { ...record, id: row.id, txnDate: editTxnDate(record.txnDate, row.tradeTime) };
}
