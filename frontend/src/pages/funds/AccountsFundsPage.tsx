import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  ArrowLeftRight, BadgeCheck, Info, Landmark, Pencil, Plus, RefreshCw, Scale, Star, Trash2,
} from 'lucide-react';
import { Modal } from '../../components/Modal';
import { usePrivacy } from '../../components/privacy';
import { DateInput } from '../../components/DateInput';
import { useVirtualRows } from '../../components/virtualRows';
import { VirtualSpacerRow } from '../../components/VirtualSpacer';
import { invokeCommand } from '../../lib/command';
import { askConfirm, showAlert } from '../../lib/shell';
import { joinClassNames } from '../../lib/classNames';
import { FundFlowEditor } from './FundFlowEditor';
import { PlatformEditor } from './PlatformEditor';
import { ReconcileWizard } from './ReconcileWizard';
import { primaryButton, secondaryButton } from './formParts';
import {
  filterPrepared, FLOW_TYPE_LABELS, FLOW_TYPES, flowAmountText, flowBadge, flowTimeText, isInflow, moneyText, noteText, perTenThousandText, prepareFlows,
  perThousandText, signedMoneyText, summarizeAll, todayText, withFiltered, type BadgeTone, type FlowFilter, type FlowInitial,
  type Platform, type PlatformFundFlow,
} from './fundsRules';

const BADGE_STYLES: Record<BadgeTone, string> = {
  red: 'bg-red-500/15 text-red-600',
  green: 'bg-emerald-500/15 text-emerald-600',
  blue: 'bg-blue-500/15 text-blue-600',
  purple: 'bg-purple-500/15 text-purple-600',
  grey: 'bg-slate-500/15 text-slate-600',
  amber: 'bg-amber-500/15 text-amber-700',
  orange: 'bg-orange-500/15 text-orange-700',
};

// Made once: an element that is the same object as in the last render is passed over
// whole, so a filter that refills the rows' text does not render their icons again.
const EDIT_ICON = <Pencil className="h-3.5 w-3.5" aria-hidden />;
const DELETE_ICON = <Trash2 className="h-3.5 w-3.5" aria-hidden />;
const SET_DEFAULT_ICON = <Star className="h-3 w-3" aria-hidden />;
const DEFAULT_ICON = <span title="默认交易平台"><BadgeCheck className="h-4 w-4 text-primary" aria-label="默认交易平台" /></span>;

const LAST_PLATFORM_TEXT = '系统必须至少保留一个券商账户，无法全部删除！';

/** Red for 0 and above, green below: the colour of the filtered net. */
const netColour = (n: number) => (n >= 0 ? 'text-finance-rise' : 'text-finance-fall');
const signColour = (n: number) => (n > 0 ? 'text-finance-rise' : n < 0 ? 'text-finance-fall' : 'text-finance-flat');

function deleteFailureText(error: unknown): string {
  if (typeof error === 'string' && error.trim() !== '') return error;
  if (error instanceof Error && error.message) return error.message;
  return '删除券商失败，请检查该账户下是否存在交易或流水数据';
}

