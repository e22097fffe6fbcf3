import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { ClipboardPaste, Download, Filter, MoreHorizontal, Plus, RefreshCw, Tags, Upload } from 'lucide-react';
import { useAuth } from '../../auth/AuthProvider';
import { ExportSuccessDialog } from '../../components/ExportSuccessDialog';
import { FilterBar } from '../../components/filters/FilterBar';
import type { FilterValues } from '../../components/filters/filterRules';
import { Modal } from '../../components/Modal';
import { usePrivacy } from '../../components/privacy';
import { useTableExport } from '../../components/tableExport';
import { useDismiss } from '../../components/useDismiss';
import { TagChip } from '../../components/tags/TagChip';
import { tagCommands, type Tag } from '../../components/tags/tagCommands';
import { TagPickerDialog } from '../../components/tags/TagPickerDialog';
import { TransactionEntryForm, type TransactionInitialValues } from '../../components/TransactionEntryForm';
import type { EntrySecurity, TransactionRecord } from '../../components/transactionEntryRules';
import { VirtualSpacerRow } from '../../components/VirtualSpacer';
import { useVirtualRows } from '../../components/virtualRows';
import { joinClassNames } from '../../lib/classNames';
import { invokeCommand } from '../../lib/command';
import { jumpFilterValues, jumpOrigin, useDropWhenHidden, useJumpPayload, useJumpTargetLoads, type JumpPayload, type JumpTargetProps } from '../../lib/jump';
import { formatCurrency, signColorClass, toNumber } from '../../lib/numbers';
import {
  buildFilterSchemas,
  buildRowViews,
  computeTotals,
  ENTRY_TITLES,
  entryInitialValues,
  EXPORT_COLUMNS, EXPORT_COLUMN_KINDS,
  exportRows,
  filterRows,
  typeLabel,
  updateInput,
  type EntryMode,
  type PagePlatform,
  type Transaction,
  type TransactionRowView,
} from './transactionRules';
import { mergeTagEntries, withoutTagFilter, withoutTags } from './tagMap';
import { ClipboardImportDialog } from './ClipboardImportDialog';
import { ImportWizard } from './ImportWizard';
import { isPasteTarget, readClipboardText } from './importRules';
import { useReadOnce } from '../../lib/useReadOnce';

/** Raised by the holdings page after a quick trade; the page reloads on it. */
export { TRANSACTION_CREATED_EVENT } from '../../lib/jump';

const ROW_HEIGHT = 44;
// Fixed widths, so that rows scrolled in and out never shift the columns; they add up to
// what a 1280-pixel window leaves beside the sidebar and the scroll bar.
const COLUMN_WIDTHS = [48, 84, 76, 100, 70, 78, 64, 110, 82, 106, 120, 70, 44];
const COLUMN_COUNT = COLUMN_WIDTHS.length;
/** Rows painted first, while the whole ledger is still on its way. */
const FIRST_ROWS = 200;

const BADGES: Record<string, string> = {
  BUY: 'bg-rose-500/15 text-rose-500',
  SELL: 'bg-emerald-500/15 text-emerald-500',
  DIVIDEND: 'bg-yellow-500/15 text-yellow-600',
  DIVIDEND_STOCK: 'bg-sky-500/15 text-sky-500',
};

const toolButton =
  'inline-flex h-8 items-center gap-1 whitespace-nowrap rounded-md border border-border px-3 text-xs hover:bg-muted disabled:cursor-not-allowed disabled:opacity-50';

/** Resolves once the browser has painted what is rendered now. */
function nextFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

interface EntryState {
  mode: EntryMode;
  row: TransactionRowView | null;
  initial: TransactionInitialValues;
}

interface TagTarget {
  ids: number[];
  preselected: number[];
}

