import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { ArrowDown, ArrowUp, MoreHorizontal, Minus, Plus, RefreshCw, TrendingDown, TrendingUp } from 'lucide-react';
import { useAuth } from '../../auth/AuthProvider';
import { ExportSuccessDialog } from '../../components/ExportSuccessDialog';
import { Modal } from '../../components/Modal';
import { useTableExport } from '../../components/tableExport';
import { OpenPositionReviewDrawer, type ReviewTarget } from '../../components/OpenPositionReviewDrawer';
import { usePrivacy } from '../../components/privacy';
import { useVirtualRows } from '../../components/virtualRows';
import { VirtualSpacerRow } from '../../components/VirtualSpacer';
import { TransactionEntryForm, type TransactionInitialValues } from '../../components/TransactionEntryForm';
import type { EntryPlatform, EntrySecurity, TransactionRecord } from '../../components/transactionEntryRules';
import { invokeCommand, isDesktopShell } from '../../lib/command';
import type { JumpPayload } from '../../lib/jump';
import { formatCurrency, signColorClass, toNumber } from '../../lib/numbers';
import { listenEvent, showAlert } from '../../lib/shell';
import { MarketIndexTicker } from '../../components/MarketIndexTicker';
import { useHoldingAlerts } from './useHoldingAlerts';
import { readStorage, STORAGE_KEYS, writeStorage } from '../../lib/storage';
import {
  aggregateBySecurity,
  allHistoryNote,
  cardFigures,
  EMPTY_SUMMARY,
  HOLDINGS_EXPORT_COLUMN_KINDS,
  HOLDINGS_EXPORT_SHEETS,
  holdingsExportColumns,
  holdingsExportRows,
  platformAssets,
  plus,
  readDilutedPreference,
  rowFigures,
  type HoldingRow,
  type HoldingsSummary,
  type SecurityRow,
} from './holdingsRules';

export interface HoldingsPageProps {
  onOpenTransactions?: (payload: JumpPayload) => void;
  onOpenClearance?: (payload: JumpPayload) => void;
}

type ViewMode = 'platform' | 'summary';
type Flash = 'rise' | 'fall';

interface PriceUpdate {
  items?: { securityId: number; code?: string; currentPrice: string | number; prevClose?: string | number }[];
}

const FLAT = 'text-finance-flat';
const FLASH_MS = 600;
const RELOAD_DEBOUNCE_MS = 500;
// Every row has this height (two lines of text, no wrapping), so the table is windowed.
const ROW_HEIGHT = 60;
const MENU_WIDTH = 176;
const MENU_HEIGHT = 190;

function SummaryCard({
  label,
  value,
  colorValue,
  trend,
  trendLabel = '较成本',
  subText,
  icon,
  panel,
  panelAlign = 'left',
  onPanelOpen,
}: {
  label: string;
  value: string;
  colorValue?: unknown;
  trend?: number;
  trendLabel?: string;
  subText?: string;
  icon?: ReactNode;
  panel?: ReactNode;
  /** The side the hover panel is anchored to: the last card's opens leftwards, inside the window. */
  panelAlign?: 'left' | 'right';
  onPanelOpen?: () => void;
}) {
  const [hover, setHover] = useState(false);
  return (
    <div
      className="relative min-w-0 rounded-lg border border-border bg-card p-4"
      onMouseEnter={() => {
        setHover(true);
        if (panel) onPanelOpen?.();
      }}
      onMouseLeave={() => setHover(false)}
    >
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>{label}</span>
        {icon}
      </div>
      <div className={`mt-1 truncate whitespace-nowrap font-mono text-[clamp(0.875rem,1.8vw,1.5rem)] ${colorValue !== undefined ? signColorClass(colorValue) : ''}`} title={value}>{value}</div>
      {trend !== undefined && (
        <div className={`mt-1 flex items-center gap-1 text-xs ${signColorClass(trend)}`}>
          {trend > 0 ? <ArrowUp className="h-3 w-3" /> : <ArrowDown className="h-3 w-3" />}
          <span>{Math.abs(trend).toFixed(2)}%</span>
          <span className="text-muted-foreground">{trendLabel}</span>
        </div>
      )}
      {subText && <div className="mt-1 truncate text-xs text-muted-foreground" title={subText}>{subText}</div>}
      {hover && panel && (
        <div className={`absolute ${panelAlign === 'right' ? 'right-0' : 'left-0'} top-full z-20 mt-1 max-h-[60vh] w-[min(26rem,calc(100vw-2.5rem))] overflow-y-auto rounded-md border border-border bg-card p-3 text-xs shadow-lg`}>{panel}</div>
      )}
    </div>
  );
}

