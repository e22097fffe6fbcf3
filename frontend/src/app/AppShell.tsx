import { memo, useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import {
  ChartLine, Copy, Eye, EyeOff, History, Landmark, ListOrdered, Minus, MonitorUp, Settings, Square, Wallet, X,
} from 'lucide-react';
import { useAuth } from '../auth/AuthProvider';
import { AccountsFundsPage } from '../pages/funds/AccountsFundsPage';
import { AnalysisPage } from '../pages/analysis/AnalysisPage';
import { ANALYSIS_SUB_TABS } from '../pages/analysis/subTabs';
import { ReportExportDialog } from '../pages/analysis/report/ReportExportDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import type { TabId } from '../settings/settingsRules';
import { usePrivacy } from '../components/privacy';
import { invokeCommand, isDesktopShell } from '../lib/command';
import { DRAG_REGION_ATTRIBUTE, installDragRegions, listenEvent, windowControls, type Unlisten } from '../lib/shell';
import { ledgerVersion, useLedgerVersion } from '../lib/ledgerChanges';
import { readUserFlag, readUserText, STORAGE_KEYS, writeUserFlag, writeUserText } from '../lib/storage';
import { useDarkMode } from '../lib/theme';
import {
  absoluteRefreshText, applySettlementStatus, checkPriceAlerts, firePriceAlert, latestPrices, initialSettlementWatch, pushToast,
  PRICE_ALERT_EVENT, relativeRefreshText, type FiredAlert, type PriceItem, type SettlementSyncStatus,
  type SettlementWatch, type Toast,
} from './shellRules';
import { HoldingsPage } from '../pages/holdings/HoldingsPage';
import { TransactionsPage } from '../pages/transactions/TransactionsPage';
import { ClearancePage } from '../pages/clearance/ClearancePage';
import { JournalEditor } from '../pages/analysis/journal/JournalEditor';
import type { JumpPayload } from '../lib/jump';
import { usePendingJumps, type JumpTab } from './pendingJumps';
import { changeStoredAlerts } from '../components/priceAlerts';
import { UnlockOverlay, isVaultDamaged, vaultIsLocked, type VaultStatus } from './UnlockOverlay';
import { UpdateDialog } from './UpdateDialog';
import { StorageNotice } from './StorageNotice';
import { checkForUpdate, updateCheckAnswer, type UpdateCheckResult } from '../lib/update';

import { WEBSITE_URL } from '../lib/website';

export { WEBSITE_URL };

export const TABS = [
  { id: 'holdings', label: '持仓信息', icon: Wallet },
  { id: 'cleared', label: '清仓记录', icon: History },
  { id: 'transactions', label: '交易记录', icon: ListOrdered },
  { id: 'funds', label: '账户资金', icon: Landmark },
  { id: 'analysis', label: '复盘分析', icon: ChartLine },
] as const;

const HEADER_LABELS: Record<string, string> = {
  ...Object.fromEntries(TABS.map((t) => [t.id, t.label])),
  finance: '理财记账',
};

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' };

// The pages stay mounted while hidden, and on a large ledger re-rendering them all costs
// a noticeable frame: memoised, and given props that change only when their meaning does,
// they stay out of the shell's own renders (a dialog opening or closing, the refresh clock).
const Holdings = memo(HoldingsPage);
const AccountsFunds = memo(AccountsFundsPage);
const Transactions = memo(TransactionsPage);
const Analysis = memo(AnalysisPage);
const Clearance = memo(ClearancePage);

function IconButton({ label, onClick, children, className = '' }: { label: string; onClick: () => void; children: ReactNode; className?: string }) {
  return (
    <button type="button" title={label} aria-label={label} onClick={onClick}
      className={`flex h-10 w-10 items-center justify-center text-muted-foreground hover:bg-accent hover:text-foreground ${className}`}>
      {children}
    </button>
  );
}

const toggleMini = () => invokeCommand('toggle_mini_window').catch(() => {});

function TitleBar() {
  const { isOffline } = useAuth();
  const { isPrivacyMode, togglePrivacyMode } = usePrivacy();
  const [maximized, setMaximized] = useState(false);
  const inShell = isDesktopShell();

  const readMaximized = useCallback(() => {
    if (!inShell) return;
    windowControls.isMaximized().then(setMaximized, () => {});
  }, [inShell]);

  useEffect(() => {
    if (!inShell) return undefined;
    readMaximized();
    const unlisteners: Promise<Unlisten>[] = [windowControls.onResized(readMaximized), windowControls.onMoved(readMaximized)];
    const offDrag = installDragRegions();
    return () => {
      offDrag();
      for (const u of unlisteners) u.then((f) => f(), () => {});
    };
  }, [inShell, readMaximized]);

  const openWebsite = () => {
    invokeCommand('open_external_url', { url: WEBSITE_URL }).catch(() => window.open(WEBSITE_URL, '_blank', 'noopener'));
  };

  return (
    <header {...dragRegion} className="flex h-10 shrink-0 select-none items-center border-b border-border bg-card">
      <div {...dragRegion} className="flex flex-1 items-center gap-2 px-3">
        <img {...dragRegion} src="/icons/128x128.png" alt="" className="h-6 w-6" draggable={false} />
        <span {...dragRegion} className="text-sm font-semibold tracking-wide">Vorlane</span>
        <span {...dragRegion} className="text-muted-foreground">·</span>
        <button type="button" title={`点击访问官网: ${WEBSITE_URL}`} onClick={openWebsite} className="text-xs text-muted-foreground hover:text-primary hover:underline">
          {WEBSITE_URL.replace(/^https?:\/\//, '')}
        </button>
      </div>
      {isOffline && <span className="mr-2 rounded bg-amber-500/15 px-2 py-0.5 text-xs text-amber-600">离线模式</span>}
      <button type="button" title="开启/隐藏极简迷你盯盘浮窗 (Alt+M / 老板键 Esc)" onClick={() => void toggleMini()}
        className="mr-1 hidden h-7 items-center gap-1 rounded px-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground md:flex">
        <MonitorUp className="h-4 w-4" aria-hidden />迷你盯盘
      </button>
      <IconButton label={isPrivacyMode ? '退出隐私脱敏模式 (Ctrl+H)' : '开启隐私脱敏模式 (Ctrl+H)'} onClick={togglePrivacyMode}
        className={isPrivacyMode ? 'text-primary' : ''}>
        {isPrivacyMode ? <EyeOff className="h-4 w-4" aria-hidden /> : <Eye className="h-4 w-4" aria-hidden />}
      </IconButton>
      <IconButton label="最小化" onClick={() => void windowControls.minimize().catch(() => {})}>
        <Minus className="h-4 w-4" aria-hidden />
      </IconButton>
      <IconButton label={maximized ? '还原' : '最大化'} onClick={() => void windowControls.toggleMaximize().then(readMaximized, () => {})}>
        {maximized ? <Copy className="h-3.5 w-3.5" aria-hidden /> : <Square className="h-3.5 w-3.5" aria-hidden />}
      </IconButton>
      <IconButton label="关闭" onClick={() => void windowControls.close().catch(() => {})} className="hover:bg-red-600 hover:text-white">
        <X className="h-4 w-4" aria-hidden />
      </IconButton>
    </header>
  );
}

function SettlementStatusView({ status, latestAt, tick }: { status: SettlementSyncStatus; latestAt: string | null; tick: number }) {
  if (status.state === 'running') {
    return <span className="flex items-center gap-2 text-xs text-amber-600"><span className="h-2 w-2 animate-pulse rounded-full bg-amber-500" />正在刷新收盘数据</span>;
  }
  if (status.state === 'failed') {
    return <span title={status.message ?? ''} className="flex items-center gap-2 text-xs text-red-600"><span className="h-2 w-2 rounded-full bg-red-500" />刷新失败</span>;
  }
  void tick;
  return (
    <span className="flex items-center gap-2 text-xs text-muted-foreground">
      {/* Steady while idle: a dot pulsing for ever keeps the whole window repainting. */}
      <span title="系统正常" className="h-2 w-2 rounded-full bg-emerald-500" />
      <span title={latestAt ? absoluteRefreshText(latestAt) : '暂无收盘刷新记录'}>
        {latestAt ? relativeRefreshText(latestAt) : '最后刷新：暂无记录'}
      </span>
    </span>
  );
}

function Sidebar({ activeTab, onTabChange, onOpenSettings, collapsed }: { activeTab: string; onTabChange: (id: string) => void; onOpenSettings: () => void; collapsed: boolean }) {
  return (
    <nav className={`flex shrink-0 flex-col border-r border-border bg-card ${collapsed ? 'w-16' : 'w-[10.5rem]'}`}>
      <div className="px-4 py-4">
        {collapsed ? (
          <span className="text-lg font-bold text-primary">VL</span>
        ) : (
          <>
            <span className="block bg-gradient-to-r from-blue-500 to-violet-500 bg-clip-text text-2xl font-bold text-transparent">Vorlane</span>
            <span className="block text-xs text-muted-foreground">Vorlane</span>
          </>
        )}
      </div>
      <div className="flex flex-1 flex-col gap-1 px-2">
        {TABS.map((tab) => {
          const Icon: ComponentType<{ className?: string }> = tab.icon;
          const active = tab.id === activeTab;
          return (
            <button key={tab.id} type="button" title={collapsed ? tab.label : undefined} aria-label={collapsed ? tab.label : undefined}
              aria-current={active ? 'page' : undefined} data-tab={tab.id} onClick={() => onTabChange(tab.id)}
              className={`flex h-10 items-center gap-3 rounded-md px-3 text-sm ${active ? 'bg-primary/15 font-medium text-primary' : 'text-muted-foreground hover:bg-accent hover:text-foreground'}`}>
              <Icon className="h-4 w-4 shrink-0" aria-hidden />
              {!collapsed && <span>{tab.label}</span>}
            </button>
          );
        })}
      </div>
      <div className="p-2">
        <button type="button" title={collapsed ? '系统设置' : undefined} aria-label={collapsed ? '系统设置' : undefined} onClick={onOpenSettings}
          className="flex h-10 w-full items-center gap-3 rounded-md px-3 text-sm text-muted-foreground hover:bg-accent hover:text-foreground">
          <Settings className="h-4 w-4 shrink-0" aria-hidden />
          {!collapsed && <span>系统设置</span>}
        </button>
      </div>
    </nav>
  );
}

function PriceAlertToastStack() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const onAlert = (event: Event) => {
      const alert = (event as CustomEvent<FiredAlert | null>).detail;
      if (!alert) return;
      setToasts((stack) => {
        const next = pushToast(stack, alert);
        const id = next[0]!.toastId;
        const timer = setTimeout(() => {
          timers.delete(timer);
          setToasts((s) => s.filter((t) => t.toastId !== id));
        }, 8000);
        timers.add(timer);
        return next;
      });
    };
    window.addEventListener(PRICE_ALERT_EVENT, onAlert);
    return () => {
      window.removeEventListener(PRICE_ALERT_EVENT, onAlert);
      for (const t of timers) clearTimeout(t);
    };
  }, []);
  return (
    <div className="pointer-events-none fixed right-5 top-14 z-[9999] flex w-full max-w-[24rem] flex-col gap-[10px]">
      {toasts.map((t) => {
        const stop = t.alertType === 'STOP_LOSS';
        return (
          <div key={t.toastId} role="status" className={`pointer-events-auto rounded-lg border p-4 shadow-lg ${stop ? 'border-rose-300 bg-rose-50 text-rose-900' : 'border-emerald-300 bg-emerald-50 text-emerald-900'}`}>
            <div className="flex items-start justify-between gap-2">
              <div>
                <p className="text-sm font-semibold">{stop ? '⚠️ 破位止损警报' : '🎯 目标止盈达成'}</p>
                <span className={`mt-1 inline-block rounded px-1.5 py-0.5 text-xs ${stop ? 'bg-rose-200' : 'bg-emerald-200'}`}>{stop ? '跌破止损位' : '突破目标价'}</span>
              </div>
              <button type="button" title="关闭通知" aria-label="关闭通知" onClick={() => setToasts((s) => s.filter((x) => x.toastId !== t.toastId))}>
                <X className="h-4 w-4" aria-hidden />
              </button>
            </div>
            <p className="mt-2 text-sm">{t.securityName} ({t.securityCode})</p>
            <p className="mt-1 text-xs">当前现价: ¥{t.currentPrice} | 警戒线: ¥{t.targetPrice}</p>
          </div>
        );
      })}
    </div>
  );
}