export function TransactionsPage({ isActive, jumpPayload, onJumpConsumed }: JumpTargetProps) {
  const { user } = useAuth();
  const { isPrivacyMode, maskAmount } = usePrivacy();
  const [platforms, setPlatforms] = useState<PagePlatform[]>([]);
  const [securities, setSecurities] = useState<EntrySecurity[]>([]);
  const [transactions, setTransactions] = useState<Transaction[]>([]);
  const [complete, setComplete] = useState(false);
  const [tags, setTags] = useState<Tag[]>([]);
  const [tagMap, setTagMap] = useState<ReadonlyMap<number, Tag[]>>(new Map());
  const [filterValues, setFilterValues] = useState<FilterValues>({});
  const [showFilters, setShowFilters] = useState(true);
  const [multiSelect, setMultiSelect] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const [menuFor, setMenuFor] = useState<number | null>(null);
  const [entry, setEntry] = useState<EntryState | null>(null);
  const [pendingDelete, setPendingDelete] = useState<TransactionRowView | null>(null);
  const [tagTarget, setTagTarget] = useState<TagTarget | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  const [jumpBanner, setJumpBanner] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [clipboard, setClipboard] = useState<{ text: string } | null>(null);
  const { isExporting, exportSuccessPath, setExportSuccessPath, exportSlice } = useTableExport(user?.id);

  const reloadToken = useRef(0);
  const everLoaded = useRef(false);

  const loadTagsOf = useCallback(async (ids: number[]) => {
    if (ids.length === 0) return;
    try {
      const entries = await tagCommands.getTransactionTags(ids);
      setTagMap((m) => mergeTagEntries(m, ids, entries ?? []));
    } catch (error) {
      console.error('加载交易流水标签失败', error);
    }
  }, []);

  const loadTagList = useCallback(async () => {
    try {
      setTags((await tagCommands.getTags()) ?? []);
    } catch (error) {
      console.error('加载标签列表失败', error);
    }
  }, []);

  // Read once per mount, not on every reload; this page's own writes read it afresh.
  const readSecurities = useReadOnce(() => invokeCommand<EntrySecurity[]>('get_securities').then((s) => s ?? []));

  const reload = useCallback(async (freshSecurities = false) => {
    const token = ++reloadToken.current;
    const current = () => token === reloadToken.current;
    setLoading(true);
    setPageError(null);
    try {
      const lists = Promise.all([invokeCommand<PagePlatform[]>('get_platforms'), readSecurities(freshSecurities)]);
      let whole: Promise<Transaction[]>;
      if (!everLoaded.current) {
        // The newest rows first. The whole ledger is asked for once they are here and taken
        // in after they are painted: its reply (seconds at 20,000 trades) is decoded on the
        // page's only thread and would hold back the first frame.
        const [[p, s], t] = await Promise.all([lists, invokeCommand<Transaction[]>('get_transactions', { query: { limit: FIRST_ROWS } })]);
        if (!current()) return;
        whole = invokeCommand<Transaction[]>('get_transactions');
        whole.catch(() => undefined);
        // Committed now, not batched with the whole list's update, so that the frame waited for shows them.
        flushSync(() => {
          setPlatforms(p ?? []);
          setSecurities(s ?? []);
          setTransactions(t ?? []);
        });
        await nextFrame();
        if (!current()) return;
      } else {
        whole = invokeCommand<Transaction[]>('get_transactions');
      }
      const [[p, s], t] = await Promise.all([lists, whole]);
      if (!current()) return;
      everLoaded.current = true;
      setPlatforms(p ?? []);
      setSecurities(s ?? []);
      setTransactions(t ?? []);
      setComplete(true);
      void loadTagsOf((t ?? []).map((x) => x.id));
      void loadTagList();
    } catch (error) {
      if (current()) setPageError((error instanceof Error && error.message) || '加载交易记录失败');
    } finally {
      if (current()) setLoading(false);
    }
  }, [loadTagsOf, loadTagList, readSecurities]);

  // Each show of the tab reads the whole ledger afresh, so the rows a hidden page holds are
  // never shown again: at 20,000 trades they, their row views and their tags are tens of
  // megabytes of the web process, kept beside the other tabs' lists. They go when the tab is
  // hidden, and the next show starts like the first one: the newest rows, then the rest.
  useDropWhenHidden(isActive, () => {
    reloadToken.current += 1;
    everLoaded.current = false;
    setTransactions([]);
    setComplete(false);
    setTagMap(new Map());
    // Every show loads: its first frame says so rather than showing an empty ledger.
    setLoading(true);
  });

  const reloadQuietly = useCallback(() => void reload(), [reload]);
  useJumpTargetLoads(isActive, jumpPayload, reloadQuietly);

  useJumpPayload(jumpPayload, onJumpConsumed, (payload: JumpPayload) => {
    setFilterValues(jumpFilterValues(payload));
    setJumpBanner(jumpOrigin(payload));
    void reload();
  });

  const securityById = useMemo(() => new Map(securities.map((s) => [s.id, s])), [securities]);
  const rows = useMemo(() => buildRowViews(transactions, platforms, securities), [transactions, platforms, securities]);
  const schemas = useMemo(() => buildFilterSchemas(transactions, platforms, securities, tags), [transactions, platforms, securities, tags]);
  const filtered = useMemo(() => filterRows(rows, filterValues, tagMap, securityById), [rows, filterValues, tagMap, securityById]);
  const totals = useMemo(() => computeTotals(filtered), [filtered]);
  const { listRef, window: view } = useVirtualRows(filtered.length, { rowHeight: ROW_HEIGHT, overscan: 8, fallbackRows: 40 });

  const dialogOpen = entry !== null || tagTarget !== null || wizardOpen || clipboard !== null;
  const leaveMultiSelect = useCallback(() => {
    setSelected(new Set());
    setMultiSelect(false);
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && multiSelect && !dialogOpen) leaveMultiSelect();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [multiSelect, dialogOpen, leaveMultiSelect]);

  // Ctrl+V outside a text field opens the clipboard import with the pasted text. The text
  // comes with the paste event (the keydown stays uncancelled, or no paste event follows).
  useEffect(() => {
    if (!isActive || dialogOpen || pendingDelete !== null) return undefined;
    const onPaste = (event: ClipboardEvent) => {
      if (!isPasteTarget(document.activeElement)) return;
      event.preventDefault();
      setClipboard({ text: event.clipboardData?.getData('text/plain') ?? '' });
    };
    document.addEventListener('paste', onPaste);
    return () => document.removeEventListener('paste', onPaste);
  }, [isActive, dialogOpen, pendingDelete]);

  // Read inside the click itself: the web view grants the clipboard only during a user gesture.
  const openClipboardImport = async () => setClipboard({ text: await readClipboardText() });

  // The row menu closes on Escape and on a press outside every action menu.
  useDismiss(menuFor !== null, '[data-transaction-action-menu]', () => setMenuFor(null));

  const openEntry = (mode: EntryMode, row: TransactionRowView | null) => {
    setMenuFor(null);
    setEntry({ mode, row, initial: entryInitialValues(mode, row, platforms) });
  };

  const submitEntry = async (record: TransactionRecord) => {
    if (!entry) return;
    setSaving(true);
    try {
      if (entry.mode === 'edit' && entry.row) await invokeCommand('update_transaction', { input: updateInput(record, entry.row) });
      else await invokeCommand('create_transaction', { input: record });
      setEntry(null);
      void reload(true);
    } catch (error) {
      setPageError((error instanceof Error && error.message) || (entry.mode === 'edit' ? '更新交易失败' : '新增交易失败'));
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async () => {
    if (!pendingDelete) return;
    setDeleting(true);
    try {
      await invokeCommand('delete_transaction', { id: pendingDelete.id });
      setPendingDelete(null);
      void reload();
    } catch (error) {
      setPageError((error instanceof Error && error.message) || '删除交易失败');
    } finally {
      setDeleting(false);
    }
  };

  const openTags = (row: TransactionRowView) => {
    setMenuFor(null);
    setTagTarget({ ids: [row.id], preselected: (tagMap.get(row.id) ?? []).map((t) => t.id) });
  };

  const confirmTags = async (tagIds: number[]) => {
    if (!tagTarget) return;
    await tagCommands.batchSetTransactionTags(tagTarget.ids, tagIds, 'replace');
    await loadTagsOf(tagTarget.ids);
    void loadTagList();
    leaveMultiSelect();
  };

  const allSelected = filtered.length > 0 && filtered.every((r) => selected.has(r.id));
  const toggleAll = () => setSelected(allSelected ? new Set() : new Set(filtered.map((r) => r.id)));
  const toggleOne = (id: number) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  // The rows get one object whose functions never change, so that a row re-renders only
  // when what it shows does (a scrolled window re-renders just the rows scrolled in).
  const latestActions = useRef<RowActions | null>(null);
  latestActions.current = {
    openTags,
    toggleOne,
    toggleMenu: (id) => setMenuFor((m) => (m === id ? null : id)),
    openEntry,
    askDelete: (row) => {
      setMenuFor(null);
      setPendingDelete(row);
    },
  };
  const rowActions = useMemo<RowActions>(() => ({
    openTags: (row) => latestActions.current?.openTags(row),
    toggleOne: (id) => latestActions.current?.toggleOne(id),
    toggleMenu: (id) => latestActions.current?.toggleMenu(id),
    openEntry: (mode, row) => latestActions.current?.openEntry(mode, row),
    askDelete: (row) => latestActions.current?.askDelete(row),
  }), []);

  const runExport = () =>
    void exportSlice({ sheetName: '交易记录', columns: EXPORT_COLUMNS, columnKinds: EXPORT_COLUMN_KINDS, rows: exportRows(filtered) });

  const money = (value: string) => maskAmount(formatCurrency(value));
  const fee = (value: string) => (isPrivacyMode ? '**' : value);

  const countText = complete ? `匹配到 ${filtered.length} / ${rows.length} 条` : '正在加载全部记录...';

  return (
    <div className="flex h-full flex-col gap-3 p-4" data-transactions-page="">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-lg font-semibold">交易记录</h1>
          <p className="text-xs text-muted-foreground">资金往来与证券买卖流水详情</p>
          {pageError && <p className="mt-1 text-xs text-amber-500" role="alert">{pageError}</p>}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <button type="button" className={joinClassNames(toolButton, 'border-primary bg-primary text-primary-foreground hover:bg-primary/90')} onClick={() => openEntry('create', null)}>
            <Plus className="h-3.5 w-3.5" aria-hidden="true" />
            添加交易
          </button>
          <button
            type="button"
            title="显示/隐藏筛选栏"
            aria-pressed={showFilters}
            className={joinClassNames(toolButton, showFilters && 'border-primary/60 bg-primary/10 text-primary')}
            onClick={() => setShowFilters((s) => !s)}
          >
            <Filter className="h-3.5 w-3.5" aria-hidden="true" />
            筛选
          </button>
          <button type="button" title="快速提取剪贴板交易文本并入库 (Ctrl+V)" className={toolButton} onClick={() => void openClipboardImport()}>
            <ClipboardPaste className="h-3.5 w-3.5" aria-hidden="true" />
            剪贴板提取
          </button>
          <button type="button" title="批量导入交易记录" className={toolButton} onClick={() => setWizardOpen(true)}>
            <Upload className="h-3.5 w-3.5" aria-hidden="true" />
            导入记录
          </button>
          {multiSelect && selected.size > 0 && (
            <button
              type="button"
              title="为选中的交易批量设置策略与心理标签"
              className={joinClassNames(toolButton, 'border-primary/60 text-primary')}
              onClick={() => setTagTarget({ ids: [...selected], preselected: [] })}
            >
              <Tags className="h-3.5 w-3.5" aria-hidden="true" />
              批量打标 ({selected.size})
            </button>
          )}
          {multiSelect && (
            <button type="button" title="退出多选模式 (Esc)" className={toolButton} onClick={leaveMultiSelect}>
              退出多选
            </button>
          )}
          <button
            type="button"
            title="导出当前筛选的交易记录 (Excel)"
            disabled={isExporting || !complete || filtered.length === 0}
            className={toolButton}
            onClick={runExport}
          >
            <Download className="h-3.5 w-3.5" aria-hidden="true" />
            {isExporting ? '导出中...' : '导出记录'}
          </button>
          <button type="button" title="刷新数据" aria-label="刷新数据" disabled={loading} className={joinClassNames(toolButton, 'px-2')} onClick={() => void reload()}>
            <RefreshCw className={joinClassNames('h-3.5 w-3.5', loading && 'animate-spin')} aria-hidden="true" />
          </button>
        </div>
      </div>

      {jumpBanner && (
        <div className="flex items-center justify-between rounded-md border border-primary/40 bg-primary/10 px-3 py-2 text-xs text-primary">
          <span>已从{jumpBanner}跳转并按当前标的/平台过滤交易流水</span>
          <button
            type="button"
            className="rounded px-2 py-0.5 hover:bg-primary/20"
            onClick={() => {
              setFilterValues({});
              setJumpBanner(null);
            }}
          >
            清除过滤
          </button>
        </div>
      )}

      {showFilters && (
        <FilterBar
          schemas={schemas}
          values={filterValues}
          onChange={setFilterValues}
          extraRight={<span className="whitespace-nowrap text-xs text-muted-foreground" data-match-count="">{countText}</span>}
        />
      )}

      {/* Square corners: the web view repaints a scroller with rounded corners whole at every
          scrolled frame (several times the cost of one with square corners). */}
      <div className="min-h-0 flex-1 overflow-auto border border-border" data-transactions-scroller="">
        <table className="w-full min-w-[1052px] table-fixed border-collapse text-xs">
          <colgroup>
            {COLUMN_WIDTHS.map((w, i) => (
              <col key={i} style={{ width: w }} />
            ))}
          </colgroup>
          <thead className="sticky top-0 z-20 bg-card text-muted-foreground shadow-[0_1px_0_hsl(var(--border))]">
            <tr className="h-9 text-left">
              <th className="px-2 text-center font-medium">
                {multiSelect ? (
                  <input type="checkbox" aria-label={allSelected ? '取消全选' : '全选当前'} title={allSelected ? '取消全选' : '全选当前'} checked={allSelected} onChange={toggleAll} />
                ) : (
                  <button type="button" title="点击进入多选模式" className="text-primary hover:underline" onClick={() => setMultiSelect(true)}>
                    多选
                  </button>
                )}
              </th>
              <th className="px-2 font-medium">交易时间</th>
              <th className="px-2 font-medium">交易平台</th>
              <th className="px-2 font-medium">名称/代码</th>
              <th className="px-2 font-medium">交易类型</th>
              <th className="px-2 text-right font-medium">成交价</th>
              <th className="px-2 text-right font-medium">数量</th>
              <th className="px-2 text-right font-medium">成交金额</th>
              <th className="px-2 text-right font-medium">税费合计</th>
              <th className="px-2 text-right font-medium">净金额变动</th>
              <th className="px-2 font-medium">策略/心理标签</th>
              <th className="px-2 font-medium">备注</th>
              <th className={joinClassNames(ACTION_CELL, 'px-2 text-center font-medium')}>操作</th>
            </tr>
          </thead>
          <tbody ref={listRef}>
            <VirtualSpacerRow height={view.padTop} colSpan={COLUMN_COUNT} />
            {/* Keyed by place in the list, not by trade: a search or a filter that changes
                which trades are in view refills the same rows' text, where tearing down
                some thirty rows and building forty new ones had the web view style and lay
                out every cell afresh (three quarters of the time to the next frame). */}
            {filtered.slice(view.start, view.end).map((row, offset) => (
              <TransactionRow
                key={view.start + offset}
                row={row}
                index={view.start + offset}
                rowTags={tagMap.get(row.id) ?? NO_TAGS}
                isSelected={selected.has(row.id)}
                multiSelect={multiSelect}
                menuOpen={menuFor === row.id}
                isPrivacyMode={isPrivacyMode}
                maskAmount={maskAmount}
                actions={rowActions}
              />
            ))}
            <VirtualSpacerRow height={view.padBottom} colSpan={COLUMN_COUNT} />
            {filtered.length === 0 && (
              <tr>
                <td colSpan={COLUMN_COUNT} className="py-12 text-center text-sm text-muted-foreground">
                  {loading && rows.length === 0 ? '加载中...' : '暂无交易记录'}
                </td>
              </tr>
            )}
          </tbody>
          <tfoot className="sticky bottom-0 z-20 bg-card font-medium shadow-[0_-1px_0_hsl(var(--border))]" data-totals="">
            <tr className="h-10">
              <td colSpan={6} className="px-2 text-right text-muted-foreground">本页合计:</td>
              <td className="whitespace-nowrap px-2 text-right font-mono">{totals.quantity}</td>
              <td className="whitespace-nowrap px-2 text-right font-mono">{money(totals.amount)}</td>
              <td className="group relative whitespace-nowrap px-2 text-right font-mono">
                <span className="cursor-help border-b border-dotted border-muted-foreground/60">{fee(totals.feeSum)}</span>
                <FeeBreakdown row={totals} mask={fee} below={false} />
              </td>
              <td className={joinClassNames('whitespace-nowrap px-2 text-right font-mono', isPrivacyMode ? '' : signColorClass(totals.netAmount))}>
                {money(totals.netAmount)}
              </td>
              <td colSpan={3} />
            </tr>
          </tfoot>
        </table>
      </div>

      <Modal isOpen={entry !== null} onClose={() => setEntry(null)} title={entry ? ENTRY_TITLES[entry.mode] : ''} className="max-w-2xl">
        {entry && (
          <TransactionEntryForm
            key={`${entry.mode}-${entry.row?.id ?? 'new'}`}
            platforms={platforms}
            securities={securities}
            loading={saving}
            initialValues={entry.initial}
            submitLabel={entry.mode === 'edit' ? '确认保存' : '确认添加'}
            storedTrade={entry.mode === 'edit' && entry.row ? { platformId: entry.row.platformId, securityId: entry.row.securityId, txnType: entry.row.tradeType, quantity: entry.row.quantity } : undefined}
            onResolveReferencePrice={(securityId) => invokeCommand<string>('get_trade_reference_price', { securityId }).then((p) => String(p ?? ''))}
            onSubmit={(record) => void submitEntry(record)}
            onCancel={() => setEntry(null)}
          />
        )}
      </Modal>

      <DeleteDialog row={pendingDelete} deleting={deleting} money={money} onCancel={() => setPendingDelete(null)} onConfirm={() => void confirmDelete()} />

      <TagPickerDialog
        isOpen={tagTarget !== null}
        onClose={() => setTagTarget(null)}
        preselectedIds={tagTarget?.preselected ?? []}
        onConfirm={confirmTags}
        title={tagTarget && tagTarget.ids.length > 1 ? `批量设置 ${tagTarget.ids.length} 笔交易标签` : '设置交易策略与心理标签'}
        description="为交易流水关联策略模式与心理情绪，赋能量化归因与复盘矩阵"
        onTagsDeleted={(ids) => {
          setTagMap((m) => withoutTags(m, ids));
          setTags((list) => list.filter((t) => !ids.includes(t.id)));
          setFilterValues((values) => withoutTagFilter(values, ids));
        }}
      />

      <ImportWizard isOpen={wizardOpen} onClose={() => setWizardOpen(false)} onSuccess={() => void reload(true)} />
      <ClipboardImportDialog isOpen={clipboard !== null} initialText={clipboard?.text ?? ''} onClose={() => setClipboard(null)} onSuccess={() => void reload(true)} />

      <ExportSuccessDialog exportPath={exportSuccessPath} onClose={() => setExportSuccessPath(null)} title="交易记录导出成功" />
    </div>
  );
}

const NO_TAGS: Tag[] = [];

interface RowActions {
  openTags: (row: TransactionRowView) => void;
  toggleOne: (id: number) => void;
  toggleMenu: (id: number) => void;
  openEntry: (mode: EntryMode, row: TransactionRowView) => void;
  askDelete: (row: TransactionRowView) => void;
}

// The action column stays at the right edge while the table scrolls sideways: in the
// smallest window the row menu (and with it tags and notes) would lie off to the right.
// An open menu lifts its cell above the next rows' cells, which are sticky too.
const ACTION_CELL = 'sticky right-0 bg-card shadow-[-1px_0_0_hsl(var(--border))]';

interface TransactionRowProps {
  row: TransactionRowView;
  index: number;
  rowTags: Tag[];
  isSelected: boolean;
  multiSelect: boolean;
  menuOpen: boolean;
  isPrivacyMode: boolean;
  maskAmount: (value: unknown, mask?: string) => string;
  actions: RowActions;
}

const TransactionRow = memo(function TransactionRow({ row, index, rowTags, isSelected, multiSelect, menuOpen, isPrivacyMode, maskAmount, actions }: TransactionRowProps) {
  const money = (value: string) => maskAmount(formatCurrency(value));
  const fee = (value: string) => (isPrivacyMode ? '**' : value);
  const below = index < 3;
  return (
    <tr
      data-transaction-id={row.id}
      style={{ height: ROW_HEIGHT }}
      className={joinClassNames('border-b border-border/60 hover:bg-muted/40', isSelected && 'bg-primary/10')}
    >
      <td className="px-2 text-center text-muted-foreground">
        {multiSelect ? (
          <input type="checkbox" aria-label={`选择第 ${index + 1} 行`} checked={isSelected} onChange={() => actions.toggleOne(row.id)} />
        ) : (
          index + 1
        )}
      </td>
      <td className="whitespace-nowrap px-2 font-mono">{row.date}</td>
      <td className="truncate px-2" title={row.platformName}>{row.platformName}</td>
      <td className="px-2">
        <div className="truncate font-medium" title={row.name}>{row.name}</div>
        <div className="font-mono text-[10px] text-muted-foreground">{row.code}</div>
      </td>
      <td className="px-2">
        {BADGES[row.tradeType] ? (
          <span className={joinClassNames('whitespace-nowrap rounded px-1.5 py-0.5 text-[11px]', BADGES[row.tradeType])}>{typeLabel(row.tradeType)}</span>
        ) : (
          row.tradeType
        )}
      </td>
      <td className="whitespace-nowrap px-2 text-right font-mono">{toNumber(row.price) > 0 ? money(row.price) : '-'}</td>
      <td className="whitespace-nowrap px-2 text-right font-mono">{row.quantity}</td>
      <td className="whitespace-nowrap px-2 text-right font-mono">{money(row.amount)}</td>
      <td className="group relative whitespace-nowrap px-2 text-right font-mono" data-fee-cell="">
        <span className="cursor-help border-b border-dotted border-muted-foreground/60">{fee(row.feeSum)}</span>
        <FeeBreakdown row={row} mask={fee} below={below} />
      </td>
      <td className={joinClassNames('whitespace-nowrap px-2 text-right font-mono', isPrivacyMode ? '' : signColorClass(row.netAmount))}>{money(row.netAmount)}</td>
      <td className="px-2">
        <div className="flex items-center gap-1 overflow-hidden">
          {rowTags.map((t) => (
            <TagChip key={t.id} tag={t} onClick={() => actions.openTags(row)} />
          ))}
          <button
            type="button"
            title="打标签"
            onClick={() => actions.openTags(row)}
            className="shrink-0 rounded border border-dashed border-border px-1.5 text-[10px] text-muted-foreground hover:border-primary hover:text-primary"
          >
            {rowTags.length === 0 ? '打标' : '+'}
          </button>
        </div>
      </td>
      <td className="truncate px-2 text-muted-foreground" title={row.note}>{row.note ?? '-'}</td>
      <td className={joinClassNames(ACTION_CELL, menuOpen ? 'z-30' : 'z-10', 'px-2 text-center')}>
        <div className="relative inline-block" data-transaction-action-menu="">
          <button
            type="button"
            aria-label="交易操作"
            title="交易操作"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => actions.toggleMenu(row.id)}
            className="inline-flex h-7 w-7 items-center justify-center rounded hover:bg-muted"
          >
            <MoreHorizontal className="h-4 w-4" />
          </button>
          {menuOpen && (
            <RowMenu
              row={row}
              below={below}
              onTags={() => actions.openTags(row)}
              onDuplicate={(mode) => actions.openEntry(mode, row)}
              onEdit={() => actions.openEntry('edit', row)}
              onDelete={() => actions.askDelete(row)}
            />
          )}
        </div>
      </td>
    </tr>
  );
});

interface FeeLines {
  feeCommission: string;
  tradeTax: string;
  dividendWithholdingTax: string;
  feeTransfer: string;
  feeOther: string;
}

/** The "费用明细" box of a fee cell, shown on hover; lines after stamp tax only when above 0. */
function FeeBreakdown({ row, mask, below }: { row: FeeLines; mask: (v: string) => string; below: boolean }) {
  const lines: [string, string, boolean][] = [
    ['佣金', row.feeCommission, true],
    ['印花税', row.tradeTax, true],
    ['红利补扣税', row.dividendWithholdingTax, toNumber(row.dividendWithholdingTax) > 0],
    ['过户费', row.feeTransfer, toNumber(row.feeTransfer) > 0],
    ['其他', row.feeOther, toNumber(row.feeOther) > 0],
  ];
  return (
    <div
      data-fee-breakdown=""
      className={joinClassNames(
        'pointer-events-none absolute right-0 z-30 hidden w-40 rounded-md border border-border bg-popover p-2 text-left font-sans text-popover-foreground shadow-xl group-hover:block',
        below ? 'top-full mt-1' : 'bottom-full mb-1',
      )}
    >
      <div className="mb-1 font-medium">费用明细</div>
      {lines
        .filter(([, , shown]) => shown)
        .map(([label, value]) => (
          <div key={label} className="flex justify-between gap-2">
            <span className="text-muted-foreground">{label}</span>
            <span className="font-mono">{mask(value)}</span>
          </div>
        ))}
    </div>
  );
}

function RowMenu({ row, below, onTags, onDuplicate, onEdit, onDelete }: {
  row: TransactionRowView;
  below: boolean;
  onTags: () => void;
  onDuplicate: (mode: EntryMode) => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const item = 'block w-full whitespace-nowrap rounded px-3 py-1.5 text-left text-xs hover:bg-muted';
  const trade = row.tradeType === 'BUY' || row.tradeType === 'SELL';
  return (
    <div role="menu" className={joinClassNames('absolute right-0 z-30 w-32 rounded-lg border border-border bg-popover p-1 shadow-xl', below ? 'top-full mt-1' : 'bottom-full mb-1')}>
      <button type="button" role="menuitem" className={item} onClick={onTags}>设置标签</button>
      {trade && (
        <>
          <button type="button" role="menuitem" className={item} onClick={() => onDuplicate('duplicate-buy')}>买入</button>
          <button type="button" role="menuitem" className={item} onClick={() => onDuplicate('duplicate-sell')}>卖出</button>
        </>
      )}
      <button type="button" role="menuitem" className={item} onClick={onEdit}>编辑本条</button>
      <button type="button" role="menuitem" className={joinClassNames(item, 'text-destructive')} onClick={onDelete}>删除本条</button>
    </div>
  );
}

const DELETE_TYPE_LABELS: Record<string, string> = { BUY: '买入', SELL: '卖出', DIVIDEND: '分红(现金)' };

function DeleteDialog({ row, deleting, money, onCancel, onConfirm }: {
  row: TransactionRowView | null;
  deleting: boolean;
  money: (v: string) => string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal isOpen={row !== null} onClose={() => !deleting && onCancel()} title="删除交易记录" className="max-w-md">
      {row && (
        <div className="text-sm">
          <p className="mb-3 text-xs text-muted-foreground">删除后将重算该证券持仓、平台余额、清仓周期与相关分析结果。请确认以下记录无误。</p>
          <dl className="grid grid-cols-[6rem_1fr] gap-y-1.5 rounded-md bg-muted/50 p-3 text-xs">
            <dt className="text-muted-foreground">交易日期</dt>
            <dd className="font-mono">{row.date}</dd>
            <dt className="text-muted-foreground">交易平台</dt>
            <dd>{row.platformName}</dd>
            <dt className="text-muted-foreground">证券</dt>
            <dd>{row.code} {row.name}</dd>
            <dt className="text-muted-foreground">交易类型</dt>
            <dd>{DELETE_TYPE_LABELS[row.tradeType] ?? '分红(送股)'}</dd>
            <dt className="text-muted-foreground">数量</dt>
            <dd className="font-mono">{row.quantity}</dd>
            <dt className="text-muted-foreground">净额变动</dt>
            <dd className={joinClassNames('font-mono', signColorClass(row.netAmount))}>{money(row.netAmount)}</dd>
          </dl>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" disabled={deleting} onClick={onCancel} className="rounded-md border border-border px-4 py-1.5 text-sm hover:bg-muted disabled:opacity-50">
              取消
            </button>
            <button type="button" disabled={deleting} onClick={onConfirm} className="rounded-md bg-destructive px-4 py-1.5 text-sm text-destructive-foreground hover:bg-destructive/90 disabled:opacity-50">
              {deleting ? '删除中...' : '确认删除'}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
