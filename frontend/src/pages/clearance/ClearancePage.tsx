import { useCallback, useMemo, useRef, useState } from 'react';
import { ChevronRight, Download, RefreshCw } from 'lucide-react';
import { useAuth } from '../../auth/AuthProvider';
import { CycleReviewDrawer } from '../../components/CycleReviewDrawer';
import { ExportSuccessDialog } from '../../components/ExportSuccessDialog';
import { FilterBar } from '../../components/filters/FilterBar';
import type { FilterValues } from '../../components/filters/filterRules';
import { usePrivacy } from '../../components/privacy';
import { useTableExport } from '../../components/tableExport';
import { VirtualSpacerRow } from '../../components/VirtualSpacer';
import { useVirtualRows } from '../../components/virtualRows';
import { joinClassNames } from '../../lib/classNames';
import { commandErrorText, invokeCommand } from '../../lib/command';
import { jumpFilterValues, jumpOrigin, useJumpPayload, useJumpTargetLoads, type JumpPayload, type JumpTargetProps } from '../../lib/jump';
import { formatCurrency, signColorClass, toNumber } from '../../lib/numbers';
import {
  BATCH_EXPORT_COLUMNS, BATCH_EXPORT_COLUMN_KINDS,
  TICKER_EXPORT_COLUMNS, TICKER_EXPORT_COLUMN_KINDS,
  annualizedText,
  batchExportRows,
  batchSummary,
  buildFilterSchemas,
  daysFooter,
  filterBatch,
  filterTicker,
  fractionPercent,
  signedMoney,
  tickerExportRows,
  tickerSummary,
  winRateText,
  type ClearancePlatform,
  type ClearanceRecord,
  type ClearanceSecurity,
  type ClearanceView,
  type LifecycleSummary,
} from './clearanceRules';
import { LifecycleDrawer } from './LifecycleDrawer';
import { useReadOnce } from '../../lib/useReadOnce';

const ROW_HEIGHT = 48;
const BATCH_COLUMNS = 11;
const TICKER_COLUMNS = 12;
const toolButton = 'inline-flex h-8 items-center gap-1 rounded-md border border-border px-3 text-xs hover:bg-muted disabled:opacity-50';

// The name column stays in view while a narrow window scrolls the table sideways.
const NAME_HEAD = 'sticky left-0 z-20 bg-card px-2 font-medium';
// The rows' name cells and the totals' label keep to that column: a label that scrolled
// with the rest would slide under the names.
const NAME_CELL = 'sticky left-0 z-[1] bg-card px-2 whitespace-nowrap shadow-[1px_0_0_hsl(var(--border))]';
// The totals row of either view stands above the rows (z-10, as the head does), or the
// name cell of a row passing under it would show through its label.
const TOTALS_FOOT = 'sticky bottom-0 z-10 bg-card font-medium shadow-[0_-1px_0_hsl(var(--border))]';