export function AccountsFundsPage() {
  const { isPrivacyMode: privacy } = usePrivacy();
  const [flows, setFlows] = useState<PlatformFundFlow[]>([]);
  const [platforms, setPlatforms] = useState<Platform[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadedOnce, setLoadedOnce] = useState(false);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [filter, setFilter] = useState<FlowFilter>({});
  const [editingPlatform, setEditingPlatform] = useState<Platform | null>(null);
  const [platformEditorOpen, setPlatformEditorOpen] = useState(false);
  const [flowInitial, setFlowInitial] = useState<FlowInitial | null>(null);
  const [flowEditorOpen, setFlowEditorOpen] = useState(false);
  const [wizard, setWizard] = useState<{ open: boolean; preset: number | null }>({ open: false, preset: null });
  const [rulesOpen, setRulesOpen] = useState(false);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const [f, p] = await Promise.all([
        invokeCommand<PlatformFundFlow[]>('get_platform_fund_flows'),
        invokeCommand<Platform[]>('get_platforms'),
      ]);
      setFlows(f);
      setPlatforms(p);
      setLoadedOnce(true);
    } catch (error) {
      console.error('加载账户与资金数据失败', error);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  // Each flow's date and amount are read once per reply, not at every keystroke of a filter.
  const prepared = useMemo(() => prepareFlows(flows), [flows]);
  const filtered = useMemo(() => filterPrepared(prepared, filter), [prepared, filter]);
  const totals = useMemo(() => summarizeAll(platforms, flows), [platforms, flows]);
  const summary = useMemo(() => withFiltered(totals, filtered), [totals, filtered]);

  const selectPlatform = (id: number | null) => {
    setSelectedId(id);
    setFilter((f) => ({ ...f, platformId: id === null ? undefined : String(id) }));
  };

  const setDefault = async (p: Platform) => {
    try {
      await invokeCommand('set_default_platform', { id: p.id });
      await reload();
    } catch {
      showAlert('设置默认平台失败');
    }
  };

  const deletePlatform = async (p: Platform) => {
    if (platforms.length <= 1) {
      showAlert(LAST_PLATFORM_TEXT);
      return;
    }
    const question = `确定要删除券商账户【${p.name}】吗？\n\n注意：如果该账户下存在关联交易记录、持仓或资金流水，系统将阻止删除以保障数据安全。`;
    if (!(await askConfirm(question))) return;
    try {
      await invokeCommand('delete_platform', { id: p.id });
      if (selectedId === p.id) selectPlatform(null);
      await reload();
    } catch (error) {
      showAlert(deleteFailureText(error));
    }
  };

  // The editors wait for these: a rejection keeps the editor open with its error.
  const savePlatform = async (input: Record<string, unknown>) => {
    await invokeCommand(editingPlatform ? 'update_platform' : 'create_platform', { input });
    void reload();
  };
  const saveFlow = async (input: Record<string, unknown>, initial: FlowInitial | null) => {
    await invokeCommand(initial?.id !== undefined ? 'update_platform_fund_flow' : 'create_platform_fund_flow', { input });
    void reload();
  };

  const deleteFlow = useCallback(async (flow: PlatformFundFlow) => {
    if (!(await askConfirm('确定要删除这条资金记录吗？这将自动回滚对应账户的现金余额！'))) return;
    try {
      await invokeCommand('delete_platform_fund_flow', { id: flow.id });
      await reload();
    } catch {
      showAlert('删除流水失败');
    }
  }, [reload]);

  const openPlatformEditor = (p: Platform | null) => {
    setEditingPlatform(p);
    setPlatformEditorOpen(true);
  };
  const openFlowEditor = useCallback((initial: FlowInitial | null) => {
    setFlowInitial(initial);
    setFlowEditorOpen(true);
  }, []);

  return (
    <div className="space-y-5 p-5" data-loaded={loadedOnce ? 'true' : undefined}>
      <header className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-lg bg-primary/15 text-primary"><Landmark className="h-5 w-5" aria-hidden /></span>
          <div>
            <h1 className="text-lg font-semibold">账户与资金中心</h1>
            <p className="text-xs text-muted-foreground">券商账户多维费率配置、现金余额监控与银证转账流水对账</p>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <button type="button" className={secondaryButton} title="查看交易手续费、印花税与过户费计算说明" onClick={() => setRulesOpen(true)}>
            <Info className="h-4 w-4" aria-hidden />费率说明
          </button>
          <button type="button" className={secondaryButton} onClick={() => openPlatformEditor(null)}><Plus className="h-4 w-4" aria-hidden />添加券商</button>
          <button type="button" className={secondaryButton} title="打开多券商资金智能对账向导" onClick={() => setWizard({ open: true, preset: selectedId })}>
            <Scale className="h-4 w-4" aria-hidden />智能对账
          </button>
          <button type="button" className={primaryButton} onClick={() => openFlowEditor(null)}><ArrowLeftRight className="h-4 w-4" aria-hidden />记录转账</button>
          <button type="button" title="刷新数据" aria-label="刷新数据" disabled={loading} onClick={() => void reload()}
            className="inline-flex h-9 w-9 items-center justify-center rounded-md border border-border hover:bg-accent disabled:opacity-50">
            <RefreshCw className={joinClassNames('h-4 w-4', loading && 'animate-spin')} aria-hidden />
          </button>
        </div>
      </header>

      <section className="grid grid-cols-2 gap-3 xl:grid-cols-4">
        <SummaryCard title="账户总现金余额" value={moneyText(summary.totalCash, privacy)} note={`已关联 ${summary.platformCount} 个券商账户`} />
        <SummaryCard title="累计净转入本金" value={signedMoneyText(summary.netPrincipal, privacy)} colour={signColour(summary.netPrincipal)}
          note={privacy ? '累计入金 **** / 出金 ****' : `累计入金 ${moneyText(summary.depositSum, false)} / 出金 ${moneyText(summary.withdrawSum, false)}`} />
        <SummaryCard title="累计分红与利息入账" value={signedMoneyText(summary.dividendAndInterest, privacy, true)} colour="text-finance-rise" note="自动计入账户可用现金" />
        <SummaryCard title="当前筛选区间净流动" value={signedMoneyText(summary.filteredNet, privacy)} colour={netColour(summary.filteredNet)}
          note={`共匹配 ${summary.filteredCount} 笔资金流水`} />
      </section>

      <section className="space-y-2">
        <div className="flex items-center gap-2">
          <h2 className="text-sm font-semibold">券商平台账户</h2>
          <span className="text-xs text-muted-foreground">(点击卡片可直接联动筛选下方流水)</span>
          {selectedId !== null && <button type="button" className="text-xs text-primary hover:underline" onClick={() => selectPlatform(null)}>清除账户筛选</button>}
        </div>
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
          {platforms.map((p) => (
            <PlatformCard key={p.id} platform={p} privacy={privacy} selected={p.id === selectedId}
              onSelect={() => selectPlatform(p.id === selectedId ? null : p.id)}
              onSetDefault={() => void setDefault(p)}
              onQuickTransfer={() => openFlowEditor({ platformId: p.id, flowType: 'DEPOSIT', amount: '', occurredAt: todayText() })}
              onReconcile={() => setWizard({ open: true, preset: p.id })}
              onEdit={() => openPlatformEditor(p)}
              onDelete={() => void deletePlatform(p)} />
          ))}
          <button type="button" onClick={() => openPlatformEditor(null)}
            className="flex min-h-[9rem] flex-col items-center justify-center gap-1 rounded-lg border-2 border-dashed border-border text-muted-foreground hover:border-primary hover:text-primary">
            <Plus className="h-5 w-5" aria-hidden />
            <span className="text-sm font-medium">关联新券商平台</span>
            <span className="text-xs">配置佣金与专属印花税</span>
          </button>
        </div>
      </section>

      <FlowFilterBar platforms={platforms} filter={filter} onChange={(f) => {
        setFilter(f);
        setSelectedId(f.platformId === undefined || f.platformId === null || f.platformId === '' ? null : Number(f.platformId));
      }} matched={filtered.length} total={flows.length} net={summary.filteredNet} privacy={privacy} />

      <FlowTable flows={filtered} platforms={platforms} privacy={privacy} onEdit={openFlowEditor} onDelete={deleteFlow} />

      <PlatformEditor isOpen={platformEditorOpen} onClose={() => setPlatformEditorOpen(false)} platform={editingPlatform}
        platforms={platforms} onSubmit={savePlatform} onDelete={(p) => void deletePlatform(p)} />
      <FundFlowEditor isOpen={flowEditorOpen} onClose={() => setFlowEditorOpen(false)} initial={flowInitial} platforms={platforms} onSubmit={saveFlow} />
      <ReconcileWizard isOpen={wizard.open} onClose={() => setWizard((w) => ({ ...w, open: false }))} platforms={platforms}
        presetPlatformId={wizard.preset} onSuccess={() => void reload()} />
      <FeeRulesDialog isOpen={rulesOpen} onClose={() => setRulesOpen(false)} />
    </div>
  );
}

