import { unreadableDateText } from '../lib/dates';
import { toNumber } from '../lib/numbers';

export type TxnType = 'BUY' | 'SELL' | 'DIVIDEND' | 'DIVIDEND_STOCK';

export interface EntryPlatform {
  id: number;
  name: string;
  balance?: string | null;
  enableMargin?: boolean;
  commissionRateStock?: string;
  commissionRateFund?: string;
  minFee?: string;
  taxRate?: string;
  transferFeeRateSh?: string;
  transferFeeRateSz?: string;
}

export interface EntrySecurity {
  id: number;
  code: string;
  name: string;
  pinyinAbbr?: string | null;
  pinyinFull?: string | null;
  market?: string | null;
  secType?: string | null;
}

export interface TransactionRecord {
  platformId: number;
  securityId: number;
  txnDate: string;
  txnType: TxnType;
  price: string;
  quantity: number;
  note?: string;
}

/** Trims, lower-cases and drops every run of blanks, "-" and "_". */
export function normalizeSearchText(text: string | null | undefined): string {
  return (text ?? '').trim().toLowerCase().replace(/[\s\-_]+/g, '');
}

export interface SecurityMatch {
  security: EntrySecurity;
  score: number;
}

interface SearchKeys {
  code: string;
  name: string;
  abbr: string;
  full: string;
  codeName: string;
  keys: string[];
}

// The normalised texts of a security, made once per security record: every keystroke
// scores the whole list, and the list is the same records until it is read again.
const searchKeyCache = new WeakMap<EntrySecurity, SearchKeys>();

function searchKeys(s: EntrySecurity): SearchKeys {
  const cached = searchKeyCache.get(s);
  if (cached) return cached;
  const code = normalizeSearchText(s.code);
  const name = normalizeSearchText(s.name);
  const abbr = normalizeSearchText(s.pinyinAbbr);
  const full = normalizeSearchText(s.pinyinFull);
  const codeName = normalizeSearchText(`${s.code} ${s.name}`);
  const rawFull = (s.pinyinFull ?? '').toLowerCase().replace(/[^a-z0-9]/g, '');
  const keys = [...new Set([code, name, abbr, full, codeName, rawFull].filter((k) => k !== ''))];
  const made = { code, name, abbr, full, codeName, keys };
  searchKeyCache.set(s, made);
  return made;
}

function scoreSecurity(s: EntrySecurity, n: string): number | null {
  const { code, name, abbr, full, codeName, keys } = searchKeys(s);
  if (code === n) return 0;
  if (name === n) return 1;
  if ((abbr !== '' && abbr === n) || (full !== '' && full === n)) return 2;
  if (codeName === n) return 3;
  if (keys.some((k) => k.startsWith(n))) return 4;
  if (keys.some((k) => k.includes(n))) return 5;
  return null;
}

const codeOrder = new Intl.Collator();

/** Every security matching the keyword, best first (ties by code). */
export function rankSecurityMatches(securities: readonly EntrySecurity[], keyword: string): SecurityMatch[] {
  const n = normalizeSearchText(keyword);
  if (n === '') return [];
  const matches: SecurityMatch[] = [];
  for (const security of securities) {
    const score = scoreSecurity(security, n);
    if (score !== null) matches.push({ security, score });
  }
  return matches.sort((a, b) => a.score - b.score || codeOrder.compare(a.security.code, b.security.code));
}

export interface KeywordResolution {
  securityId: number | null;
  ambiguous: boolean;
}

export function resolveSecurityKeyword(securities: readonly EntrySecurity[], keyword: string): KeywordResolution {
  const matches = rankSecurityMatches(securities, keyword);
  const first = matches[0];
  if (!first) return { securityId: null, ambiguous: false };
  const top = matches.filter((m) => m.score === first.score);
  return top.length === 1 ? { securityId: first.security.id, ambiguous: false } : { securityId: null, ambiguous: true };
}

export const AMBIGUOUS_TYPING_TEXT = '存在多个证券匹配该关键词，请输入更完整的代码/名称/拼音进行区分';

export interface FeePreview {
  amount: number;
  fees: string;
  taxes: string;
  transferFees: string;
}

/**
 * The fee preview for the current inputs, or null when the fee fields are to be
 * kept as they are (no account, no security or nothing traded).
 */