function SettlementBusyOverlay() {
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60">
      <div className="w-80 rounded-xl border border-border bg-card p-6 text-center shadow-2xl">
        <div className="mx-auto mb-4 h-8 w-8 animate-spin rounded-full border-4 border-primary border-t-transparent" />
        <p className="font-semibold">系统基础数据初始化中</p>
        <p className="mt-2 text-sm text-muted-foreground">正在同步证券数据与账户基准，请稍候...</p>
        <div className="mt-4 h-1.5 animate-pulse rounded bg-primary/60" />
      </div>
    </div>
  );
}

/** Session work that belongs to no page: settlement watch, background tasks, price-alert check. */
/** The lock as the start's vault status left it. */
type VaultState = 'locked' | 'damaged' | 'open';

/** The result of the start's update check when it offers a version, for the update dialog. */
type UpdateOffer = Extract<UpdateCheckResult, { type: 'optional_update' | 'force_update' }>;

function useSessionWork(onSettlementFinished: () => void, onVaultStatus: (state: VaultState) => void, onUpdate: (offer: UpdateOffer) => void) {
  const [watch, setWatch] = useState<SettlementWatch>(initialSettlementWatch);
  const [latestAt, setLatestAt] = useState<string | null>(null);
  const watchRef = useRef(watch);
  const finishedRef = useRef(onSettlementFinished);
  finishedRef.current = onSettlementFinished;
  const vaultRef = useRef(onVaultStatus);
  vaultRef.current = onVaultStatus;
  const updateRef = useRef(onUpdate);
  updateRef.current = onUpdate;
  // Nothing of the books shows under the lock, price alerts included: no sound, no
  // notification, no toast, no alert marked triggered until the vault is open. The prices
  // that arrive meanwhile are kept and checked the moment it opens.
  const alertsOpen = useRef(false);
  const heldPrices = useRef<PriceItem[]>([]);
  const checkAlerts = useCallback((items: PriceItem[]) => {
    // Through the alert dialog's own read-change-save, so neither writes over the other.
    changeStoredAlerts((alerts) => {
      if (alerts.length === 0) return null;
      const { alerts: next, fired } = checkPriceAlerts(alerts, items);
      for (const f of fired) firePriceAlert(f);
      return fired.length > 0 ? next : null;
    }).catch((error: unknown) => console.error('检测价格预警失败', error));
  }, []);
  const openAlerts = useCallback(() => {
    if (alertsOpen.current) return;
    alertsOpen.current = true;
    const held = heldPrices.current;
    heldPrices.current = [];
    if (held.length > 0) checkAlerts(held);
  }, [checkAlerts]);

  useEffect(() => {
    if (!isDesktopShell()) return undefined;
    let alive = true;
    let poll: ReturnType<typeof setInterval> | null = null;
    const readLatest = () =>
      invokeCommand<string | null>('get_latest_settlement_sync_at').then(
        (at) => alive && setLatestAt(at ?? null),
        (e: unknown) => console.error('读取最近收盘同步时间失败', e),
      );
    const apply = (status: SettlementSyncStatus | null | undefined) => {
      if (!alive || !status || typeof status.state !== 'string') return;
      const step = applySettlementStatus(watchRef.current, status);
      watchRef.current = step.watch;
      setWatch(step.watch);
      if (step.poll === 'start' && !poll) {
        poll = setInterval(() => {
          invokeCommand<SettlementSyncStatus>('get_settlement_sync_status').then(apply, () => {});
        }, 1000);
      } else if (step.poll === 'stop' && poll) {
        clearInterval(poll);
        poll = null;
      }
      if (step.finished) {
        finishedRef.current();
        void readLatest();
      }
    };

    // A damaged vault keeps the lock up with its reset; any other unreadable status opens
    // the window, the failure being the vault's to report.
    invokeCommand<VaultStatus>('get_vault_status').then(
      (s) => alive && vaultRef.current(vaultIsLocked(s) ? 'locked' : 'open'),
      (e: unknown) => alive && vaultRef.current(isVaultDamaged(e) ? 'damaged' : 'open'),
    ).then(async () => {
      // The start's check speaks only of a newer version; anything else it keeps to itself.
      const result = await checkForUpdate();
      if (alive && (result.type === 'optional_update' || result.type === 'force_update')) updateRef.current(result);
    });
    invokeCommand<SettlementSyncStatus>('get_settlement_sync_status').then(apply, (e: unknown) => console.error('读取收盘同步状态失败', e));
    void readLatest();
    const unlisten = listenEvent<SettlementSyncStatus>('settlement_sync_status_changed', (e) => apply(e.payload)).catch((e: unknown) => {
      console.error('监听收盘同步状态失败', e);
      return null;
    });

    (async () => {
      try {
        const settings = await invokeCommand<Record<string, unknown>>('get_system_settings');
        if (settings.autoRefresh === true) await invokeCommand('start_price_polling', { input: { intervalSecs: settings.refreshIntervalSecs } });
        else await invokeCommand('stop_price_polling');
        await invokeCommand('start_backup_schedule', { input: { intervalDays: settings.backupIntervalDays, keep: settings.backupKeep } });
      } catch {
        console.error('读取系统设置失败，使用默认参数启动');
        try {
          await Promise.all([
            invokeCommand('start_price_polling', { input: { intervalSecs: 1 } }),
            invokeCommand('start_backup_schedule', { input: { intervalDays: 30, keep: 12 } }),
          ]);
        } catch {
          console.error('后台任务启动失败');
        }
      }
    })();

    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      Promise.resolve(Notification.requestPermission()).catch(() => {});
    }
    const alertUnlisten = listenEvent<{ items?: PriceItem[] }>('price_update', (e) => {
      const items = e.payload?.items;
      if (!Array.isArray(items) || items.length === 0) return;
      if (!alertsOpen.current) {
        heldPrices.current = latestPrices(heldPrices.current, items);
        return;
      }
      checkAlerts(items);
    }).catch(() => null);

    return () => {
      alive = false;
      if (poll) clearInterval(poll);
      void unlisten.then((f) => f?.());
      void alertUnlisten.then((f) => f?.());
    };
  }, [checkAlerts]);

  return { status: watch.last, latestAt, openAlerts };
}

