import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ArrowDown, ArrowUp, ArrowUpDown, ChevronDown, X } from 'lucide-react';
import { invokeCommand } from '../../lib/command';
import { fixedHalfUp } from '../../lib/numbers';
import { usePrivacy } from '../../components/privacy';
import { moveHighlight, type EntrySecurity } from '../../components/transactionEntryRules';
import { useOutsidePress } from '../../components/outsidePress';
import type { SubTabSlotProps } from './AnalysisPage';
import {
  activeFilterCount, amountText, blurChoice, costShare, enterChoice, grouped, loadUniverse, nextSort, overviewCards, PAGE_SIZES, pageCount, perShareEffect,
  pickerEntries, RESULT_FILTERS, SEQUENCE_FILTERS, SEQUENCE_TEXT, securityText, SORT_TITLES, sortRows, sortSecurities, tQuery, toneOf,
  type ResultFilter, type SequenceFilter, type SortKey, type SortState, type TListFilters, type TStatisticsReply, type TStatisticsRow,
} from './tStatisticsRules';
import { TStatisticsDetail } from './TStatisticsDetail';
import { ExplainedLabel, TONE_CLASS } from './ExplainedLabel';
import { ToggleGroup } from './ToggleGroup';

const EMPTY_FILTERS: TListFilters = { securityId: null, sequenceType: 'ALL', pnlRange: 'ALL' };

interface PickerProps {
  securities: EntrySecurity[];
  universe: ReadonlySet<number>;
  text: string;
  chosen: number | null;
  onType: (text: string) => void;
  onChoose: (s: EntrySecurity) => void;
  onClear: () => void;
  open: boolean;
  setOpen: (open: boolean) => void;
}