function Segmented<T extends string>({
  value,
  onChange,
  options,
}: {
  value: T;
  onChange: (v: T) => void;
  options: { value: T; label: string; title?: string }[];
}) {
  return (
    <div className="inline-flex rounded-md border border-border text-xs">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={value === o.value}
          title={o.title}
          className={`px-2 py-1 ${value === o.value ? 'bg-muted' : ''}`}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function pct(n: number): string {
  return `${plus(n)}${n.toFixed(2)}%`;
}

export function HoldingsPage({ onOpenTransactions, onOpenClearance }: HoldingsPageProps) {
  const { isPrivacyMode } = usePrivacy();
  const { user } = useAuth();
  const { isExporting, exportSuccessPath, setExportSuccessPath, exportSlice } = useTableExport(user?.id);
  const money = useCallback((v: unknown) => (isPrivacyMode ? '****' : formatCurrency(v)), [isPrivacyMode]);
  const [rows, setRows] = useState<HoldingRow[]>([]);
  const [summary, setSummary] = useState<HoldingsSummary>(EMPTY_SUMMARY);
  const [platforms, setPlatforms] = useState<EntryPlatform[]>([]);
  const [securities, setSecurities] = useState<EntrySecurity[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<ViewMode>('platform');
  const [diluted, setDiluted] = useState(() => readDilutedPreference(readStorage(STORAGE_KEYS.holdingsShowDilutedCost)));
  const [flash, setFlash] = useState<Map<number, Flash>>(new Map());
  const [menu, setMenu] = useState<{ key: string; style: CSSProperties } | null>(null);
  const menuKey = menu?.key ?? null;
  const setMenuKey = useCallback((key: null) => setMenu(key), []);
  const [trade, setTrade] = useState<{ title: string; initial: TransactionInitialValues } | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [reviewTarget, setReviewTarget] = useState<ReviewTarget | null>(null);
  const flashTimers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refreshing = useRef(false);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const alertDialog = useHoldingAlerts(rows);
  // The securities list (thousands of rows) is read once per mount of the page, after
  // its first load and off the path to the first paint; the pages are remounted after a
  // securities-list update, which reads it again.
  const securitiesRead = useRef<Promise<void> | null>(null);
  const readSecurities = useCallback(() => {
    securitiesRead.current ??= invokeCommand<EntrySecurity[]>('get_securities').then(
      (sec) => setSecurities(sec ?? []),
      (e) => {
        securitiesRead.current = null;
        console.error('加载证券列表失败', e);
      },
    );
    return securitiesRead.current;
  }, []);
  const readPlatforms = useCallback(() => {
    invokeCommand<EntryPlatform[]>('get_platforms').then(
      (p) => setPlatforms(p ?? []),
      () => undefined,
    );
  }, []);

  // A price update changes holdings and summary only: a silent load reads just those two.
  // A full load (first show, after a trade) reads the accounts as well.
  const load = useCallback(async (silent: boolean) => {
    if (!silent) setLoading(true);
    setError(null);
    try {
      const [h, s, p] = await Promise.all([
        invokeCommand<HoldingRow[]>('get_holdings'),
        invokeCommand<HoldingsSummary>('get_holdings_summary'),
        silent ? Promise.resolve(null) : invokeCommand<EntryPlatform[]>('get_platforms'),
      ]);
      setRows(h ?? []);
      setSummary(s ?? EMPTY_SUMMARY);
      if (p !== null) setPlatforms(p ?? []);
    } catch (e) {
      setRows([]);
      setSummary(EMPTY_SUMMARY);
      setError((e instanceof Error && e.message) || '加载数据失败');
    } finally {
      if (!silent) setLoading(false);
    }
  }, []);

  useEffect(() => {
    let alive = true;
    void load(false).then(() => {
      setTimeout(() => {
        if (alive) void readSecurities();
      }, 0);
    });
    const timers = flashTimers.current;
    const fading = new Set<number>();
    let fadeFlush: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    if (isDesktopShell()) {
      void listenEvent<PriceUpdate>('price_update', (event) => {
        const items = event.payload?.items ?? [];
        const byId = new Map(items.map((i) => [i.securityId, toNumber(i.currentPrice)]));
        const changes: [number, Flash][] = [];
        for (const r of rowsRef.current) {
          const next = byId.get(r.securityId);
          if (next === undefined) continue;
          const before = toNumber(r.currentPrice);
          if (next !== before) changes.push([r.securityId, next > before ? 'rise' : 'fall']);
        }
        if (changes.length > 0) {
          setFlash((m) => new Map([...m, ...changes]));
          for (const [id] of changes) {
            const old = timers.get(id);
            if (old) clearTimeout(old);
            timers.set(
              id,
              setTimeout(() => {
                timers.delete(id);
                fading.add(id);
                // The timers of one update end together: their removals make one render,
                // not one render of the whole table per security.
                fadeFlush ??= setTimeout(() => {
                  fadeFlush = null;
                  const gone = [...fading];
                  fading.clear();
                  setFlash((m) => {
                    const copy = new Map(m);
                    for (const g of gone) if (!timers.has(g)) copy.delete(g);
                    return copy;
                  });
                }, 0);
              }, FLASH_MS),
            );
          }
        }
        if (!refreshing.current) {
          if (reloadTimer.current) clearTimeout(reloadTimer.current);
          reloadTimer.current = setTimeout(() => {
            reloadTimer.current = null;
            void load(true);
          }, RELOAD_DEBOUNCE_MS);
        }
      }).then((f) => {
        if (alive) unlisten = f;
        else f?.();
      });
    }
    return () => {
      alive = false;
      unlisten?.();
      if (reloadTimer.current) clearTimeout(reloadTimer.current);
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
      if (fadeFlush) clearTimeout(fadeFlush);
    };
  }, [load, readSecurities]);

  // The row menu closes on a press outside it and on Escape.
  useEffect(() => {
    if (menuKey === null) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.closest(`[data-menu-key="${menuKey}"]`)) return;
      setMenuKey(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenuKey(null);
    };
    // The menu stands on the window at its button's place: a scroll would leave it behind.
    const onScroll = () => setMenuKey(null);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('scroll', onScroll, { capture: true });
    };
  }, [menuKey, setMenuKey]);

  const refresh = async () => {
    if (reloadTimer.current) clearTimeout(reloadTimer.current);
    reloadTimer.current = null;
    refreshing.current = true;
    setLoading(true);
    setError(null);
    try {
      if (isDesktopShell()) await invokeCommand('refresh_prices_once');
      const [h, s] = await Promise.all([
        invokeCommand<HoldingRow[]>('get_holdings'),
        invokeCommand<HoldingsSummary>('get_holdings_summary'),
      ]);
      setRows(h ?? []);
      setSummary(s ?? EMPTY_SUMMARY);
    } catch (e) {
      setError((e instanceof Error && e.message) || '刷新持仓失败');
    } finally {
      refreshing.current = false;
      setLoading(false);
    }
  };

  const setBasis = (on: boolean) => {
    setDiluted(on);
    if (!writeStorage(STORAGE_KEYS.holdingsShowDilutedCost, on ? 'true' : 'false')) {
      console.error('保存成本口径偏好失败:', STORAGE_KEYS.holdingsShowDilutedCost);
    }
  };

  // The per-security view has no account of its own: the first account holding the security is reviewed.
  const openReview = (r: HoldingRow) => {
    setMenuKey(null);
    const holder = view === 'platform' ? r : (rows.find((h) => h.securityId === r.securityId) ?? r);
    setReviewTarget({ platformId: holder.platformId, securityId: r.securityId, name: r.name, code: r.code });
  };

  const openTrade = (r: HoldingRow, side: 'BUY' | 'SELL') => {
    setMenuKey(null);
    // The accounts were read with the last full load, which outside trading hours may be
    // long ago: the fee rates and the balance of the cash warning are read afresh.
    readPlatforms();
    void readSecurities();
    setTrade({
      title: side === 'BUY' ? '快捷买入' : '快捷卖出',
      initial: {
        platformId: r.platformId,
        securityId: r.securityId,
        securityKeyword: `${r.code} ${r.name}`,
        txnType: side,
        price: toNumber(r.currentPrice) > 0 ? r.currentPrice : '',
        quantity: side === 'BUY' ? 0 : r.availableQuantity,
      },
    });
  };

  const submitTrade = async (record: TransactionRecord) => {
    setSubmitting(true);
    try {
      await invokeCommand('create_transaction', { input: record });
      setTrade(null);
      void load(false);
      window.dispatchEvent(new CustomEvent('securities:transaction_created', { detail: record }));
    } catch (e) {
      console.error(e);
      showAlert((e instanceof Error && e.message) || '交易提交失败');
    } finally {
      setSubmitting(false);
    }
  };

  const resolveReference = useCallback(
    (securityId: number) => invokeCommand<string>('get_trade_reference_price', { securityId }).then((p) => String(p ?? '')),
    [],
  );

  const securityRows = useMemo(() => aggregateBySecurity(rows), [rows]);
  const assets = useMemo(() => platformAssets(platforms, rows), [platforms, rows]);
  const shownRows: (HoldingRow | SecurityRow)[] = view === 'platform' ? rows : securityRows;
  const { listRef, window: rowWindow } = useVirtualRows(shownRows.length, { rowHeight: ROW_HEIGHT, overscan: 8, fallbackRows: 30 });
  const cards = useMemo(() => cardFigures(summary, rows), [summary, rows]);
  const totalProfit = cards.totalProfit;
  const daily = toNumber(summary.dailyProfit);
  const totalAsset = cards.totalAsset;
  const unpricedNote = cards.unpricedCount > 0 ? `${cards.unpricedCount} 只持仓暂无报价，按成本计` : undefined;

  const dailyPanel = (
    <div className="space-y-2">
      <div className="font-semibold">平台当日盈亏明细</div>
      {summary.platformDailyProfits.length === 0 ? (
        <div className="text-muted-foreground">暂无平台当日盈亏数据</div>
      ) : (
        summary.platformDailyProfits.map((p) => {
          const v = toNumber(p.dailyProfit);
          const share = daily !== 0 ? (v / daily) * 100 : 0;
          return (
            <div key={p.platformId} className="flex justify-between gap-2">
              <span>
                {p.platformName} <span className="text-muted-foreground">较日初资产</span>
              </span>
              <span className={signColorClass(v)}>
                {plus(v)}
                {money(v)} {pct(toNumber(p.dailyProfitRate) * 100)} 占比 {pct(share)}
              </span>
            </div>
          );
        })
      )}
    </div>
  );

  const assetPanel = (
    <div className="space-y-2">
      <div className="font-semibold">平台资产明细</div>
      {assets.length === 0 ? (
        <div className="text-muted-foreground">暂无平台资产数据</div>
      ) : (
        assets.map((a) => {
          const share = totalAsset > 0 ? (a.totalAsset / totalAsset) * 100 : 0;
          const part = (n: number) => (a.totalAsset > 0 ? (n / a.totalAsset) * 100 : 0).toFixed(2) + '%';
          return (
            <div key={a.platformId}>
              <div className="flex justify-between">
                <span>
                  {a.name} <span className="text-muted-foreground">{a.holdingCount} 笔持仓</span>
                </span>
                <span>
                  {money(a.totalAsset)} {share.toFixed(2)}%
                </span>
              </div>
              <div className="grid grid-cols-4 gap-1 text-muted-foreground">
                <span>账户余额 {money(a.balance)}</span>
                <span>持仓市值 {money(a.marketValue)}</span>
                <span>持仓占比 {part(a.marketValue)}</span>
                <span>现金占比 {part(a.balance)}</span>
              </div>
            </div>
          );
        })
      )}
    </div>
  );

  const th = 'whitespace-nowrap px-3 py-2 text-left text-xs font-medium text-muted-foreground';
  const td = 'whitespace-nowrap px-3 py-0 align-middle text-sm';
  const columns = view === 'platform' ? 9 : 8;

  return (
    <div className="space-y-4 p-5">
      <MarketIndexTicker />
      <div className="grid grid-cols-2 gap-4 xl:grid-cols-4">
        <SummaryCard label="总市值" value={money(cards.totalMarketValue)} subText={cards.unpricedCount > 0 ? `不含 ${cards.unpricedCount} 只暂无报价的持仓` : undefined} />
        <SummaryCard
          label="账户总盈亏"
          value={`${plus(totalProfit)}${money(totalProfit)}`}
          colorValue={totalProfit}
          trend={Math.round(cards.totalProfitRate * 10000) / 100}
          trendLabel="较净入金"
          subText={unpricedNote}
          icon={totalProfit >= 0 ? <TrendingUp className="h-4 w-4" /> : <TrendingDown className="h-4 w-4" />}
        />
        <SummaryCard
          label="当日盈亏"
          value={`${plus(daily)}${money(summary.dailyProfit)}`}
          colorValue={daily}
          trend={Math.round(toNumber(summary.dailyProfitRate) * 10000) / 100}
          trendLabel="较日初资产"
          subText="按账户口径，含今日已清仓标的"
          panel={dailyPanel}
        />
        <SummaryCard label="总资产" value={money(totalAsset)} subText={unpricedNote} panel={assetPanel} panelAlign="right" onPanelOpen={readPlatforms} />
      </div>

      <div className="flex flex-wrap items-center gap-3">
        <h3 className="text-base font-semibold">持仓明细</h3>
        <Segmented
          value={diluted ? 'diluted' : 'holding'}
          onChange={(v) => setBasis(v === 'diluted')}
          options={[
            { value: 'holding', label: '持仓成本', title: '包含做T操作后的交易成本（不扣减现金分红）' },
            { value: 'diluted', label: '累计成本', title: '综合全要素保本成本（包含做T并扣除累计现金分红）' },
          ]}
        />
        <Segmented
          value={view}
          onChange={setView}
          options={[
            { value: 'platform', label: '平台明细' },
            { value: 'summary', label: '按证券汇总' },
          ]}
        />
        <div className="ml-auto flex items-center gap-2">
          {error && <span className="text-sm text-red-600">{error}</span>}
          <button type="button" onClick={() => alertDialog.open()} title="设置与管理行情关键价位止损/止盈预警" className="rounded-md border border-border px-3 py-1 text-sm disabled:opacity-50">
            价格预警
          </button>
          <button
            type="button"
            disabled={isExporting || shownRows.length === 0}
            onClick={() =>
              void exportSlice({
                sheetName: HOLDINGS_EXPORT_SHEETS[view],
                columns: holdingsExportColumns(view === 'summary'),
                columnKinds: [...HOLDINGS_EXPORT_COLUMN_KINDS],
                rows: holdingsExportRows(shownRows, view === 'summary', diluted),
              })
            }
            title="导出当前持仓资产快照 (Excel)"
            className="rounded-md border border-border px-3 py-1 text-sm disabled:opacity-50"
          >
            {isExporting ? '导出中...' : '导出持仓'}
          </button>
          <button type="button" disabled={loading} onClick={() => void refresh()} className="inline-flex items-center gap-1 rounded-md border border-border px-3 py-1 text-sm disabled:opacity-50">
            <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
            {loading ? '刷新中' : '刷新行情'}
          </button>
        </div>
      </div>

      <div className="overflow-x-auto rounded-lg border border-border">
        <table className="w-full border-collapse">
          <thead className="sticky top-0 bg-card">
            <tr>
              <th className={th}>名称/代码</th>
              <th className={th}>持仓/可用</th>
              <th className={th}>现价/成本</th>
              <th className={th}>涨跌/涨幅</th>
              <th className={th}>市值/占比</th>
              <th className={th} title="当前持仓浮动盈亏（鼠标悬浮数值单元格可查看单票全历史累计总账）">盈亏/比例</th>
              <th className={th}>今日/昨日盈亏</th>
              {view === 'platform' ? (
                <>
                  <th className={th}>平台</th>
                  <th className={th}>快捷操作</th>
                </>
              ) : (
                <th className={th}>平台分布</th>
              )}
            </tr>
          </thead>
          <tbody ref={listRef} data-row-count={shownRows.length}>
            <VirtualSpacerRow height={rowWindow.padTop} colSpan={columns} />
            {shownRows.slice(rowWindow.start, rowWindow.end).map((r, offset) => {
              const index = rowWindow.start + offset;
              const f = rowFigures(r, diluted, summary.totalAsset);
              const key = view === 'platform' ? `${r.platformId}-${r.securityId}` : `s-${r.securityId}`;
              const costText = isPrivacyMode ? '****' : f.cost.toFixed(3);
              const gainPerShare = Math.abs(f.cost).toFixed(3);
              const dp = toNumber(r.dailyProfit);
              const y = r.yesterdayDailyProfit;
              const flashState = view === 'platform' ? flash.get(r.securityId) : undefined;
              const openUp = shownRows.length >= 5 && index >= shownRows.length - 2;
              const sellable = toNumber(r.availableQuantity) > 0;
              return (
                <tr key={key} data-row={key} className="border-t border-border" style={{ height: ROW_HEIGHT }}>
                  <td className={td}>
                    <div className="font-medium">{r.name}</div>
                    <div className="text-xs text-muted-foreground">
                      {r.code}
                      {r.industry && <span className="ml-1 rounded bg-muted px-1">{r.industry}</span>}
                    </div>
                  </td>
                  <td className={td}>
                    <div>{r.quantity}</div>
                    <div className="text-xs text-muted-foreground">可卖: {r.availableQuantity}</div>
                  </td>
                  <td
                    className={`${td} transition-colors duration-300 ${flashState === 'rise' ? 'bg-green-100 dark:bg-green-900/40' : flashState === 'fall' ? 'bg-red-100 dark:bg-red-900/40' : ''}`}
                    data-flash={flashState ?? ''}
                  >
                    <div className={f.priced ? signColorClass(f.price - f.cost) : FLAT}>{f.priced ? f.price.toFixed(3) : '--'}</div>
                    <div className="text-xs text-muted-foreground" title={f.cost < 0 ? `做T与减仓净回款已超本金，每股净倒赚 ${gainPerShare} 元` : undefined}>
                      {costText}
                    </div>
                  </td>
                  <td className={`${td} ${f.prevClose > 0 ? signColorClass(f.change) : FLAT}`}>
                    {f.prevClose > 0 ? (
                      <>
                        <div className="flex items-center gap-1">
                          {f.change > 0 ? <ArrowUp className="h-3 w-3" /> : <ArrowDown className="h-3 w-3" />}
                          {plus(f.change)}
                          {f.change.toFixed(3)}
                        </div>
                        <div className="text-xs">{f.changeRate === null ? '--' : pct(f.changeRate)}</div>
                      </>
                    ) : (
                      '--'
                    )}
                  </td>
                  <td className={td}>
                    <div className={f.marketValue === null ? FLAT : ''}>{f.marketValue === null ? '--' : money(f.marketValue)}</div>
                    <div className={`text-xs ${f.weight === null ? FLAT : 'text-muted-foreground'}`}>{f.weight === null ? '--' : `${f.weight.toFixed(2)}%`}</div>
                  </td>
                  <td className={td} title={allHistoryNote(r, f, view === 'summary', (n) => money(Math.abs(n)))}>
                    {f.floatingProfit === null ? (
                      <>
                        <div className={FLAT}>--</div>
                        <div className={`text-xs ${FLAT}`}>--</div>
                      </>
                    ) : (
                      <>
                        <div className={signColorClass(f.floatingProfit)}>
                          {plus(f.floatingProfit)}
                          {money(f.floatingProfit)}
                        </div>
                        {f.capitalReturned ? (
                          <span
                            className="rounded bg-amber-100 px-1 text-xs text-amber-800"
                            title={
                              f.cost < 0
                                ? `做T与减仓净回款已覆盖全部投入本金，每股净倒赚 ${gainPerShare} 元，当前持仓已无本金风险`
                                : '本金已全部收回，当前持仓已无本金风险'
                            }
                          >
                            本金已收回
                          </span>
                        ) : (
                          <div className={`flex items-center gap-1 text-xs ${signColorClass(f.profitRate)}`}>
                            {(f.profitRate ?? 0) > 0 ? <ArrowUp className="h-3 w-3" /> : <ArrowDown className="h-3 w-3" />}
                            {Math.abs(f.profitRate ?? 0).toFixed(2)}%
                          </div>
                        )}
                      </>
                    )}
                  </td>
                  <td className={td}>
                    <div className={signColorClass(dp)}>
                      <span className="mr-1 rounded bg-muted px-1 text-xs">今</span>
                      {plus(dp)}
                      {money(dp)}
                    </div>
                    <div className={`text-xs ${y === null || y === undefined ? FLAT : signColorClass(y)}`}>
                      <span className="mr-1 rounded bg-muted px-1">昨</span>
                      {y === null || y === undefined ? '--' : `${plus(toNumber(y))}${money(y)}`}
                    </div>
                  </td>
                  {view === 'platform' ? (
                    <>
                      <td className={td}>
                        <span className="rounded bg-muted px-1 text-xs">{r.platformName}</span>
                      </td>
                      <td className={td}>
                        <div className="relative flex items-center gap-1" data-menu-key={key}>
                          <button type="button" aria-label="快捷买入" title="快捷买入" className="rounded p-1 hover:bg-muted" onClick={() => openTrade(r, 'BUY')}>
                            <Plus className="h-4 w-4" />
                          </button>
                          <button type="button" aria-label="快捷卖出" title="快捷卖出" disabled={!sellable} className="rounded p-1 hover:bg-muted disabled:opacity-40" onClick={() => openTrade(r, 'SELL')}>
                            <Minus className="h-4 w-4" />
                          </button>
                          <button
                            type="button"
                            aria-label="更多操作"
                            aria-haspopup="menu"
                            aria-expanded={menuKey === key}
                            className="rounded p-1 hover:bg-muted"
                            onClick={(e) => {
                              if (menuKey === key) {
                                setMenu(null);
                                return;
                              }
                              // The menu is placed on the window, not inside the table, whose
                              // scrolling box would clip it; it opens upwards near the bottom.
                              const box = e.currentTarget.getBoundingClientRect();
                              const up = openUp || box.bottom + MENU_HEIGHT > window.innerHeight;
                              const left = Math.max(8, Math.min(box.right - MENU_WIDTH, window.innerWidth - MENU_WIDTH - 8));
                              setMenu({
                                key,
                                style: up ? { position: 'fixed', left, bottom: window.innerHeight - box.top + 4, width: MENU_WIDTH } : { position: 'fixed', left, top: box.bottom + 4, width: MENU_WIDTH },
                              });
                            }}
                          >
                            <MoreHorizontal className="h-4 w-4" />
                          </button>
                          {menuKey === key && (
                            <div role="menu" style={menu?.style} className="z-40 rounded-md border border-border bg-card py-1 text-sm shadow-lg">
                              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left hover:bg-muted" onClick={() => openReview(r)}>
                                K线复盘 · 做T分析
                              </button>
                              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left hover:bg-muted" onClick={() => { setMenuKey(null); alertDialog.open(r); }}>
                                设置价格预警
                              </button>
                              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left hover:bg-muted" onClick={() => { setMenuKey(null); onOpenTransactions?.({ securityId: r.securityId, platformId: r.platformId }); }}>
                                查看交易流水
                              </button>
                              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left hover:bg-muted" onClick={() => { setMenuKey(null); onOpenClearance?.({ securityId: r.securityId, platformId: r.platformId }); }}>
                                查看清仓复盘
                              </button>
                              <button type="button" role="menuitem" disabled={!sellable} className="block w-full px-3 py-1.5 text-left hover:bg-muted disabled:opacity-40" onClick={() => openTrade(r, 'SELL')}>
                                可卖全卖
                              </button>
                            </div>
                          )}
                        </div>
                      </td>
                    </>
                  ) : (
                    <td className={td}>
                      <div className="text-xs">{(r as SecurityRow).platformSummary || '暂无平台分布'}</div>
                      <div className="mt-1 flex gap-1">
                        <button type="button" onClick={() => alertDialog.open(r)} title="针对该标的设置关键价位预警" className="rounded border border-border px-2 text-xs disabled:opacity-40">
                          预警
                        </button>
                        <button type="button" title="查看该标的K线买卖打点与做T分析" className="rounded border border-border px-2 text-xs" onClick={() => openReview(r)}>
                          复盘
                        </button>
                      </div>
                    </td>
                  )}
                </tr>
              );
            })}
            <VirtualSpacerRow height={rowWindow.padBottom} colSpan={columns} />
          </tbody>
        </table>
        {shownRows.length === 0 && !loading && (
          <div className="py-10 text-center text-sm text-muted-foreground">
            <div>暂无持仓数据</div>
            <div>请先去交易页面添加一笔买入记录</div>
          </div>
        )}
      </div>

      <ExportSuccessDialog exportPath={exportSuccessPath} onClose={() => setExportSuccessPath(null)} title="持仓快照导出成功" />
      <OpenPositionReviewDrawer target={reviewTarget} onClose={() => setReviewTarget(null)} />
      {alertDialog.dialog}

      <Modal isOpen={trade !== null} onClose={() => setTrade(null)} title={trade?.title ?? ''} className="max-w-2xl">
        {trade && (
          <TransactionEntryForm
            platforms={platforms}
            securities={securities}
            loading={submitting}
            initialValues={trade.initial}
            onResolveReferencePrice={resolveReference}
            onSubmit={(record) => void submitTrade(record)}
            onCancel={() => setTrade(null)}
          />
        )}
      </Modal>
    </div>
  );
}