/** What a signed-in user sees: title bar, sidebar, header and the pages. */
export function AppShell() {
  const { user } = useAuth();
  const [darkMode, setDarkMode] = useDarkMode(user?.id);
  const [collapsed, setCollapsed] = useState(() => readUserFlag(STORAGE_KEYS.sidebarAutoCollapse, user?.id, false));
  // A user's first sign-in opens the manual in the shell's first render, never later over a page in use.
  const [settings, setSettings] = useState<{ open: boolean; tab: TabId }>(() =>
    (readUserText(STORAGE_KEYS.helpFirstOpenShown, user?.id) === '1' ? { open: false, tab: 'general' } : { open: true, tab: 'help' }));
  const [activeTab, setActiveTab] = useState<string>('holdings');
  const [shown, setShown] = useState<Set<string>>(() => new Set(['holdings']));
  // A hidden page keeps what it last loaded; shown again after the ledger changed, it is mounted afresh.
  const ledger = useLedgerVersion();
  const seenAt = useRef<Record<string, number>>({});
  seenAt.current[activeTab] = ledger;
  const [pageKeys, setPageKeys] = useState<Record<string, number>>({});
  const [remount, setRemount] = useState(0);
  const [tick, setTick] = useState(0);
  const jumps = usePendingJumps();
  const { hold: holdJump, consume: consumeJump, clear: clearJumps } = jumps;
  const remountAll = useCallback(() => {
    clearJumps();
    setRemount((n) => n + 1);
  }, [clearJumps]);
  // Until the vault has answered no page is mounted, so nothing of the books is in the
  // document (readable, or reachable by Tab) beneath the lock.
  const [vault, setVault] = useState<'checking' | VaultState>(() => (isDesktopShell() ? 'checking' : 'open'));
  const onVaultStatus = useCallback((state: VaultState) => setVault(state), []);
  const [updateOffer, setUpdateOffer] = useState<UpdateOffer | null>(null);
  const { status, latestAt, openAlerts } = useSessionWork(remountAll, onVaultStatus, setUpdateOffer);
  useEffect(() => {
    if (vault === 'open') openAlerts();
  }, [vault, openAlerts]);
  // The lock and a forced update leave the window to their own layer: nothing beneath takes keys.
  const covered = vault !== 'open' || updateOffer?.type === 'force_update';
  const coveredRef = useRef(covered);
  coveredRef.current = covered;

  // Charts on the page just shown measure themselves on a resize once it has laid out; the
  // pending nudge goes with the shell, so it never fires into a window already gone.
  const resizeNudge = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (resizeNudge.current !== null) clearTimeout(resizeNudge.current);
  }, []);
  const changeTab = useCallback((id: string) => {
    const seen = seenAt.current[id];
    if (seen !== undefined && seen < ledgerVersion()) setPageKeys((k) => ({ ...k, [id]: (k[id] ?? 0) + 1 }));
    setActiveTab(id);
    setShown((s) => (s.has(id) ? s : new Set([...s, id])));
    if (resizeNudge.current !== null) clearTimeout(resizeNudge.current);
    resizeNudge.current = setTimeout(() => {
      resizeNudge.current = null;
      window.dispatchEvent(new Event('resize'));
    }, 60);
  }, []);

  // The payload waits in the shell until the target page has applied it.
  const openWithJump = useCallback((tab: JumpTab, payload: JumpPayload) => {
    holdJump(tab, payload);
    changeTab(tab);
  }, [holdJump, changeTab]);
  const holdingsOpenTransactions = useCallback((p: JumpPayload) => openWithJump('transactions', { ...p, from: '持仓页' }), [openWithJump]);
  const holdingsOpenClearance = useCallback((p: JumpPayload) => openWithJump('cleared', { ...p, from: '持仓页' }), [openWithJump]);
  const analysisOpenTransactions = useCallback((p: JumpPayload) => openWithJump('transactions', { ...p, from: '复盘分析页' }), [openWithJump]);
  const analysisOpenClearance = useCallback((p: JumpPayload) => openWithJump('cleared', { ...p, from: '复盘分析页' }), [openWithJump]);
  const transactionsJumpConsumed = useCallback(() => consumeJump('transactions'), [consumeJump]);
  const clearanceJumpConsumed = useCallback(() => consumeJump('cleared'), [consumeJump]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.altKey && event.key.toLowerCase() === 'm') {
        event.preventDefault();
        // The mini ticker shows holdings: not before the master password was accepted.
        if (coveredRef.current) return;
        void toggleMini();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  useEffect(() => {
    if (settings.open && settings.tab === 'help') writeUserText(STORAGE_KEYS.helpFirstOpenShown, user?.id, '1');
    // Only the first render decides; the shell is mounted afresh for every user.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const changeCollapsed = useCallback((next: boolean) => {
    writeUserFlag(STORAGE_KEYS.sidebarAutoCollapse, user?.id, next);
    setCollapsed(next);
  }, [user?.id]);

  // The manual check answers every result: an offer opens the update dialog, anything else
  // is said in the settings dialog's own line (a native box per press would stack).
  const checkUpdateByHand = useCallback(async () => {
    const result = await checkForUpdate();
    if (result.type === 'optional_update' || result.type === 'force_update') setUpdateOffer(result);
    return updateCheckAnswer(result);
  }, []);

  useEffect(() => {
    if (!latestAt) return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), 30 * 60 * 1000);
    return () => clearInterval(timer);
  }, [latestAt]);

  return (
    <div className="flex h-full flex-col bg-background text-foreground">
      <div inert={covered} className="contents"><TitleBar /></div>
      <div inert={covered} className="flex min-h-0 flex-1">
        <Sidebar activeTab={activeTab} onTabChange={changeTab} collapsed={collapsed} onOpenSettings={() => setSettings({ open: true, tab: 'general' })} />
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex h-14 shrink-0 items-center justify-between border-b border-border px-5">
            <h2 className="text-sm font-medium">当前模块: {HEADER_LABELS[activeTab] ?? activeTab}</h2>
            <SettlementStatusView status={status} latestAt={latestAt} tick={tick} />
          </div>
          <StorageNotice />
          <main className="relative min-h-0 flex-1 overflow-auto">
            {vault === 'open' && TABS.filter((t) => shown.has(t.id)).map((t) => (
              <section key={`${t.id}-${remount}-${pageKeys[t.id] ?? 0}`} data-page={t.id} hidden={t.id !== activeTab} className="h-full">
                {t.id === 'holdings' ? (
                  <Holdings onOpenTransactions={holdingsOpenTransactions} onOpenClearance={holdingsOpenClearance} />
                ) : t.id === 'funds' ? (
                  <AccountsFunds />
                ) : t.id === 'transactions' ? (
                  <Transactions
                    isActive={activeTab === 'transactions'}
                    jumpPayload={jumps.pending.transactions ?? null}
                    onJumpConsumed={transactionsJumpConsumed}
                  />
                ) : t.id === 'analysis' ? (
                  <Analysis
                    isActive={activeTab === 'analysis'}
                    onOpenClearance={analysisOpenClearance}
                    onOpenTransactions={analysisOpenTransactions}
                    subTabs={ANALYSIS_SUB_TABS}
                    reportDialog={ReportExportDialog}
                    journalEditor={JournalEditor}
                  />
                ) : (
                  <Clearance
                    isActive={activeTab === 'cleared'}
                    jumpPayload={jumps.pending.cleared ?? null}
                    onJumpConsumed={clearanceJumpConsumed}
                  />
                )}
              </section>
            ))}
          </main>
        </div>
      </div>
      <SettingsDialog isOpen={settings.open && vault === 'open'} defaultTab={settings.tab} onClose={() => setSettings({ open: false, tab: 'general' })}
        onAppDataChanged={remountAll} sidebarAutoCollapse={collapsed} onSidebarAutoCollapseChange={changeCollapsed}
        darkMode={darkMode} onDarkModeChange={setDarkMode} onCheckUpdate={checkUpdateByHand} />
      <PriceAlertToastStack />
      {status.state === 'running' && <SettlementBusyOverlay />}
      {(vault === 'locked' || vault === 'damaged') && <UnlockOverlay damaged={vault === 'damaged'} onUnlocked={() => setVault('open')} />}
      <UpdateDialog isOpen={updateOffer !== null} onClose={() => setUpdateOffer(null)} currentVersion={updateOffer?.currentVersion ?? ''}
        remoteInfo={updateOffer?.manifest ?? null} isForceUpdate={updateOffer?.type === 'force_update'}
        forceReason={updateOffer?.type === 'force_update' ? updateOffer.reason : null} />
    </div>
  );
}