function SecurityPicker({ securities, universe, text, chosen, onType, onChoose, onClear, open, setOpen }: PickerProps) {
  const [highlight, setHighlight] = useState(-1);
  const box = useRef<HTMLDivElement>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const entries = useMemo(() => pickerEntries(securities, universe, text), [securities, universe, text]);
  const latest = useRef({ securities, universe, text, onChoose, setOpen });
  latest.current = { securities, universe, text, onChoose, setOpen };

  useOutsidePress(box, open, () => setOpen(false));
  useEffect(() => () => clearTimeout(blurTimer.current), []);

  const openList = () => {
    setOpen(true);
    setHighlight(entries.length > 0 ? 0 : -1);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!open) setOpen(true);
      setHighlight((h) => moveHighlight(h, entries.length, e.key as 'ArrowDown' | 'ArrowUp'));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const picked = open && highlight >= 0 ? entries[highlight] : undefined;
      if (picked) onChoose(picked);
      else if (text.trim() === '') setOpen(false);
      else {
        const unique = enterChoice(securities, universe, text);
        if (unique) onChoose(unique);
      }
    } else if (e.key === 'Escape') {
      setOpen(false);
    }
  };

  // Leaving the field resolves the text a moment later, after a click on an entry has
  // been taken.
  const onBlur = () => {
    clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => {
      const l = latest.current;
      if (l.text.trim() !== '') {
        const s = blurChoice(l.securities, l.universe, l.text);
        if (s) { l.onChoose(s); return; }
      }
      l.setOpen(false);
    }, 120);
  };

  return (
    <div ref={box} className="relative w-72 max-w-full" data-security-picker>
      <div className="flex h-9 items-center rounded-md border border-input bg-background pr-1 text-sm">
        <input value={text} placeholder="搜索做T标的(代码/名称/拼音)" aria-label="做T标的" role="combobox" aria-expanded={open}
          onChange={(e) => { onType(e.target.value); setOpen(true); setHighlight(0); }}
          onFocus={openList} onBlur={onBlur} onKeyDown={onKeyDown}
          className="h-full min-w-0 flex-1 bg-transparent px-2 outline-none" />
        {(chosen !== null || text !== '') && (
          <button type="button" title="清除证券筛选" aria-label="清除证券筛选" onMouseDown={(e) => e.preventDefault()}
            onClick={() => { onClear(); setOpen(true); setHighlight(0); }} className="rounded p-1 text-muted-foreground hover:bg-accent">
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        )}
        <button type="button" title="展开证券列表" aria-label="展开证券列表" onMouseDown={(e) => e.preventDefault()}
          onClick={() => (open ? setOpen(false) : openList())} className="rounded p-1 text-muted-foreground hover:bg-accent">
          <ChevronDown className="h-3.5 w-3.5" aria-hidden />
        </button>
      </div>
      {open && (
        <ul role="listbox" className="absolute left-0 right-0 top-full z-30 mt-1 max-h-72 overflow-auto rounded-md border border-border bg-popover py-1 text-sm shadow-lg">
          {entries.length === 0 ? <li className="px-3 py-2 text-muted-foreground">没有匹配的做T标的</li> : entries.map((s, i) => (
            <li key={s.id} role="option" aria-selected={i === highlight} data-security-option={s.id}
              onMouseDown={(e) => e.preventDefault()} onClick={() => onChoose(s)} onMouseEnter={() => setHighlight(i)}
              className={`cursor-pointer px-3 py-1.5 ${i === highlight ? 'bg-accent' : ''}`}>
              <span className="font-mono">{s.code}</span> {s.name}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const COLUMNS: { label: string; key: SortKey | null; align?: string }[] = [
  { label: '标的信息 / 平台', key: null },
  { label: '持仓周期 / 状态', key: 'openDate' },
  { label: '频次 / 天数', key: 'tDayCount' },
  { label: '做T配对总量', key: 'buyQuantity', align: 'text-right' },
  { label: '做T累计净收益', key: 'realizedPnL', align: 'text-right' },
  { label: '累计每股降本', key: 'perShare', align: 'text-right' },
  { label: '交易摩擦费用', key: null, align: 'text-right' },
  { label: '操作', key: null, align: 'text-right' },
];

function TRow({ row, onOpen, privacy }: { row: TStatisticsRow; onOpen: (row: TStatisticsRow) => void; privacy: boolean }) {
  const pnlTone = toneOf(Number(row.realizedPnL));
  const perShare = perShareEffect(row.realizedPnL, row.basePositionQuantity, 3, ' / 股', privacy);
  const { costs, share } = costShare(row.realizedPnL, row.fees);
  return (
    <tr data-t-row={row.cycleId} onClick={() => onOpen(row)} className="cursor-pointer border-b border-border/60 hover:bg-accent/40">
      <td className="py-2 pl-2">
        <div className="font-medium">{row.name}</div>
        <div className="text-xs text-muted-foreground">{row.code} · {row.platformName}</div>
      </td>
      <td>
        {/* The two days wrap onto two lines in a narrow window rather than widen the table. */}
        <div className="font-mono text-xs"><span className="whitespace-nowrap">{row.openDate} ~</span> <span className="whitespace-nowrap">{row.closeDate || '至今'}</span></div>
        <div className="mt-0.5 flex items-center gap-1 text-xs">
          <span className={`rounded px-1.5 ${row.cycleStatus === 'OPEN' ? 'bg-blue-500/10 text-blue-600' : 'bg-muted text-muted-foreground'}`}>{row.cycleStatus === 'OPEN' ? '持仓中' : '已清仓'}</span>
          <span className="text-muted-foreground">{SEQUENCE_TEXT[row.sequenceType] ?? row.sequenceType}</span>
        </div>
      </td>
      <td className="text-xs">
        <div>{row.tradeActionCount} 笔</div>
        <div className="text-muted-foreground">{row.tDayCount} 天做T</div>
      </td>
      <td className="text-right text-xs">
        <div className="font-mono">{grouped(row.buyQuantity)} 股</div>
        <div className="text-muted-foreground">{Number(row.basePositionQuantity) > 0 ? `底仓 ${row.basePositionQuantity}` : '已清仓'}</div>
      </td>
      <td className={`whitespace-nowrap text-right font-mono ${TONE_CLASS[pnlTone]}`}>{amountText(row.realizedPnL, privacy)}</td>
      <td className={`whitespace-nowrap text-right font-mono text-xs ${TONE_CLASS[perShare.tone]}`}>{perShare.text}</td>
      <td className="text-right text-xs">
        <div className="font-mono">{amountText(costs, privacy)}</div>
        {share !== null && share > 0 && <div className="text-muted-foreground">占比 {fixedHalfUp(share, 1)}%</div>}
      </td>
      <td className="pr-2 text-right">
        <button type="button" onClick={(e) => { e.stopPropagation(); onOpen(row); }} className="rounded border border-border px-2 py-0.5 text-xs hover:bg-accent">查看</button>
      </td>
    </tr>
  );
}

export function TStatisticsPanel({ query, onOpenClearance, onOpenTransactions }: SubTabSlotProps) {
  const { isPrivacyMode } = usePrivacy();
  const [securities, setSecurities] = useState<EntrySecurity[]>([]);
  const [universe, setUniverse] = useState<ReadonlySet<number>>(() => new Set());
  const [universeRead, setUniverseRead] = useState(false);
  const [filters, setFilters] = useState<TListFilters>(EMPTY_FILTERS);
  const [text, setText] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pageSize, setPageSize] = useState<number>(20);
  const [reply, setReply] = useState<TStatisticsReply | null>(null);
  const [loading, setLoading] = useState(false);
  const [sort, setSort] = useState<SortState>({ key: null, direction: 'desc' });
  const [detailRow, setDetailRow] = useState<TStatisticsRow | null>(null);

  useEffect(() => {
    invokeCommand<EntrySecurity[]>('get_securities').then(
      (list) => setSecurities(sortSecurities(Array.isArray(list) ? list : [])),
      () => setSecurities([]),
    );
  }, []);

  const platformId = query.platformId ?? null;
  useEffect(() => {
    let current = true;
    setUniverseRead(false);
    loadUniverse((cmd, args) => invokeCommand(cmd, args), platformId).then(
      (ids) => { if (current) setUniverse(ids); },
      () => { if (current) setUniverse(new Set()); },
    ).finally(() => { if (current) setUniverseRead(true); });
    return () => { current = false; };
  }, [platformId]);

  // The page belongs to the page's account and dates: under others it is page 1 at once,
  // so no request for the old page number goes out with the new query.
  const queryKey = `${query.platformId ?? ''}|${query.startDate ?? ''}|${query.endDate ?? ''}`;
  const [paging, setPaging] = useState({ key: queryKey, page: 1 });
  const page = paging.key === queryKey ? paging.page : 1;
  const setPage = (next: number | ((current: number) => number)) =>
    setPaging((s) => {
      const current = s.key === queryKey ? s.page : 1;
      return { key: queryKey, page: typeof next === 'function' ? next(current) : next };
    });

  const listQuery = useMemo(() => ({ ...tQuery(query, filters), page, pageSize }), [query, filters, page, pageSize]);
  const latest = useRef(0);
  useEffect(() => {
    const seq = ++latest.current;
    setLoading(true);
    invokeCommand<TStatisticsReply>('get_t_statistics', { query: listQuery }).then(
      (r) => { if (seq === latest.current) setReply(r && Array.isArray(r.rows) ? r : null); },
      () => { if (seq === latest.current) setReply(null); },
    ).finally(() => { if (seq === latest.current) setLoading(false); });
  }, [listQuery]);

  const setFilter = (next: Partial<TListFilters>) => { setFilters((f) => ({ ...f, ...next })); setPage(1); };
  const choose = (s: EntrySecurity) => {
    setText(securityText(s));
    setFilters((f) => ({ ...f, securityId: s.id }));
    setPickerOpen(false);
    setPage(1);
  };
  const clearAll = () => {
    setFilters(EMPTY_FILTERS);
    setText('');
    setPickerOpen(false);
    setPage(1);
    setPageSize(20);
  };

  const rows = useMemo(() => sortRows(reply?.rows ?? [], sort), [reply, sort]);
  const total = reply ? Number(reply.total) || 0 : 0;
  const pages = pageCount(total, pageSize);
  const activeCount = activeFilterCount(filters);

  return (
    <div className="flex flex-col gap-4" data-subtab-content="tStatistics" data-universe={universeRead ? universe.size : undefined}>
      <div className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-border bg-card px-4 py-3">
        <SecurityPicker securities={securities} universe={universe} text={text} chosen={filters.securityId} open={pickerOpen} setOpen={setPickerOpen}
          onType={(t) => { setText(t); setFilters((f) => ({ ...f, securityId: null })); setPage(1); }}
          onChoose={choose}
          onClear={() => { setText(''); setFilters((f) => ({ ...f, securityId: null })); setPage(1); }} />
        <div className="flex flex-wrap items-center gap-3 text-sm">
          <ExplainedLabel label="买卖顺序" explanation="按当日成交买卖顺序归类" className="text-muted-foreground" />
          <ToggleGroup label="买卖顺序" options={SEQUENCE_FILTERS} value={filters.sequenceType} onChange={(v: SequenceFilter) => setFilter({ sequenceType: v })} />
          <ExplainedLabel label="做T结果" explanation="按做T价差合计筛选盈利或亏损" className="text-muted-foreground" />
          <ToggleGroup label="做T结果" options={RESULT_FILTERS} value={filters.pnlRange} onChange={(v: ResultFilter) => setFilter({ pnlRange: v })} />
          {activeCount > 0 && (
            <button type="button" title="重置标的、顺序与结果筛选" onClick={clearAll} className="rounded-md border border-border px-2.5 py-1.5 text-xs hover:bg-accent">
              清空筛选 ({activeCount})
            </button>
          )}
        </div>
      </div>

      <p className="text-xs text-muted-foreground">
        <span className="font-medium text-foreground">统计口径：</span>
        顶部指标和列表只统计同一天成功配对的做T交易；跨日策略配对仅在详情中辅助复盘，不会混入做T业绩。费用按成功配对数量分摊，筛选结束日之后的交易不会参与计算。
      </p>

      {reply?.overview && (
        <div className="grid grid-cols-2 gap-3 lg:grid-cols-4" data-t-overview>
          {overviewCards(reply.overview, isPrivacyMode).map((c) => (
            <div key={c.label} data-stat-card={c.label} className="min-w-0 rounded-lg border border-border bg-card p-3">
              <ExplainedLabel label={c.label} explanation={c.explanation} className="text-xs text-muted-foreground" />
              <div className={`mt-1 whitespace-nowrap font-mono text-[clamp(0.875rem,1.4vw,1.25rem)] font-semibold ${TONE_CLASS[c.value.tone]}`}>
                {c.value.text}{c.sub && <span className="ml-1 text-xs font-normal text-muted-foreground">{c.sub}</span>}
              </div>
            </div>
          ))}
        </div>
      )}

      <div className="overflow-x-auto rounded-lg border border-border bg-card">
        <table className="w-full min-w-[700px] text-sm" data-table="tStatistics">
          <thead className="text-xs text-muted-foreground">
            <tr className="border-b border-border text-left">
              {COLUMNS.map((c) => {
                const active = c.key !== null && sort.key === c.key;
                const Icon = active ? (sort.direction === 'desc' ? ArrowDown : ArrowUp) : ArrowUpDown;
                return (
                  <th key={c.label} className={`py-2 font-normal first:pl-2 last:pr-2 ${c.align ?? ''}`} aria-sort={active ? (sort.direction === 'desc' ? 'descending' : 'ascending') : undefined}>
                    {c.key ? (
                      <button type="button" title={SORT_TITLES[c.key]} onClick={() => setSort((s) => nextSort(s, c.key!))} className="inline-flex items-center gap-1 hover:text-foreground">
                        {c.label}<Icon className={`h-3 w-3 ${active ? 'text-primary' : 'opacity-50'}`} aria-hidden />
                      </button>
                    ) : c.label}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr><td colSpan={COLUMNS.length} className="py-10 text-center text-muted-foreground">{loading ? '加载中...' : '暂无符合条件的数据，可尝试放宽顶部时段或结果筛选'}</td></tr>
            ) : rows.map((r) => <TRow key={r.cycleId} row={r} onOpen={setDetailRow} privacy={isPrivacyMode} />)}
          </tbody>
        </table>
        <div className="flex flex-wrap items-center justify-between gap-2 border-t border-border px-3 py-2 text-xs" data-t-footer>
          <span className="text-muted-foreground">共 {grouped(total)} 条，当前第 {page} / {pages} 页</span>
          <div className="flex items-center gap-2">
            <select aria-label="每页条数" value={pageSize} onChange={(e) => { setPageSize(Number(e.target.value)); setPage(1); }}
              className="h-7 rounded border border-input bg-background px-1">
              {PAGE_SIZES.map((n) => <option key={n} value={n}>{n} / 页</option>)}
            </select>
            <button type="button" disabled={page <= 1} onClick={() => setPage((p) => Math.max(1, p - 1))} className="rounded border border-border px-2 py-1 hover:bg-accent disabled:opacity-50">上一页</button>
            <button type="button" disabled={page >= pages} onClick={() => setPage((p) => Math.min(pages, p + 1))} className="rounded border border-border px-2 py-1 hover:bg-accent disabled:opacity-50">下一页</button>
          </div>
        </div>
      </div>

      <TStatisticsDetail row={detailRow} query={tQuery(query, filters)} onClose={() => setDetailRow(null)}
        onOpenClearance={onOpenClearance} onOpenTransactions={onOpenTransactions}
        onOnlySecurity={(s) => { choose({ id: s.securityId, code: s.code, name: s.name }); setDetailRow(null); }} />
    </div>
  );
}