export function previewFees(
  txnType: TxnType,
  priceText: string,
  quantityText: string,
  platform: EntryPlatform | undefined,
  security: EntrySecurity | undefined,
): FeePreview | null {
  const amount = toNumber(priceText) * toNumber(quantityText);
  if (txnType === 'DIVIDEND' || txnType === 'DIVIDEND_STOCK') {
    return { amount: txnType === 'DIVIDEND_STOCK' ? 0 : amount, fees: '0.00', taxes: '0.00', transferFees: '0.00' };
  }
  if (!platform || !security || !(amount > 0)) return null;
  const isFund = security.secType === 'FUND';
  const rate = toNumber(isFund ? platform.commissionRateFund : platform.commissionRateStock);
  const commission = Math.max(amount * rate, toNumber(platform.minFee));
  const tax = txnType === 'BUY' ? 0 : amount * toNumber(platform.taxRate);
  let transfer = 0;
  if (security.secType === 'STOCK') {
    if (security.market === 'SH' || security.market === 'BJ') transfer = amount * toNumber(platform.transferFeeRateSh);
    else if (security.market === 'SZ') transfer = amount * toNumber(platform.transferFeeRateSz);
  }
  return { amount, fees: commission.toFixed(2), taxes: tax.toFixed(2), transferFees: transfer.toFixed(2) };
}

export function netPreview(txnType: TxnType, amount: number, fees: string, taxes: string, transfer: string): number {
  if (txnType === 'DIVIDEND_STOCK') return 0;
  const costs = toNumber(fees) + toNumber(taxes) + toNumber(transfer);
  return txnType === 'BUY' ? -(amount + costs) : amount - costs;
}

function decimalParts(text: string): { digits: bigint; places: number } | null {
  const m = /^\s*(\d*)(?:\.(\d*))?\s*$/.exec(text);
  if (!m || (m[1] === '' && (m[2] ?? '') === '')) return null;
  const frac = m[2] ?? '';
  return { digits: BigInt((m[1] || '0') + frac), places: frac.length };
}

function divRoundHalfUp(n: bigint, d: bigint): bigint {
  return (2n * n + d) / (2n * d);
}

function scaledText(value: bigint, places: number): string {
  const s = value.toString().padStart(places + 1, '0');
  return places === 0 ? s : `${s.slice(0, s.length - places)}.${s.slice(s.length - places)}`;
}

/**
 * The per-share price of a cash dividend: the fewest places from 4 up to 10 for
 * which price × quantity, rounded to the cent, gives the typed amount back.
 * With 4 places only, 100.00 over 300 shares would book 99.99.
 * Null when the amount or the quantity is not a positive number.
 */
export function dividendPerSharePrice(amountText: string, quantityText: string): string | null {
  const amount = decimalParts(amountText);
  const qty = decimalParts(quantityText);
  if (!amount || !qty || amount.digits <= 0n || qty.digits <= 0n) return null;
  const cents = divRoundHalfUp(amount.digits * 100n, 10n ** BigInt(amount.places));
  if (cents <= 0n) return null;
  let candidate = '';
  for (let p = 4; p <= 10; p += 1) {
    // price = cents / 100 / (qty.digits / 10^q), held as an integer of 10^-p
    const priceUnits = divRoundHalfUp(cents * 10n ** BigInt(p + qty.places), 100n * qty.digits);
    candidate = scaledText(priceUnits, p);
    const backCents = divRoundHalfUp(priceUnits * qty.digits * 100n, 10n ** BigInt(p + qty.places));
    if (backCents === cents) return candidate;
  }
  return candidate;
}

export interface SubmitInput {
  platformId: string;
  securityId: string;
  securityKeyword: string;
  txnDate: string;
  txnType: TxnType;
  price: string;
  quantity: string;
  note: string;
  /** The cash amount of a cash dividend. */
  dividendAmount: string;
  /** The date field's text while it is no calendar day (the field keeps it as typed). */
  unreadableDate?: string | null;
}

export type SubmitResult = { ok: true; record: TransactionRecord } | { ok: false; message: string };

/** The form's own checks in order, then the record handed to the caller. */
export function buildTransactionRecord(input: SubmitInput, securities: readonly EntrySecurity[]): SubmitResult {
  if (input.unreadableDate) return { ok: false, message: unreadableDateText('交易日期', input.unreadableDate) };
  if (input.txnDate.trim() === '') return { ok: false, message: '请填写交易日期' };
  const platformId = toNumber(input.platformId, Number.NaN);
  if (!(platformId > 0)) return { ok: false, message: '请选择交易平台' };
  const resolved = resolveSecurityKeyword(securities, input.securityKeyword);
  const chosen = toNumber(input.securityId, Number.NaN);
  const securityId = chosen > 0 ? chosen : (resolved.securityId ?? Number.NaN);
  if (resolved.ambiguous) return { ok: false, message: '匹配到多只证券，请输入更完整的代码/名称/拼音后再提交' };
  if (!(securityId > 0)) return { ok: false, message: '请选择有效证券代码、名称或拼音' };
  const quantity = toNumber(input.quantity, Number.NaN);
  if (!(quantity > 0)) return { ok: false, message: '成交数量必须大于 0' };
  let price: string;
  if (input.txnType === 'DIVIDEND') {
    // The service prices a trade of price 0 at the market, which would book a dividend nobody received.
    const perShare = toNumber(input.dividendAmount) > 0 ? dividendPerSharePrice(input.dividendAmount, input.quantity) : null;
    if (perShare === null) return { ok: false, message: '现金分红金额必须大于 0' };
    price = perShare;
  } else if (input.txnType === 'DIVIDEND_STOCK') {
    price = '0.0000';
  } else {
    // The service prices a trade of price 0 at its reference price, a figure this form
    // never showed: an empty price is refused rather than guessed.
    const typed = toNumber(input.price, Number.NaN);
    if (!(typed > 0)) return { ok: false, message: input.price.trim() === '' ? '请填写成交价格' : '成交价格必须大于 0' };
    price = typed.toFixed(4);
  }
  const record: TransactionRecord = { platformId, securityId, txnDate: input.txnDate, txnType: input.txnType, price, quantity };
  const note = input.note.trim();
  if (note !== '') record.note = note;
  return { ok: true, record };
}