export function ClearancePage({ isActive, jumpPayload, onJumpConsumed }: JumpTargetProps) {
  const { user } = useAuth();
  const { isPrivacyMode } = usePrivacy();
  const [records, setRecords] = useState<ClearanceRecord[]>([]);
  const [platforms, setPlatforms] = useState<ClearancePlatform[]>([]);
  const [securities, setSecurities] = useState<ClearanceSecurity[]>([]);
  const [summaries, setSummaries] = useState<LifecycleSummary[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [view, setView] = useState<ClearanceView>('batch');
  const [values, setValues] = useState<FilterValues>({});
  const [banner, setBanner] = useState<string | null>(null);
  const [cycleId, setCycleId] = useState<number | null>(null);
  const [lifecycleOf, setLifecycleOf] = useState<number | null>(null);
  const { isExporting, exportSuccessPath, setExportSuccessPath, exportSlice } = useTableExport(user?.id);
  const token = useRef(0);
  // Read once per mount, not on every load (each show of the tab loads).
  const readSecurities = useReadOnce(() => invokeCommand<ClearanceSecurity[]>('get_securities'));

  const load = useCallback(async () => {
    const mine = ++token.current;
    setLoading(true);
    try {
      const [r, p, s, l] = await Promise.all([
        invokeCommand<ClearanceRecord[]>('get_clearance_records'),
        invokeCommand<ClearancePlatform[]>('get_platforms'),
        readSecurities(),
        invokeCommand<LifecycleSummary[]>('get_ticker_lifecycle_summaries').catch((e: unknown) => {
          console.error('加载标的生命周期失败:', e);
          return [];
        }),
      ]);
      if (mine !== token.current) return;
      setRecords(r ?? []);
      setPlatforms(p ?? []);
      setSecurities(s ?? []);
      setSummaries(l ?? []);
      setLoadError(null);
    } catch (error) {
      // The rows of the last good load stay; the failure is said, not shown as an empty ledger.
      console.error('加载清仓记录失败:', error);
      if (mine === token.current) setLoadError(commandErrorText(error));
    } finally {
      if (mine === token.current) setLoading(false);
    }
  }, [readSecurities]);

  const loadQuietly = useCallback(() => void load(), [load]);
  useJumpTargetLoads(isActive, jumpPayload, loadQuietly);

  useJumpPayload(jumpPayload, onJumpConsumed, (payload: JumpPayload) => {
    setValues(jumpFilterValues(payload));
    setBanner(jumpOrigin(payload));
    void load();
    if (payload.cycleId !== undefined && payload.cycleId !== null) setCycleId(payload.cycleId);
  });

  const schemas = useMemo(() => buildFilterSchemas(records, platforms, securities), [records, platforms, securities]);
  const batchRows = useMemo(() => filterBatch(records, values), [records, values]);
  const tickerRows = useMemo(() => filterTicker(summaries, values, platforms), [summaries, values, platforms]);
  const batch = useMemo(() => batchSummary(batchRows), [batchRows]);
  const ticker = useMemo(() => tickerSummary(tickerRows), [tickerRows]);
  const { listRef, window: win } = useVirtualRows(view === 'batch' ? batchRows.length : 0, { rowHeight: ROW_HEIGHT, overscan: 8, fallbackRows: 40 });
  const { listRef: tickerListRef, window: tickerWin } = useVirtualRows(view === 'ticker' ? tickerRows.length : 0, { rowHeight: ROW_HEIGHT, overscan: 8, fallbackRows: 40 });

  const money = (v: unknown) => signedMoney(v, isPrivacyMode, formatCurrency);
  const plain = (v: unknown) => (isPrivacyMode ? '****' : formatCurrency(v));
  const dividendText = (v: unknown) => (toNumber(v) > 0 ? `+${plain(v)}` : '-');
  const shownCount = view === 'batch' ? batchRows.length : tickerRows.length;

  const runExport = () =>
    void (view === 'batch'
      ? exportSlice({ sheetName: '清仓战绩表', columns: BATCH_EXPORT_COLUMNS, columnKinds: BATCH_EXPORT_COLUMN_KINDS, rows: batchExportRows(batchRows) })
      : exportSlice({ sheetName: '标的全景战报表', columns: TICKER_EXPORT_COLUMNS, columnKinds: TICKER_EXPORT_COLUMN_KINDS, rows: tickerExportRows(tickerRows) }));

  const days = daysFooter(batch);
  return (
    <div className="flex h-full flex-col gap-3 p-4" data-clearance-page="">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-lg font-semibold">清仓记录与全生命周期复盘</h1>
          <p className="text-xs text-muted-foreground">历史已完结交易批次复盘与标的全景战绩透视</p>
          {loadError && (
            <p className="mt-1 text-xs text-amber-500" role="alert" data-load-error="">
              加载清仓记录失败: {loadError}
            </p>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <div className="inline-flex rounded-md border border-border p-0.5 text-xs">
            {(
              [
                ['batch', '按清仓批次'],
                ['ticker', '按标的汇总'],
              ] as const
            ).map(([id, label]) => (
              <button
                key={id}
                type="button"
                data-view={id}
                aria-pressed={view === id}
                className={joinClassNames('rounded px-3 py-1', view === id ? 'bg-primary text-primary-foreground' : 'hover:bg-muted')}
                onClick={() => setView(id)}
              >
                {label}
                {id === 'ticker' && summaries.length > 0 && <span className="ml-1 rounded-full bg-muted px-1.5 text-[10px] text-foreground">{summaries.length}</span>}
              </button>
            ))}
          </div>
          <button
            type="button"
            className={toolButton}
            data-export=""
            disabled={isExporting || shownCount === 0}
            title={view === 'batch' ? '导出当前筛选的清仓战绩表 (Excel)' : '导出标的全景战报表 (Excel)'}
            onClick={runExport}
          >
            <Download className="h-3.5 w-3.5" aria-hidden="true" />
            {isExporting ? '导出中...' : view === 'batch' ? '导出批次战绩' : '导出标的战报'}
          </button>
          <button type="button" className={toolButton} title="刷新数据" disabled={loading} onClick={() => void load()}>
            <RefreshCw className={joinClassNames('h-3.5 w-3.5', loading && 'animate-spin')} aria-hidden="true" />
            刷新
          </button>
        </div>
      </div>

      {banner && (
        <div className="flex items-center justify-between rounded-md border border-primary/40 bg-primary/10 px-3 py-2 text-xs text-primary" data-jump-banner="">
          <span>已从{banner}跳转并按当前标的筛选清仓复盘</span>
          <button
            type="button"
            className="rounded px-2 py-0.5 hover:bg-primary/20"
            onClick={() => {
              setValues({});
              setBanner(null);
            }}
          >
            清除过滤
          </button>
        </div>
      )}

      <FilterBar
        schemas={schemas}
        values={values}
        onChange={setValues}
        extraRight={
          <span className="flex items-center gap-2 whitespace-nowrap text-xs text-muted-foreground" data-match-count="">
            {view === 'batch' ? `匹配 ${batchRows.length} / ${records.length} 笔` : `标的 ${tickerRows.length} / ${summaries.length} 只`}
            <span className="h-3 w-px bg-border" />
            <span>
              {view === 'batch' ? '累计净盈亏: ' : '全景总盈亏: '}
              <span className={signColorClass(view === 'batch' ? batch.netProfit : ticker.allTimePnl)}>{money(view === 'batch' ? batch.netProfit : ticker.allTimePnl)}</span>
            </span>
          </span>
        }
      />

      {/* Square corners: the web view repaints a scroller with rounded corners whole at every
          scrolled frame (several times the cost of one with square corners). */}
      <div className="min-h-0 flex-1 overflow-auto border border-border" data-clearance-scroller="">
        {view === 'batch' ? (
          <table className="w-full min-w-[1100px] border-collapse text-xs" data-clearance-table="batch">
            <thead className="sticky top-0 z-10 bg-card text-muted-foreground shadow-[0_1px_0_hsl(var(--border))]">
              <tr className="h-9 text-left">
                <th className={NAME_HEAD}>股票名称/代码</th>
                <th className="px-2 font-medium">交易平台</th>
                <th className="px-2 font-medium">开仓/清仓日期</th>
                <th className="px-2 text-right font-medium">持有天数</th>
                <th className="px-2 text-right font-medium">买入均价</th>
                <th className="px-2 text-right font-medium">卖出均价</th>
                <th className="px-2 text-right font-medium">成交股数</th>
                <th className="px-2 text-right font-medium">盈亏金额</th>
                <th className="px-2 text-right font-medium">收益率</th>
                <th className="px-2 text-right font-medium">年化收益率</th>
                <th className="w-6" />
              </tr>
            </thead>
            <tbody ref={listRef}>
              <VirtualSpacerRow height={win.padTop} colSpan={BATCH_COLUMNS} />
              {batchRows.slice(win.start, win.end).map((r) => {
                const profit = toNumber(r.netProfit);
                const tone = signColorClass(profit);
                return (
                  <tr key={r.id} data-cycle-id={r.id} style={{ height: ROW_HEIGHT }} className="group cursor-pointer border-b border-border/60 hover:bg-muted/40" onClick={() => setCycleId(r.id)}>
                    <td className={NAME_CELL}>
                      <div className="font-medium">{r.name}</div>
                      <div className="text-muted-foreground">{r.code}</div>
                    </td>
                    <td className="px-2"><span className="rounded bg-muted px-1.5 py-0.5">{r.platformName}</span></td>
                    <td className="px-2 whitespace-nowrap">
                      <div>{r.openDate}</div>
                      <div className="text-muted-foreground">{r.closeDate}</div>
                    </td>
                    <td className="px-2 text-right">{r.daysHeld} 天</td>
                    <td className="px-2 text-right">{plain(r.buyAvgPrice)}</td>
                    <td className="px-2 text-right">{plain(r.sellAvgPrice)}</td>
                    <td className="px-2 text-right">{r.volume}</td>
                    <td className={`px-2 text-right font-mono ${tone}`}>{money(r.netProfit)}</td>
                    <td className={`px-2 text-right font-mono ${tone}`}>
                      {fractionPercent(r.profitRate)}
                      {profit > 0 ? ' ↑' : profit < 0 ? ' ↓' : ''}
                    </td>
                    <td className={`px-2 text-right font-mono ${tone}`}>{annualizedText(r.annualizedReturnRate)}</td>
                    <td className="px-1 text-muted-foreground opacity-0 group-hover:opacity-100"><ChevronRight className="h-3.5 w-3.5" /></td>
                  </tr>
                );
              })}
              <VirtualSpacerRow height={win.padBottom} colSpan={BATCH_COLUMNS} />
              {batchRows.length === 0 && !loading && !loadError && (
                <tr>
                  <td colSpan={BATCH_COLUMNS} className="py-10 text-center text-muted-foreground">暂无符合条件的清仓记录</td>
                </tr>
              )}
            </tbody>
            {batchRows.length > 0 && (
              <tfoot className={TOTALS_FOOT} data-footer="">
                <tr className="h-9">
                  <td className={NAME_CELL}>合计 ({batch.count} 笔)</td>
                  <td className="px-2">-</td>
                  <td className="px-2">-</td>
                  <td className="px-2 text-right" title={days.title}>{days.text}</td>
                  <td className="px-2 text-right">-</td>
                  <td className="px-2 text-right">-</td>
                  <td className="px-2 text-right">{batch.volume}</td>
                  <td className={`px-2 text-right font-mono ${signColorClass(batch.netProfit)}`}>{money(batch.netProfit)}</td>
                  <td className="px-2 text-right font-mono">{(batch.meanRate * 100).toFixed(2)}%</td>
                  <td className="px-2 text-right font-mono">{(batch.pooledAnnualizedRate * 100).toFixed(2)}%</td>
                  <td />
                </tr>
              </tfoot>
            )}
          </table>
        ) : (
          <table className="w-full min-w-[1200px] border-collapse text-xs" data-clearance-table="ticker">
            <thead className="sticky top-0 z-10 bg-card text-muted-foreground shadow-[0_1px_0_hsl(var(--border))]">
              <tr className="h-9 text-left">
                {['股票名称/代码', '状态', '关联账户', '历史轮次', '清仓胜率', '累计结清盈亏', '在持浮动盈亏', '历史全景总盈亏', '累计分红', '平均持股', '首建 / 最近清仓', ''].map((h, i) => (
                  <th key={i} className={i === 0 ? NAME_HEAD : 'px-2 font-medium'}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody ref={tickerListRef}>
              <VirtualSpacerRow height={tickerWin.padTop} colSpan={TICKER_COLUMNS} />
              {tickerRows.slice(tickerWin.start, tickerWin.end).map((s) => (
                <tr key={s.securityId} data-security-id={s.securityId} style={{ height: ROW_HEIGHT }} className="cursor-pointer border-b border-border/60 hover:bg-muted/40" onClick={() => setLifecycleOf(s.securityId)}>
                  <td className={NAME_CELL}>
                    <div className="font-medium">{s.name}</div>
                    <div className="text-muted-foreground">{s.code}</div>
                  </td>
                  <td className="px-2">
                    <span className={`rounded px-1.5 py-0.5 ${s.status === 'HOLDING' ? 'bg-amber-100 text-amber-700' : 'bg-muted text-muted-foreground'}`}>{s.statusLabel}</span>
                  </td>
                  <td className="px-2">
                    <div className="flex max-w-[12rem] gap-1 overflow-hidden whitespace-nowrap">
                      {s.platformNames.map((n) => (
                        <span key={n} className="rounded bg-muted px-1 text-[10px]">{n}</span>
                      ))}
                    </div>
                  </td>
                  <td className="px-2">{s.closedCycles} / {s.totalCycles} 轮</td>
                  <td className="px-2">
                    <div>{winRateText(s.winRate)}</div>
                    <div className="text-muted-foreground">{s.winCycles}胜 {s.closedCycles - s.winCycles}负</div>
                  </td>
                  <td className={`px-2 font-mono ${signColorClass(s.closedPnl)}`}>{money(s.closedPnl)}</td>
                  <td className={`px-2 font-mono ${signColorClass(s.floatingPnl)}`}>{s.floatingPnl === null ? '-' : money(s.floatingPnl)}</td>
                  <td className={`px-2 font-mono ${signColorClass(s.allTimePnl)}`}>{money(s.allTimePnl)}</td>
                  <td className={`px-2 font-mono ${toNumber(s.totalDividend) > 0 ? 'text-amber-600' : ''}`}>{dividendText(s.totalDividend)}</td>
                  <td className="px-2">{s.avgHoldingDays} 天</td>
                  <td className="px-2 whitespace-nowrap">
                    <div>{s.firstOpenDate ?? '-'}</div>
                    <div className="text-muted-foreground">{s.lastCloseDate ?? '-'}</div>
                  </td>
                  <td className="px-2">
                    <button type="button" className="rounded border border-border px-2 py-0.5 hover:bg-muted" onClick={(e) => { e.stopPropagation(); setLifecycleOf(s.securityId); }}>
                      历程
                    </button>
                  </td>
                </tr>
              ))}
              <VirtualSpacerRow height={tickerWin.padBottom} colSpan={TICKER_COLUMNS} />
              {tickerRows.length === 0 && !loading && !loadError && (
                <tr>
                  <td colSpan={TICKER_COLUMNS} className="py-10 text-center text-muted-foreground">暂无符合条件的标的生命周期记录</td>
                </tr>
              )}
            </tbody>
            {tickerRows.length > 0 && (
              <tfoot className={TOTALS_FOOT} data-footer="">
                <tr className="h-9">
                  <td className={NAME_CELL}>标的合计 ({ticker.count} 只)</td>
                  <td className="px-2">-</td>
                  <td className="px-2">-</td>
                  <td className="px-2">{ticker.closedCycles} / {ticker.totalCycles} 轮</td>
                  <td className="px-2">均 {Math.round(ticker.pooledWinRate * 100)}%</td>
                  <td className={`px-2 font-mono ${signColorClass(ticker.closedPnl)}`}>{money(ticker.closedPnl)}</td>
                  <td className={`px-2 font-mono ${signColorClass(ticker.floatingPnl)}`}>{money(ticker.floatingPnl)}</td>
                  <td className={`px-2 font-mono ${signColorClass(ticker.allTimePnl)}`}>{money(ticker.allTimePnl)}</td>
                  <td className="px-2 font-mono text-amber-600">{dividendText(ticker.totalDividend)}</td>
                  <td className="px-2">-</td>
                  <td className="px-2">-</td>
                  <td />
                </tr>
              </tfoot>
            )}
          </table>
        )}
      </div>

      <LifecycleDrawer securityId={lifecycleOf} onClose={() => setLifecycleOf(null)} onOpenCycle={setCycleId} />
      <CycleReviewDrawer cycleId={cycleId} onClose={() => setCycleId(null)} />
      <ExportSuccessDialog exportPath={exportSuccessPath} onClose={() => setExportSuccessPath(null)} title={view === 'batch' ? '清仓战绩表导出成功' : '标的全景战报导出成功'} />
    </div>
  );
}