function SummaryCard({ title, value, note, colour }: { title: string; value: string; note: string; colour?: string }) {
  return (
    <div className="min-w-0 rounded-lg border border-border bg-card p-4">
      <p className="truncate text-xs text-muted-foreground">{title}</p>
      <p className={joinClassNames('mt-1 truncate whitespace-nowrap font-mono text-xl font-semibold', colour)} title={value}>{value}</p>
      <p className="mt-1 truncate text-xs text-muted-foreground" title={note}>{note}</p>
    </div>
  );
}

interface PlatformCardProps {
  platform: Platform;
  privacy: boolean;
  selected: boolean;
  onSelect: () => void;
  onSetDefault: () => void;
  onQuickTransfer: () => void;
  onReconcile: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

function PlatformCard({ platform: p, privacy, selected, onSelect, onSetDefault, onQuickTransfer, onReconcile, onEdit, onDelete }: PlatformCardProps) {
  // The pointer reaches a card just before it presses it, and whatever the hover changes is
  // painted before the press is handled: the card casts no hover shadow, and its hover
  // button sits on a layer of its own, so showing it changes that layer's opacity and
  // repaints nothing of the page.
  // The card's own buttons act without also selecting the card.
  const own = (action: () => void) => (e: { stopPropagation: () => void }) => {
    e.stopPropagation();
    action();
  };
  return (
    <div role="button" tabIndex={0} data-platform-card={p.id} onClick={onSelect} onKeyDown={(e) => e.key === 'Enter' && onSelect()}
      className={joinClassNames('group cursor-pointer rounded-lg border border-border bg-card p-4 text-left',
        selected && 'ring-2 ring-primary')}>
      <div className="flex items-start justify-between gap-2">
        <div className="flex items-center gap-1.5">
          <span className="truncate font-semibold">{p.name}</span>
          {p.isDefault && DEFAULT_ICON}
          {p.enableMargin && <span className="shrink-0 whitespace-nowrap rounded bg-purple-500/15 px-1.5 text-xs text-purple-600">两融</span>}
        </div>
        {!p.isDefault && (
          <button type="button" title="设为默认开仓平台" onClick={own(onSetDefault)}
            className="flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-muted-foreground opacity-0 [will-change:opacity] hover:bg-accent group-hover:opacity-100 focus:opacity-100">
            {SET_DEFAULT_ICON}设为默认
          </button>
        )}
      </div>
      <p className="mt-2 truncate whitespace-nowrap font-mono text-xl" data-balance>{moneyText(p.balance, privacy)}</p>
      <p className="mt-1 text-xs text-muted-foreground">
        股佣: {perTenThousandText(p.commissionRateStock)} · 基佣: {perTenThousandText(p.commissionRateFund)} · 印花: {perThousandText(p.taxRate)}
      </p>
      <div className="mt-3 flex items-center justify-between border-t border-border pt-2 text-xs">
        <span className="text-muted-foreground">最低消费: ¥{p.minFee === '' || p.minFee === null || p.minFee === undefined ? '5.0' : p.minFee}</span>
        <span className="flex items-center gap-1">
          <button type="button" title="为该平台快速记一笔转账" onClick={own(onQuickTransfer)} className="rounded px-1.5 py-0.5 hover:bg-accent">记转账</button>
          <button type="button" title="打开该券商余额智能对账向导" onClick={own(onReconcile)} className="rounded px-1.5 py-0.5 hover:bg-accent">对账</button>
          <button type="button" title="修改平台费率配置" aria-label="修改平台费率配置" onClick={own(onEdit)} className="rounded p-1 hover:bg-accent">{EDIT_ICON}</button>
          <button type="button" title="删除券商账户" aria-label="删除券商账户" onClick={own(onDelete)} className="rounded p-1 text-red-600 hover:bg-red-500/10">{DELETE_ICON}</button>
        </span>
      </div>
    </div>
  );
}

interface FlowFilterBarProps {
  platforms: readonly Platform[];
  filter: FlowFilter;
  onChange: (filter: FlowFilter) => void;
  matched: number;
  total: number;
  net: number;
  privacy: boolean;
}

/** The flow filter: date range, platform, types and amount range. */
function FlowFilterBar({ platforms, filter, onChange, matched, total, net, privacy }: FlowFilterBarProps) {
  const types = Array.isArray(filter.flowType) ? filter.flowType : [];
  const range = filter.dateRange ?? {};
  const amounts = filter.amountRange ?? {};
  const numberOrNull = (text: string) => (text.trim() === '' || !Number.isFinite(Number(text)) ? null : Number(text));
  return (
    <section className="flex flex-wrap items-end gap-3 rounded-lg border border-border bg-card p-3 text-xs">
      <div className="space-y-1">
        <span className="block text-muted-foreground">发生时间</span>
        <span className="flex items-center gap-1">
          <DateInput aria-label="开始日期" value={range.start ?? ''} onChange={(v) => onChange({ ...filter, dateRange: { ...range, start: v } })} />
          <span>至</span>
          <DateInput aria-label="结束日期" value={range.end ?? ''} onChange={(v) => onChange({ ...filter, dateRange: { ...range, end: v } })} />
        </span>
      </div>
      <label className="space-y-1">
        <span className="block text-muted-foreground">关联平台</span>
        <select aria-label="关联平台" value={filter.platformId === undefined || filter.platformId === null ? '' : String(filter.platformId)}
          onChange={(e) => onChange({ ...filter, platformId: e.target.value === '' ? undefined : e.target.value })}
          className="h-9 appearance-none rounded-md border border-input bg-background px-3 text-sm text-foreground">
          <option value="">全部账户</option>
          {platforms.map((p) => <option key={p.id} value={String(p.id)}>{p.name}</option>)}
        </select>
      </label>
      <div className="space-y-1">
        <span className="block text-muted-foreground">流水类型</span>
        <span className="flex flex-wrap gap-1">
          {FLOW_TYPES.map((t) => {
            const on = types.includes(t);
            return (
              <button key={t} type="button" aria-pressed={on}
                onClick={() => onChange({ ...filter, flowType: on ? types.filter((x) => x !== t) : [...types, t] })}
                className={joinClassNames('rounded border px-2 py-1', on ? 'border-primary bg-primary/15 text-primary' : 'border-border hover:bg-accent')}>
                {FLOW_TYPE_LABELS[t]}
              </button>
            );
          })}
        </span>
      </div>
      <div className="space-y-1">
        <span className="block text-muted-foreground">金额区间 (元)</span>
        <span className="flex items-center gap-1">
          <input type="number" step={100} aria-label="最小金额" value={amounts.min ?? ''} className="h-9 w-24 rounded-md border border-input bg-background px-2"
            onChange={(e) => onChange({ ...filter, amountRange: { ...amounts, min: numberOrNull(e.target.value) } })} />
          <span>-</span>
          <input type="number" step={100} aria-label="最大金额" value={amounts.max ?? ''} className="h-9 w-24 rounded-md border border-input bg-background px-2"
            onChange={(e) => onChange({ ...filter, amountRange: { ...amounts, max: numberOrNull(e.target.value) } })} />
        </span>
      </div>
      <div className="ml-auto flex items-center gap-2 text-sm">
        <span data-testid="flow-match-count">匹配流水: {matched} / {total} 笔</span>
        <span className="text-muted-foreground">|</span>
        <span>区间净流动:</span>
        <span className={joinClassNames('font-mono', netColour(net))}>{signedMoneyText(net, privacy)}</span>
      </div>
    </section>
  );
}

const FLOW_ROW_HEIGHT = 40;
const FLOW_COLUMNS = 6;
// Fixed widths (the note takes the rest): the table lays out without measuring its cells,
// and the columns keep their places as other flows scroll in or a filter changes them.
const FLOW_COLUMN_WIDTHS: (number | undefined)[] = [168, 132, 96, 150, undefined, 84];

// Memoised: thousands of rows must not re-render when a dialog opens or closes. Only the
// rows in view are rendered (the app's one windowing hook), each one fixed height.
const FlowTable = memo(function FlowTable({ flows, platforms, privacy, onEdit, onDelete }: {
  flows: readonly PlatformFundFlow[]; platforms: readonly Platform[]; privacy: boolean;
  onEdit: (f: PlatformFundFlow) => void; onDelete: (f: PlatformFundFlow) => unknown;
}) {
  const { listRef, window: view } = useVirtualRows(flows.length, { rowHeight: FLOW_ROW_HEIGHT, overscan: 12, fallbackRows: 40 });
  const names = useMemo(() => new Map(platforms.map((p) => [p.id, p.name])), [platforms]);
  const rows = flows.slice(view.start, view.end);
  return (
    <div className="overflow-x-auto rounded-lg border border-border bg-card">
      <table data-testid="flow-table" className="w-full min-w-[720px] table-fixed text-sm">
        <colgroup>
          {FLOW_COLUMN_WIDTHS.map((w, i) => <col key={i} style={w === undefined ? undefined : { width: w }} />)}
        </colgroup>
        <thead className="bg-muted/50 text-xs text-muted-foreground">
          <tr>
            {['发生时间', '关联券商', '类型', '变动金额', '备注说明', '操作'].map((h) => <th key={h} className="whitespace-nowrap px-3 py-2 text-left font-medium">{h}</th>)}
          </tr>
        </thead>
        <tbody ref={listRef} data-row-count={flows.length}>
          {flows.length === 0 && (
            <tr><td colSpan={FLOW_COLUMNS} className="px-3 py-8 text-center text-muted-foreground">暂无符合条件的资金流水记录</td></tr>
          )}
          <VirtualSpacerRow height={view.padTop} colSpan={FLOW_COLUMNS} />
          {rows.map((f, i) => {
            const badge = flowBadge(f);
            // Keyed by place in the list, not by flow: a filter or a card click that
            // changes which flows are in view refills the same rows' text instead of
            // tearing down and building some thirty rows with their icons.
            return (
              <tr key={view.start + i} data-flow-id={f.id} className="border-t border-border" style={{ height: FLOW_ROW_HEIGHT }}>
                <td className="whitespace-nowrap px-3 py-0 font-mono text-xs">{flowTimeText(f.occurredAt)}</td>
                <td className="whitespace-nowrap px-3 py-0">{names.get(f.platformId) ?? `ID:${f.platformId}`}</td>
                <td className="whitespace-nowrap px-3 py-0"><span className={joinClassNames('rounded px-1.5 py-0.5 text-xs', BADGE_STYLES[badge.tone])}>{badge.label}</span></td>
                <td className={joinClassNames('whitespace-nowrap px-3 py-0 font-mono', isInflow(f.flowType) ? 'text-finance-rise' : 'text-finance-fall')}>{flowAmountText(f, privacy)}</td>
                <td className="max-w-[16rem] truncate whitespace-nowrap px-3 py-0 text-muted-foreground" title={privacy ? undefined : (f.note ?? '')}>{noteText(f.note, privacy) || '-'}</td>
                <td className="whitespace-nowrap px-3 py-0">
                  <button type="button" title="编辑" aria-label="编辑" onClick={() => onEdit(f)} className="rounded p-1 hover:bg-accent">{EDIT_ICON}</button>
                  <button type="button" title="删除" aria-label="删除" onClick={() => void onDelete(f)} className="rounded p-1 text-red-600 hover:bg-red-500/10">{DELETE_ICON}</button>
                </td>
              </tr>
            );
          })}
          <VirtualSpacerRow height={view.padBottom} colSpan={FLOW_COLUMNS} />
        </tbody>
      </table>
    </div>
  );
});

const FEE_RULES: [string, ReactNode][] = [
  ['股票/基金交易手续费 (佣金)', '买入和卖出股票或场内基金时双向收取。实际佣金低于设定的“单笔最低费用（默认 5 元）”时，按最低费用收取（规费由券商并入佣金结算）。'],
  ['证券交易印花税', <>国家税费，仅在<b>卖出 A 股/B 股</b>时单向收取（当前标准为 0.5‰ 即万分之五）；场内 ETF/LOF 基金免征印花税。</>],
  ['证券过户费', '中国证券登记结算公司收取，沪市、深市、北交所股票交易均按成交金额的一定比例双向收取（当前标准为万分之 0.01）。'],
  ['两融信用利息', '根据各券商信用账户实际发生的融资负债与年化利率按日计提利息，并在还款或结算时计入资金支出。'],
];

function FeeRulesDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="交易费用与费率计算规则说明" className="max-w-lg">
      <div className="space-y-3">
        {FEE_RULES.map(([title, text]) => (
          <div key={title} className="rounded-md border border-border p-3">
            <p className="text-sm font-medium">{title}</p>
            <p className="mt-1 text-xs text-muted-foreground">{text}</p>
          </div>
        ))}
        <div className="flex justify-end"><button type="button" className={primaryButton} onClick={onClose}>我知道了</button></div>
      </div>
    </Modal>
  );
}
