import { useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { Search, X } from 'lucide-react';
import { DateInput } from './DateInput';
import { MODAL_FOOTER } from './Modal';
import { invokeCommand } from '../lib/command';
import { toNumber } from '../lib/numbers';
import { usePrivacy } from './privacy';
import {
  AMBIGUOUS_TYPING_TEXT,
  buildTransactionRecord,
  cashWarning,
  cashWarningTail,
  dividendPerSharePrice,
  feeInputsKey,
  heldBeforeStoredTrade,
  initialDividendAmount,
  moveHighlight,
  netPreview,
  previewFees,
  rankSecurityMatches,
  resolveSecurityKeyword,
  todayText,
  type EntryPlatform,
  type EntrySecurity,
  type StoredFigures,
  type StoredTrade,
  type TransactionRecord,
  type TxnType,
  yuanText,
} from './transactionEntryRules';

export interface TransactionInitialValues {
  platformId?: number | string;
  securityId?: number | string;
  securityKeyword?: string;
  txnDate?: string;
  txnType?: TxnType;
  price?: string;
  quantity?: number | string;
  /** The stored amount of a cash dividend being edited. */
  amount?: string;
  note?: string;
  /** The charges and the cash change of the trade being edited, as stored. */
  storedFigures?: StoredFigures;
}

export interface TransactionEntryFormProps {
  platforms: EntryPlatform[];
  securities: EntrySecurity[];
  loading?: boolean;
  initialValues?: TransactionInitialValues;
  submitLabel?: string;
  /** The trade an edit replaces; its effect is taken out of the held quantities. */
  storedTrade?: StoredTrade;
  onResolveReferencePrice?: (securityId: number) => Promise<string>;
  onSubmit: (record: TransactionRecord) => void;
  onCancel: () => void;
}

const SUGGESTION_LIMIT = 8;
const fieldClass =
  'w-full rounded-md border border-border bg-background px-3 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-primary/40 disabled:opacity-60';
const labelClass = 'mb-1 block text-xs font-medium text-muted-foreground';

interface HeldRow {
  platformId: number;
  securityId: number;
  quantity: number | string;
}

const OVERSELL_TEXT = '卖出数量超出当前持仓';
/** A newcomer has no account to trade on yet: where one is made. */
export const NO_ACCOUNT_TEXT = '还没有券商账户：请先在「账户资金 → 添加券商」中创建一个账户';

export function TransactionEntryForm({
  platforms,
  securities,
  loading = false,
  initialValues,
  submitLabel = '确认添加',
  storedTrade,
  onResolveReferencePrice,
  onSubmit,
  onCancel,
}: TransactionEntryFormProps) {
  const init = initialValues ?? {};
  const { isPrivacyMode, maskAmount } = usePrivacy();
  const money = (value: number) => (isPrivacyMode ? maskAmount(value) : yuanText(value));
  const [txnDate, setTxnDate] = useState(init.txnDate || todayText());
  const [platformId, setPlatformId] = useState(init.platformId ? String(init.platformId) : '');
  const [keyword, setKeyword] = useState(init.securityKeyword ?? '');
  const [securityId, setSecurityId] = useState(init.securityId ? String(init.securityId) : '');
  const [txnType, setTxnType] = useState<TxnType>(init.txnType ?? 'BUY');
  const [price, setPrice] = useState(init.price ?? '');
  const [quantity, setQuantity] = useState(toNumber(init.quantity) > 0 ? String(init.quantity) : '100');
  const stored = init.storedFigures;
  const [fees, setFees] = useState(stored?.fees ?? '0.00');
  const [taxes, setTaxes] = useState(stored?.tradeTax ?? '0.00');
  const [transfer, setTransfer] = useState(stored?.transfer ?? '0.00');
  // An edit shows the trade's stored charges (a sale after a cash dividend carries the
  // dividend's withheld tax, which no estimate knows) until a figure they depend on changes.
  const storedKey = useRef(stored ? feeInputsKey(init.txnType ?? 'BUY', init.price ?? '', init.quantity ?? '', init.platformId ?? '', init.securityId ?? '') : null);
  const [note, setNote] = useState(init.note ?? '');
  const [message, setMessage] = useState<string | null>(null);
  const [unreadableDate, setUnreadableDate] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [fetchingPrice, setFetchingPrice] = useState(false);
  const [dividendAmount, setDividendAmount] = useState(() =>
    initialDividendAmount(init.txnType, init.amount, init.price, init.quantity),
  );
  const [held, setHeld] = useState<Map<string, number> | null>(null);
  // A price the form was opened with (a quick trade's row price) is no more the user's
  // own than a fetched one: choosing another security replaces it too.
  const autoPrice = useRef(init.price ?? '');
  // The security that price belongs to: its own reference price never replaces it.
  const autoPriceSecurity = useRef(init.price ? String(init.securityId ?? '') : '');
  const priceRef = useRef(price);
  priceRef.current = price;
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const fetchToken = useRef(0);

  // With one account there is nothing to choose: it is taken, also when the list arrives after opening.
  useEffect(() => {
    const only = platforms.length === 1 ? platforms[0] : undefined;
    if (platformId === '' && only) setPlatformId(String(only.id));
  }, [platformId, platforms]);

  const platform = platforms.find((p) => String(p.id) === platformId);
  const security = securities.find((s) => String(s.id) === securityId);
  const suggestions = useMemo(
    () => rankSecurityMatches(securities, keyword).slice(0, SUGGESTION_LIMIT).map((m) => m.security),
    [securities, keyword],
  );
  const showList = listOpen && suggestions.length > 0;

  useEffect(() => {
    alive.current = true;
    invokeCommand<HeldRow[]>('get_holdings')
      .then((rows) => {
        if (!alive.current) return;
        const map = new Map<string, number>();
        for (const r of rows ?? []) map.set(`${r.platformId}:${r.securityId}`, toNumber(r.quantity));
        setHeld(map);
      })
      .catch(() => undefined);
    return () => {
      alive.current = false;
      if (blurTimer.current) clearTimeout(blurTimer.current);
    };
  }, []);

  // Reference price for the chosen security; a price the user typed is never replaced.
  useEffect(() => {
    const id = toNumber(securityId);
    fetchToken.current += 1;
    if (!(id > 0) || !onResolveReferencePrice || (txnType !== 'BUY' && txnType !== 'SELL')) {
      setFetchingPrice(false);
      return;
    }
    const token = fetchToken.current;
    const startPrice = priceRef.current;
    const replaceable = startPrice === '' || (startPrice === autoPrice.current && autoPriceSecurity.current !== String(id));
    setFetchingPrice(true);
    onResolveReferencePrice(id)
      .then((answer) => {
        if (!alive.current || token !== fetchToken.current) return;
        if (replaceable && priceRef.current === startPrice) {
          setPrice(answer);
          autoPrice.current = answer;
          autoPriceSecurity.current = String(id);
        }
      })
      .catch(() => {
        if (!alive.current || token !== fetchToken.current) return;
        setMessage((m) => m ?? '参考价获取失败，可手动输入成交价');
      })
      .finally(() => {
        if (alive.current && token === fetchToken.current) setFetchingPrice(false);
      });
  }, [securityId, txnType, onResolveReferencePrice]);

  // Cash dividend: propose the held quantity, and price the typed amount per share.
  const heldQty = heldBeforeStoredTrade(held?.get(`${platformId}:${securityId}`) ?? 0, platformId, securityId, storedTrade);
  useEffect(() => {
    // An edit opens with the stored quantity, which is never replaced by a proposal.
    if (storedTrade || txnType !== 'DIVIDEND' || !(heldQty > 0)) return;
    setQuantity((q) => (q === '' || toNumber(q) === 0 || q === '100' ? String(heldQty) : q));
  }, [txnType, heldQty, storedTrade]);
  useEffect(() => {
    if (txnType === 'DIVIDEND') {
      const perShare = dividendPerSharePrice(dividendAmount, quantity);
      if (perShare !== null) setPrice(toNumber(perShare).toFixed(4));
    }
    if (txnType === 'DIVIDEND_STOCK') setPrice('0');
  }, [txnType, dividendAmount, quantity]);

  const preview = previewFees(txnType, price, quantity, platform, security);
  const amount =
    txnType === 'DIVIDEND' ? toNumber(dividendAmount) : txnType === 'DIVIDEND_STOCK' ? 0 : toNumber(price) * toNumber(quantity);
  const storedShown =
    stored !== undefined &&
    storedKey.current === feeInputsKey(txnType, price, quantity, platformId, securityId) &&
    fees === stored.fees && taxes === stored.tradeTax && transfer === stored.transfer;
  useEffect(() => {
    if (!preview) return;
    if (storedKey.current !== null) {
      if (storedKey.current === feeInputsKey(txnType, price, quantity, platformId, securityId)) return;
      storedKey.current = null;
    }
    setFees(preview.fees);
    setTaxes(preview.taxes);
    setTransfer(preview.transferFees);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [txnType, price, quantity, platformId, securityId, platforms, securities]);
  const net = storedShown ? toNumber(stored.net) : netPreview(txnType, amount, fees, taxes, transfer);
  const withheld = storedShown && toNumber(stored.withheld) > 0 ? stored.withheld : null;
  const warning = cashWarning(txnType, platform, net);

  const changed = () => setMessage(null);

  const onKeywordChange = (text: string) => {
    changed();
    setKeyword(text);
    const resolved = resolveSecurityKeyword(securities, text);
    setSecurityId(resolved.securityId ? String(resolved.securityId) : '');
    if (text.trim() !== '' && resolved.ambiguous) setMessage(AMBIGUOUS_TYPING_TEXT);
    setListOpen(text.trim() !== '');
    setHighlight(-1);
  };

  const pick = (s: EntrySecurity) => {
    setKeyword(`${s.code} ${s.name}`);
    setSecurityId(String(s.id));
    setMessage(null);
    setListOpen(false);
    setHighlight(-1);
  };

  const onKeywordKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      if (listOpen) {
        // Only the list closes; the dialog with the typed trade stays.
        e.stopPropagation();
        e.preventDefault();
      }
      setListOpen(false);
      setHighlight(-1);
      return;
    }
    if (!showList) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => moveHighlight(h, suggestions.length, e.key as 'ArrowDown' | 'ArrowUp'));
    } else if (e.key === 'Enter') {
      const chosen = highlight >= 0 ? suggestions[highlight] : undefined;
      if (chosen) {
        e.preventDefault();
        pick(chosen);
      }
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (platforms.length === 0) {
      setMessage(NO_ACCOUNT_TEXT);
      return;
    }
    const result = buildTransactionRecord(
      { platformId, securityId, securityKeyword: keyword, txnDate, txnType, price, quantity, note, dividendAmount, unreadableDate },
      securities,
    );
    if (!result.ok) {
      setMessage(result.message);
      return;
    }
    // The holdings are known: an oversell is refused here rather than by the back end.
    if (txnType === 'SELL' && held !== null && toNumber(quantity) > heldQty) {
      setMessage(OVERSELL_TEXT);
      return;
    }
    onSubmit(result.record);
  };

  const isDividend = txnType === 'DIVIDEND';
  const isStock = txnType === 'DIVIDEND_STOCK';
  const hint = isStock
    ? '股票分红仅增加持仓数量，不产生现金流与税费。'
    : isDividend
      ? '现金分红支持直接输入成交金额，系统将按数量自动反算成交价格。'
      : '按买卖方向与预估费用计算，最终值以后端费率结算结果为准。';

  return (
    <form onSubmit={submit} noValidate autoComplete="off" className="space-y-4">
      <div className="grid grid-cols-2 gap-3">
        <div>
          <label className={labelClass} htmlFor="txn-date">交易日期</label>
          <DateInput id="txn-date" className={`${unreadableDate ? fieldClass.replace('border-border', '') : fieldClass} w-full`} value={txnDate} onChange={(v) => { changed(); setTxnDate(v); }} onUnreadableChange={setUnreadableDate} />
        </div>
        <div>
          <label className={labelClass} htmlFor="txn-platform">
            交易平台
            {platform && <span className="ml-2">可用: {money(toNumber(platform.balance))}</span>}
          </label>
          <select id="txn-platform" className={fieldClass} value={platformId} onChange={(e) => { changed(); setPlatformId(e.target.value); }}>
            <option value="">选择平台...</option>
            {platforms.map((p) => (
              <option key={p.id} value={String(p.id)}>{p.name}</option>
            ))}
          </select>
          {platforms.length === 0 && <p className="mt-1 text-xs text-amber-600" data-no-account="">{NO_ACCOUNT_TEXT}</p>}
        </div>
      </div>

      <div className="relative">
        <label className={labelClass} htmlFor="txn-security">证券搜索</label>
        <Search className="pointer-events-none absolute left-3 top-[2.15rem] h-4 w-4 text-muted-foreground" />
        <input
          id="txn-security"
          className={`${fieldClass} pl-9 pr-9`}
          placeholder="输入代码或名称 (也支持拼音搜索)"
          value={keyword}
          role="combobox"
          aria-expanded={showList}
          aria-controls="txn-security-list"
          onChange={(e) => onKeywordChange(e.target.value)}
          onKeyDown={onKeywordKeyDown}
          onFocus={() => {
            // Coming back before the blur's delayed close has run must not close the list under new typing.
            if (blurTimer.current) clearTimeout(blurTimer.current);
            if (keyword.trim() !== '') setListOpen(true);
          }}
          onBlur={() => {
            blurTimer.current = setTimeout(() => { setListOpen(false); setHighlight(-1); }, 120);
          }}
        />
        {keyword !== '' && (
          <button type="button" title="清空证券搜索" aria-label="清空证券搜索" className="absolute right-2 top-[1.95rem] p-1 text-muted-foreground" onClick={() => onKeywordChange('')}>
            <X className="h-4 w-4" />
          </button>
        )}
        {showList && (
          <ul id="txn-security-list" role="listbox" className="absolute z-10 mt-1 max-h-64 w-full overflow-auto rounded-md border border-border bg-card shadow-lg">
            {suggestions.map((s, i) => (
              <li
                key={s.id}
                role="option"
                aria-selected={i === highlight}
                className={`cursor-pointer px-3 py-1.5 text-sm ${i === highlight ? 'bg-muted' : ''}`}
                onMouseEnter={() => setHighlight(i)}
                onMouseDown={(e) => { e.preventDefault(); pick(s); }}
              >
                {s.code} {s.name}
              </li>
            ))}
          </ul>
        )}
      </div>

      <div className="grid grid-cols-2 gap-3">
        <div>
          <label className={labelClass} htmlFor="txn-type">交易类型</label>
          <select id="txn-type" className={fieldClass} value={txnType} onChange={(e) => { changed(); setTxnType(e.target.value as TxnType); }}>
            <option value="BUY">买入</option>
            <option value="SELL">卖出</option>
            <option value="DIVIDEND">现金分红</option>
            <option value="DIVIDEND_STOCK">股票分红(送股/转增)</option>
          </select>
        </div>
        {!isStock && (
          <div>
            <label className={labelClass} htmlFor="txn-price">成交价格{fetchingPrice ? '（获取中）' : ''}</label>
            <input
              id="txn-price"
              type="number"
              step="0.01"
              placeholder="0.00"
              className={fieldClass}
              value={price}
              disabled={isDividend}
              onChange={(e) => { changed(); autoPrice.current = ''; setPrice(e.target.value); }}
            />
          </div>
        )}
      </div>

      <div className="grid grid-cols-2 gap-3">
        <div>
          <label className={labelClass} htmlFor="txn-quantity">成交数量</label>
          <input id="txn-quantity" type="number" step="100" placeholder="100" className={fieldClass} value={quantity} onChange={(e) => { changed(); setQuantity(e.target.value); }} />
        </div>
        {!isStock && (
          <div>
            <label className={labelClass} htmlFor="txn-amount">{isDividend ? '成交金额' : '成交金额 (自动)'}</label>
            {isDividend ? (
              <input id="txn-amount" type="number" step="0.01" className={fieldClass} value={dividendAmount} onChange={(e) => { changed(); setDividendAmount(e.target.value); }} />
            ) : (
              <input id="txn-amount" readOnly className={fieldClass} value={amount.toFixed(2)} />
            )}
          </div>
        )}
      </div>

      {!isStock && (
        <div className="grid grid-cols-2 gap-3">
          <div>
            <label className={labelClass} htmlFor="txn-fees">手续费</label>
            <input id="txn-fees" type="number" step="0.01" className={fieldClass} value={fees} onChange={(e) => { changed(); setFees(e.target.value); }} />
          </div>
          <div>
            <label className={labelClass} htmlFor="txn-taxes">印花税</label>
            <input id="txn-taxes" type="number" step="0.01" className={fieldClass} value={taxes} onChange={(e) => { changed(); setTaxes(e.target.value); }} />
          </div>
          <div>
            <label className={labelClass} htmlFor="txn-transfer">过户费</label>
            <input id="txn-transfer" type="number" step="0.01" className={fieldClass} value={transfer} onChange={(e) => { changed(); setTransfer(e.target.value); }} />
          </div>
          {withheld !== null && (
            <div>
              <label className={labelClass} htmlFor="txn-withheld">红利代扣税 (已扣)</label>
              <input id="txn-withheld" readOnly className={fieldClass} value={withheld} />
            </div>
          )}
          <div>
            <label className={labelClass} htmlFor="txn-net">{storedShown ? '净额变动 (已记录)' : '净额变动 (自动)'}</label>
            <input id="txn-net" readOnly className={fieldClass} value={net.toFixed(2)} />
          </div>
        </div>
      )}

      <p className="text-xs text-muted-foreground">{hint}</p>

      <div>
        <label className={labelClass} htmlFor="txn-note">备注</label>
        <textarea id="txn-note" rows={2} placeholder="可选..." className={fieldClass} value={note} onChange={(e) => { changed(); setNote(e.target.value); }} />
      </div>

      {/* The cash warning stands with the buttons it is about, always in view. */}
      <div className={MODAL_FOOTER}>
        {warning && platform && (
          <div role="alert" className="mb-2 rounded-md border border-amber-400 bg-amber-50 p-3 text-xs text-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
            <div className="mb-1 font-semibold">平台可用余额不足提示</div>
            「{platform.name}」当前可用余额为 <b className="whitespace-nowrap">{money(warning.balance)}</b>，本次买入预计需支出 <b className="whitespace-nowrap">{money(warning.need)}</b>
            （差额 <span className="whitespace-nowrap">{money(warning.shortfall)}</span>）。{cashWarningTail(warning, money)}
          </div>
        )}
        <div className="flex items-center justify-end gap-2">
          <span className="mr-auto text-sm text-amber-600" role="status">{message ?? ''}</span>
          <button type="button" disabled={loading} onClick={onCancel} className="shrink-0 whitespace-nowrap rounded-md border border-border px-4 py-2 text-sm disabled:opacity-60">取消</button>
          <button type="submit" disabled={loading} className="shrink-0 whitespace-nowrap rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground disabled:opacity-60">
            {loading ? '提交中...' : submitLabel}
          </button>
        </div>
      </div>
    </form>
  );
}
