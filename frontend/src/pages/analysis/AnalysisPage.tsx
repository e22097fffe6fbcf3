import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { Download, RefreshCw, Wrench } from 'lucide-react';
import { FilterBar } from '../../components/filters/FilterBar';
import { usePrivacy } from '../../components/privacy';
import { commandErrorText, invokeCommand } from '../../lib/command';
import type { JumpPayload } from '../../lib/jump';
import { formatCurrency, signColorClass, toNumber } from '../../lib/numbers';
import { askConfirm, rawInvoke, showAlert } from '../../lib/shell';
import { onAccountsChanged } from '../../lib/accountEvents';
import {
  analysisFilterSchemas, analysisMemory, buildAnalysisQuery, EMPTY_ANALYSIS_DATA, filterBarValues, filterOfBarValues, forgetMemoryOnUserSwitch, journalEditorTarget, journalOfDate, loadAnalysisData, recalculationInput,
  reportRangeText, type AnalysisData, type AnalysisFilter, type AnalysisQuery, type AnalysisSubTab, type JournalEditorTarget,
  type Platform, type TradeJournal,
} from './analysisRules';
import { AssetOverviewTab, type AssetOverviewChoices } from './AssetOverviewTab';
import { ChartsHeldBack } from './AnalysisChart';
import { DEFAULT_INDEX_CODES, signedCurrency } from './overviewRules';

void forgetMemoryOnUserSwitch();

// ---------------------------------------------------------------- slots of the later parts

/** What the journal editor is handed. Saving ends with a load of the page. */
export interface JournalEditorSlotProps extends JournalEditorTarget {
  isOpen: boolean;
  onClose: () => void;
  onSaved: () => void;
}

/** What the report export dialog is handed. */
export interface ReportDialogSlotProps {
  isOpen: boolean;
  onClose: () => void;
  metrics: AnalysisData['metrics'];
  outcome: AnalysisData['outcome'];
  assetTrend: AnalysisData['assetTrend'];
  tagMatrix: AnalysisData['tagMatrix'];
  rangeText: string;
}

/** What every sub-tab other than the asset overview is handed; each reads its own part. */
export interface SubTabSlotProps {
  data: AnalysisData;
  query: AnalysisQuery;
  loading: boolean;
  /** The accounts, for naming what belongs to one (the legacy notes). */
  platforms?: readonly Platform[];
  onOpenClearance?: (payload: JumpPayload) => void;
  onOpenTransactions?: (payload: JumpPayload) => void;
  openJournalEditor: (journal?: TradeJournal | null, date?: string | null) => void;
  deleteJournal: (date: string) => Promise<void>;
}

export type LaterSubTab = Exclude<AnalysisSubTab, 'assets'>;

export interface AnalysisPageProps {
  /** The page is the shown tab (Ctrl+J acts only then). */
  isActive?: boolean;
  onOpenClearance?: (payload: JumpPayload) => void;
  onOpenTransactions?: (payload: JumpPayload) => void;
  journalEditor?: ComponentType<JournalEditorSlotProps>;
  reportDialog?: ComponentType<ReportDialogSlotProps>;
  subTabs?: Partial<Record<LaterSubTab, ComponentType<SubTabSlotProps>>>;
}

export const SUB_TABS: readonly { id: AnalysisSubTab; label: string }[] = [
  { id: 'assets', label: '资产概览与日历' },
  { id: 'tStatistics', label: '日内做T诊断' },
  { id: 'attribution', label: '策略归因与画像' },
  { id: 'journal', label: '交易日记沉淀' },
];

/** Title of an action button whose dialog is not in this build yet. */
export const NOT_YET_TITLE = '该功能即将上线';

// ---------------------------------------------------------------- the page

interface EditorState extends JournalEditorTarget {
  isOpen: boolean;
}