export interface CashWarning {
  balance: number;
  need: number;
  shortfall: number;
  margin: boolean;
}

export function cashWarning(txnType: TxnType, platform: EntryPlatform | undefined, net: number): CashWarning | null {
  if (txnType !== 'BUY' || !platform) return null;
  const balance = toNumber(platform.balance);
  const need = Math.abs(net);
  if (!(need > 0) || !(need > balance)) return null;
  return { balance, need, shortfall: need - balance, margin: Boolean(platform.enableMargin) };
}

const groupFormat = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function groupedMoney(value: number): string {
  return groupFormat.format(value);
}

export function yuanText(value: number): string {
  return `¥${groupedMoney(value)}`;
}

/** The warning's last sentence; `money` writes an amount (the privacy mask hides it). */
export function cashWarningTail(w: CashWarning, money: (value: number) => string = yuanText): string {
  return w.margin
    ? ' 该平台已开启融资，差额部分将产生融资负债。'
    : ` 记录创建后平台余额将为负数（-${money(w.shortfall)}），如非两融建议后续在【资金管理】中补齐入金。`;
}

/** Today's local date as four-digit year, two-digit month and day. */
export function todayText(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The charges and cash change of a stored trade as the ledger holds them, texts with two places. */
export interface StoredFigures {
  /** Commission and other fees. */
  fees: string;
  tradeTax: string;
  transfer: string;
  /** The withheld tax on an earlier cash dividend, charged with the sale. */
  withheld: string;
  /** The account's cash change: negative for a buy. */
  net: string;
}

/** What the estimated charges depend on: while it is unchanged, an edit shows the stored ones. */
export function feeInputsKey(txnType: string, price: string, quantity: number | string, platformId: number | string, securityId: number | string): string {
  return [txnType, toNumber(price), toNumber(quantity), String(platformId), String(securityId)].join('|');
}

/** The trade an edit replaces, as stored: the holdings already include its effect. */
export interface StoredTrade {
  platformId: number | string;
  securityId: number | string;
  txnType: string;
  quantity: number | string;
}

/**
 * The quantity held of one account and security before the edited trade: a sale
 * being edited is counted back, a buy or stock dividend taken out again. Without
 * this a sale that closed its position could never be saved again.
 */
export function heldBeforeStoredTrade(
  held: number,
  platformId: string,
  securityId: string,
  stored: StoredTrade | undefined,
): number {
  if (!stored || String(stored.platformId) !== platformId || String(stored.securityId) !== securityId) return held;
  const qty = toNumber(stored.quantity);
  if (stored.txnType === 'SELL') return held + qty;
  if (stored.txnType === 'BUY' || stored.txnType === 'DIVIDEND_STOCK') return held - qty;
  return held;
}

/**
 * The cash amount a form opens with: a stored cash dividend's own amount (its
 * price is the amount spread over the shares and may not multiply back exactly).
 */
export function initialDividendAmount(txnType: TxnType | undefined, amount: string | undefined, price: string | undefined, quantity: number | string | undefined): string {
  if (txnType !== 'DIVIDEND') return '0';
  const stored = toNumber(amount);
  if (stored > 0) return stored.toFixed(2);
  const product = toNumber(price) * toNumber(quantity);
  return product > 0 ? product.toFixed(2) : '0';
}

/** Highlight after an arrow key, wrapping at both ends; -1 means none. */
export function moveHighlight(current: number, count: number, key: 'ArrowDown' | 'ArrowUp'): number {
  if (count <= 0) return -1;
  if (key === 'ArrowDown') return current < 0 || current >= count - 1 ? 0 : current + 1;
  return current <= 0 ? count - 1 : current - 1;
}