export function AnalysisPage({ isActive = true, onOpenClearance, onOpenTransactions, journalEditor: JournalEditor, reportDialog: ReportDialog, subTabs = {} }: AnalysisPageProps) {
  const { isPrivacyMode } = usePrivacy();
  const [filter, setFilterState] = useState<AnalysisFilter>(analysisMemory.filter);
  const [subTab, setSubTabState] = useState<AnalysisSubTab>(analysisMemory.subTab);
  const [platforms, setPlatforms] = useState<Platform[]>([]);
  const [data, setData] = useState<AnalysisData>(EMPTY_ANALYSIS_DATA);
  const [loadRunning, setLoading] = useState(false);
  const [recalculating, setRecalculating] = useState(false);
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [reportOpen, setReportOpen] = useState(false);
  const [choices, setChoices] = useState<AssetOverviewChoices>(() => ({
    chartMode: 'asset',
    indexCodes: [...DEFAULT_INDEX_CODES],
    calendarAccountId: null,
    valueType: analysisMemory.calendarValueType,
    granularity: analysisMemory.calendarGranularity,
  }));

  const queryKey = JSON.stringify(buildAnalysisQuery(filter));
  const query = useMemo<AnalysisQuery>(() => JSON.parse(queryKey) as AnalysisQuery, [queryKey]);
  const queryRef = useRef(query);
  queryRef.current = query;

  const setFilter = (next: AnalysisFilter) => {
    analysisMemory.filter = next;
    setFilterState(next);
  };
  const setSubTab = (id: AnalysisSubTab) => {
    analysisMemory.subTab = id;
    setSubTabState(id);
  };
  const changeChoices = useCallback((next: Partial<AssetOverviewChoices>) => {
    if (next.valueType) analysisMemory.calendarValueType = next.valueType;
    if (next.granularity) analysisMemory.calendarGranularity = next.granularity;
    setChoices((c) => ({ ...c, ...next }));
  }, []);

  // Loads are not cancelled, but only the latest one started may store its replies: an
  // earlier filter's replies that settle late would otherwise replace the current ones.
  const latestLoad = useRef(0);
  const load = useCallback(async () => {
    const seq = ++latestLoad.current;
    setLoading(true);
    try {
      // The first screen's stored figures are shown as soon as they are in, and the
      // benchmark line whenever it comes; the other sub-tabs keep what they showed until
      // the whole load is in, while the page reads as loading.
      const next = await loadAnalysisData(queryRef.current, (slots) => {
        if (seq !== latestLoad.current) return false;
        setData((shown) => ({ ...shown, ...slots }));
        return true;
      });
      if (seq === latestLoad.current) setData(next);
    } catch (error) {
      console.error('加载复盘分析数据异常:', error);
    } finally {
      if (seq === latestLoad.current) setLoading(false);
    }
  }, []);

  // The account list follows the ledger: it is read whenever the page is shown, on
  // "刷新分析", and when an account is created, renamed or deleted anywhere in the window.
  // Only the newest read may store its list.
  const latestPlatforms = useRef(0);
  const loadPlatforms = useCallback(() => {
    const seq = ++latestPlatforms.current;
    invokeCommand<Platform[]>('get_platforms').then(
      (list) => { if (seq === latestPlatforms.current) setPlatforms(Array.isArray(list) ? list : []); },
      (error: unknown) => console.error('加载平台列表失败:', error),
    );
  }, []);

  useEffect(() => {
    if (isActive) loadPlatforms();
  }, [isActive, loadPlatforms]);
  useEffect(() => onAccountsChanged(loadPlatforms), [loadPlatforms]);

  // The page reads as loading from the render its filter changed in: the load starts in an
  // effect a task later, and a look in between would take the old filter's figures for the
  // new one's (and "刷新分析" would be enabled under a load about to start).
  const startedKey = useRef<string | null>(null);
  useEffect(() => {
    startedKey.current = queryKey;
    void load();
  }, [queryKey, load]);
  const loading = loadRunning || startedKey.current !== queryKey;

  const recalculate = async () => {
    setRecalculating(true);
    try {
      await invokeCommand('recalculate_pnl', { input: recalculationInput(queryRef.current) });
    } catch (error) {
      setRecalculating(false);
      showAlert(`重算盈亏失败: ${commandErrorText(error)}`);
      return;
    }
    setRecalculating(false);
    await load();
  };

  const openJournalEditor = useCallback((journal?: TradeJournal | null, date?: string | null) => {
    setEditor({ isOpen: true, ...journalEditorTarget(journal, date) });
  }, []);

  const deleteJournal = useCallback(async (date: string) => {
    if (!(await askConfirm(`确定删除 ${date} 的复盘日记吗？`))) return;
    try {
      await rawInvoke('delete_trade_journal', { date });
    } catch (error) {
      showAlert(`删除日记失败: ${commandErrorText(error)}`);
      return;
    }
    await load();
  }, [load]);

  useEffect(() => {
    if (!isActive) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'j') return;
      event.preventDefault();
      openJournalEditor();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [isActive, openJournalEditor]);

  const journalsRef = useRef(data.journals);
  journalsRef.current = data.journals;
  const onDayClick = useCallback((date: string) => openJournalEditor(journalOfDate(journalsRef.current, date), date), [openJournalEditor]);

  const schemas = useMemo(() => analysisFilterSchemas(platforms), [platforms]);
  const rangeText = reportRangeText(query);
  const busy = loading || recalculating;
  const metrics = data.metrics;
  const LaterTab = subTab === 'assets' ? null : subTabs[subTab];

  return (
    <div className="flex min-h-full flex-col gap-4 p-5" data-analysis-page data-loading={loading || undefined}>
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-xl font-bold">复盘与分析中心</h1>
          <p className="text-sm text-muted-foreground">全景式资产净值追踪、做T诊断、多维归因与复盘笔记沉淀</p>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <button type="button" disabled={!ReportDialog} onClick={() => setReportOpen(true)}
            title={ReportDialog ? '导出包含收益走势与战绩画像的高清长图报告' : NOT_YET_TITLE}
            className="flex h-9 items-center gap-1.5 rounded-md border border-border px-3 text-sm hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50">
            <Download className="h-4 w-4" aria-hidden />导出复盘报告
          </button>
          <button type="button" disabled={busy} onClick={() => void recalculate()} title="重新遍历交割单校准账户历史资产与盈亏"
            className="flex h-9 items-center gap-1.5 rounded-md border border-border px-3 text-sm hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50">
            <Wrench className={`h-4 w-4 ${recalculating ? 'animate-spin' : ''}`} aria-hidden />{recalculating ? '校准中...' : '重新校准盈亏'}
          </button>
          <button type="button" disabled={loading} onClick={() => { loadPlatforms(); void load(); }}
            className="flex h-9 items-center gap-1.5 rounded-md bg-primary px-3 text-sm text-primary-foreground hover:bg-primary/90 disabled:cursor-not-allowed disabled:opacity-60">
            <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} aria-hidden />刷新分析
          </button>
        </div>
      </div>

      <FilterBar schemas={schemas} values={filterBarValues(filter)} onChange={(values) => setFilter(filterOfBarValues(values))}
        className="rounded-lg border border-border bg-card px-4 py-3"
        extraRight={metrics && (
          <div className="ml-auto flex flex-wrap items-center gap-x-2 text-sm" data-headline>
            <span className="flex items-center gap-1 whitespace-nowrap"><span className="text-muted-foreground">累计净盈亏:</span>
              <span className={`font-mono font-semibold ${signColorClass(metrics.totalProfit)}`}>{isPrivacyMode ? '****' : signedCurrency(metrics.totalProfit)}</span></span>
            <span className="text-muted-foreground">|</span>
            <span className="flex items-center gap-1 whitespace-nowrap"><span className="text-muted-foreground">当前总资产:</span>
              <span className="font-mono font-semibold">{isPrivacyMode ? '****' : formatCurrency(toNumber(metrics.endAsset))}</span></span>
          </div>
        )} />

      <div role="tablist" aria-label="复盘分析视图" className="flex flex-wrap gap-1 border-b border-border">
        {SUB_TABS.map((t) => {
          const active = subTab === t.id;
          return (
            <button key={t.id} type="button" role="tab" aria-selected={active} data-subtab={t.id} onClick={() => setSubTab(t.id)}
              className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm ${active ? 'border-primary font-medium text-primary' : 'border-transparent text-muted-foreground hover:text-foreground'}`}>
              {t.label}
              {t.id === 'journal' && data.notes.length > 0 && (
                <span className="rounded-full bg-primary/15 px-1.5 text-[10px] text-primary" data-notes-badge>{data.notes.length}</span>
              )}
            </button>
          );
        })}
      </div>

      <div className="min-h-0 flex-1">
        <ChartsHeldBack.Provider value={data === EMPTY_ANALYSIS_DATA}>
        {subTab === 'assets' ? (
          <AssetOverviewTab data={data} platforms={platforms} choices={choices} onChoicesChange={changeChoices} onDayClick={onDayClick}
            onWriteToday={JournalEditor ? () => openJournalEditor() : null} writeTodayTitle={JournalEditor ? undefined : NOT_YET_TITLE} />
        ) : LaterTab ? (
          <LaterTab data={data} query={query} loading={loading} platforms={platforms} onOpenClearance={onOpenClearance} onOpenTransactions={onOpenTransactions}
            openJournalEditor={openJournalEditor} deleteJournal={deleteJournal} />
        ) : (
          <div data-subtab-content={subTab} className="flex h-64 flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-border text-muted-foreground">
            <p className="font-medium text-foreground">{SUB_TABS.find((t) => t.id === subTab)?.label}</p>
            <p className="text-sm">正在完善中...</p>
          </div>
        )}
        </ChartsHeldBack.Provider>
      </div>

      {JournalEditor && editor && (
        <JournalEditor {...editor} onClose={() => setEditor((e) => (e ? { ...e, isOpen: false } : e))} onSaved={() => void load()} />
      )}
      {ReportDialog && (
        <ReportDialog isOpen={reportOpen} onClose={() => setReportOpen(false)} metrics={data.metrics} outcome={data.outcome}
          assetTrend={data.assetTrend} tagMatrix={data.tagMatrix} rangeText={rangeText} />
      )}
    </div>
  );
}
