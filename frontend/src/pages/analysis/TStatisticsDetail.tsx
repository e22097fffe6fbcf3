import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invokeCommand, commandErrorText } from '../../lib/command';
import { toNumber } from '../../lib/numbers';
import { usePrivacy } from '../../components/privacy';
import type { JumpPayload } from '../../lib/jump';
import { KlineReviewChart } from '../../components/KlineReviewChart';
import { ReviewDrawerFrame } from '../../components/OpenPositionReviewDrawer';
import type { TradeReview } from '../../components/klineChartOption';
import { ExplainedLabel, TONE_CLASS } from './ExplainedLabel';
import {
  amountText, completionText, costComparison, costShare, MASK, shareText, dateBlocks, dateOf, grouped, groupChip, groupNumber, groupWinRate, legFees, newestDates, openingTab,
  perShareEffect, rawTotals, REVIEW_MARKER_TYPES, spreadText, toneOf, TXN_TYPE_TEXT, unmatchedReason,
  type DetailTab, type MatchGroup, type MatchedLot, type TStatisticsDetailReply, type TStatisticsQuery, type TStatisticsRow,
} from './tStatisticsRules';

export interface TStatisticsDetailProps {
  row: TStatisticsRow | null;
  query: TStatisticsQuery;
  onClose: () => void;
  onOpenClearance?: (payload: JumpPayload) => void;
  onOpenTransactions?: (payload: JumpPayload) => void;
  onOnlySecurity: (row: TStatisticsRow) => void;
}

function Money({ value, signed = true }: { value: unknown; signed?: boolean }) {
  const { isPrivacyMode } = usePrivacy();
  const n = toNumber(value);
  return <span className={`font-mono ${signed ? TONE_CLASS[toneOf(n)] : ''}`}>{amountText(n, isPrivacyMode)}</span>;
}

/** A price of a share with its places, or the mask in privacy mode. */
function priceText(value: unknown, places: number, privacy: boolean): string {
  return privacy ? MASK : toNumber(value).toFixed(places);
}

function Section({ title, right, children, name }: { title: ReactNode; right?: ReactNode; children: ReactNode; name: string }) {
  return (
    <section data-detail-section={name} className="rounded-lg border border-border p-3">
      <div className="mb-2 flex flex-wrap items-start justify-between gap-2">
        <div className="font-semibold">{title}</div>
        {right}
      </div>
      {children}
    </section>
  );
}

const CHIP_TONE = { blue: 'bg-blue-500/10 text-blue-600', amber: 'bg-amber-500/10 text-amber-700', grey: 'bg-muted text-muted-foreground' };

function Leg({ leg, side, crossDay, onPick }: { leg: MatchedLot; side: 'BUY' | 'SELL'; crossDay: boolean; onPick: (id: number) => void }) {
  const { isPrivacyMode } = usePrivacy();
  return (
    <button type="button" title="点击查看原始记录" data-leg={leg.transactionId} onClick={() => onPick(leg.transactionId)}
      className="block w-full rounded px-1.5 py-0.5 text-left text-xs hover:bg-accent">
      <span className={side === 'BUY' ? 'text-finance-rise' : 'text-finance-fall'}>{side === 'BUY' ? '买入' : '卖出'}</span>
      {crossDay && <span className="ml-1 text-muted-foreground">{dateOf(leg.txnDate)}</span>}
      <span className="ml-1 font-mono">{leg.matchedQuantity}股 × ¥{priceText(leg.price, 3, isPrivacyMode)}</span>
    </button>
  );
}

function GroupCard({ group, base, onPick }: { group: MatchGroup; base: number; onPick: (id: number) => void }) {
  const { isPrivacyMode } = usePrivacy();
  const chip = groupChip(group);
  const spread = spreadText(group, isPrivacyMode);
  const crossDay = group.matchType === 'CROSS_DAY';
  const effect = perShareEffect(group.realizedPnL, base, 3, '/股', isPrivacyMode);
  return (
    <div data-group={group.id} className="rounded-md border border-border bg-background/60 p-2">
      <div className="flex items-center justify-between gap-2 text-xs">
        <div className="flex items-center gap-1.5">
          <span className="font-medium">闭环 {groupNumber(group.id)}</span>
          <span className={`rounded px-1.5 py-0.5 ${CHIP_TONE[chip.tone]}`}>{chip.text}</span>
        </div>
        <span>净利 <Money value={group.realizedPnL} /></span>
      </div>
      <div className="mt-1.5 grid grid-cols-[1fr_auto_1fr] items-center gap-2">
        <div>{group.buyLegs.map((l) => <Leg key={`b${l.transactionId}`} leg={l} side="BUY" crossDay={crossDay} onPick={onPick} />)}</div>
        <div className="whitespace-nowrap text-xs text-muted-foreground">配对 {group.matchedQuantity} 股</div>
        <div>{group.sellLegs.map((l) => <Leg key={`s${l.transactionId}`} leg={l} side="SELL" crossDay={crossDay} onPick={onPick} />)}</div>
      </div>
      <div className="mt-1.5 flex flex-wrap items-center justify-between gap-2 border-t border-border/60 pt-1.5 text-xs">
        <div className="flex flex-wrap gap-3">
          <span>点位空间：<span className={`font-mono ${TONE_CLASS[spread.tone]}`}>{spread.text}</span></span>
          {base > 0 && <span>摊薄底仓：<span className={`font-mono ${TONE_CLASS[effect.tone]}`}>{effect.text}</span></span>}
        </div>
        <span className="text-muted-foreground">费用：{amountText(legFees(group), isPrivacyMode)}</span>
      </div>
    </div>
  );
}

function GroupsTab({ groups, label, base, expanded, setExpanded, onPick }: {
  groups: MatchGroup[]; label: string; base: number; expanded: Set<string>; setExpanded: (s: Set<string>) => void; onPick: (id: number) => void;
}) {
  const { isPrivacyMode } = usePrivacy();
  const blocks = useMemo(() => dateBlocks(groups), [groups]);
  if (groups.length === 0) return <p className="py-4 text-center text-sm text-muted-foreground">当前区间没有可展示的{label}配对。</p>;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>共 {blocks.length} 个做T交易日 · {groups.length} 组配对</span>
        <span className="flex gap-2">
          <button type="button" onClick={() => setExpanded(new Set([...expanded, ...blocks.map((b) => b.date)]))} className="hover:text-foreground">全部展开</button>
          <button type="button" onClick={() => setExpanded(new Set())} className="hover:text-foreground">全部折叠</button>
        </span>
      </div>
      {blocks.map((b) => {
        const open = expanded.has(b.date);
        const effect = perShareEffect(b.realizedPnL, base, 3, '/股', isPrivacyMode);
        return (
          <div key={b.date} data-date-block={b.date} data-expanded={open || undefined} className="rounded-md border border-border">
            <button type="button" aria-expanded={open} className="flex w-full flex-wrap items-center justify-between gap-2 px-2 py-1.5 text-left text-xs hover:bg-accent/40"
              onClick={() => { const next = new Set(expanded); if (open) next.delete(b.date); else next.add(b.date); setExpanded(next); }}>
              <span className="font-mono font-medium">{b.date}</span>
              <span className="text-muted-foreground">{b.groups.length} 组闭环 ({b.wins}胜/{b.losses}负) · {grouped(b.quantity)} 股</span>
              <span>
                <Money value={b.realizedPnL} />
                {base > 0 && effect.tone !== 'plain' && <span className={`ml-1 ${TONE_CLASS[effect.tone]}`}>(摊薄 {effect.text})</span>}
              </span>
            </button>
            {open && <div className="flex flex-col gap-2 p-2">{b.groups.map((g) => <GroupCard key={g.id} group={g} base={base} onPick={onPick} />)}</div>}
          </div>
        );
      })}
    </div>
  );
}

export function TStatisticsDetail({ row, query, onClose, onOpenClearance, onOpenTransactions, onOnlySecurity }: TStatisticsDetailProps) {
  const [detail, setDetail] = useState<TStatisticsDetailReply | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<DetailTab>('INTRADAY');
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [highlight, setHighlight] = useState<number | null>(null);
  const { isPrivacyMode } = usePrivacy();
  const counter = useRef(0);
  const queryRef = useRef(query);
  queryRef.current = query;
  const rawBox = useRef<HTMLDivElement>(null);

  const cycleId = row?.cycleId ?? null;
  useEffect(() => {
    // Every opening and every closing moves the counter: only the newest request fills the drawer.
    const seq = ++counter.current;
    setDetail(null);
    setError(null);
    setHighlight(null);
    setTab('INTRADAY');
    if (cycleId === null) { setLoading(false); return; }
    setLoading(true);
    invokeCommand<TStatisticsDetailReply>('get_t_statistics_detail', { cycleId, query: queryRef.current }).then(
      (reply) => {
        if (seq !== counter.current) return;
        setDetail(reply);
        setExpanded(new Set(newestDates(reply.matching.groups)));
        setTab(openingTab(reply));
        setLoading(false);
      },
      (e: unknown) => {
        if (seq !== counter.current) return;
        setError(commandErrorText(e));
        setLoading(false);
      },
    );
  }, [cycleId]);

  useEffect(() => {
    if (tab !== 'RAW' || highlight === null) return;
    const el = rawBox.current?.querySelector(`[data-raw-row="${highlight}"]`);
    if (el && 'scrollIntoView' in el) (el as HTMLElement).scrollIntoView({ behavior: 'smooth', block: 'center' });
  }, [highlight, tab, detail]);

  const review = useMemo<TradeReview | null>(() => {
    const r = detail?.tradeCycleReview;
    if (!r) return null;
    return { ...(r as unknown as TradeReview), markers: (r as unknown as TradeReview).markers.filter((m) => REVIEW_MARKER_TYPES.includes(m.txnType)) };
  }, [detail]);

  if (!row) return null;

  const pick = (id: number) => { setHighlight(id); setTab('RAW'); };
  const s = detail?.summary;
  const m = detail?.matching;
  const groups = m?.groups ?? [];
  const base = toNumber(s?.basePositionQuantity);
  const intraday = groups.filter((g) => g.matchType === 'INTRADAY_T');
  const crossDay = groups.filter((g) => g.matchType === 'CROSS_DAY');
  const unmatched = m?.unmatched ?? [];
  const context = detail?.matchingContextTransactions ?? [];
  const comparison = detail ? costComparison(detail, isPrivacyMode) : null;
  const holding = detail?.holdingView ?? null;
  const cycle = detail?.tradeCycleDetail ?? null;
  const open = s?.cycleStatus === 'OPEN';
  const tabs: { id: DetailTab; label: string }[] = [
    { id: 'INTRADAY', label: `当天做T ${toNumber(m?.summary.intradayGroupCount)}` },
    { id: 'CROSS_DAY', label: `跨日策略 ${toNumber(m?.summary.crossDayGroupCount)}` },
    { id: 'UNMATCHED', label: `还没配上 ${unmatched.length}` },
    { id: 'RAW', label: `配对相关记录 ${context.length}` },
  ];

  return (
    <ReviewDrawerFrame onClose={onClose} title={(
      <span className="flex flex-col">
        <span>做T详情</span>
        <span className="text-xs font-normal text-muted-foreground">查看这段持仓里的配对结果、交易记录和复盘图</span>
      </span>
    )}>
      {loading && <p className="py-10 text-center text-sm text-muted-foreground">正在加载详情...</p>}
      {error && <p className="py-10 text-center text-sm text-finance-fall" data-detail-error>{error}</p>}
      {detail && s && m && (
        <div className="flex flex-col gap-3 text-sm" data-t-detail={s.cycleId}>
          <Section name="summary" title={<span>{s.code} {s.name}</span>}
            right={<span className="rounded bg-muted px-1.5 py-0.5 text-xs">{s.platformName} · {open ? '持仓中' : '已清仓'}</span>}>
            <p className="mb-2 text-xs text-muted-foreground">持仓区间：{s.openDate} ~ {s.closeDate || '至今'}</p>
            <div className="grid grid-cols-2 gap-2">
              {([
                ['做T累计净收益', '该证券在筛选区间内，同一天做T买卖配对产生的净收益合计（已扣除对应税费）。', <Money key="a" value={s.realizedPnL} />],
                ['累计摊薄每股成本', '做T累计净收益分摊到当前持仓底仓后，为每股摊薄降低的成本（负值代表成本降低）。', (() => {
                  const e = perShareEffect(s.realizedPnL, s.basePositionQuantity, 2, ' / 股', isPrivacyMode);
                  return <span key="b" className={`font-mono ${TONE_CLASS[e.tone]}`}>{e.text}</span>;
                })()],
                ['单票做T胜率', '该证券已闭环的做T配对组中，实现正向净收益的组数比例。', <span key="c" className="font-mono">{groupWinRate(groups)}</span>],
                ['交易摩擦费用', '该证券做T分摊的手续费与税费总额及占毛收益比例。', (() => {
                  const c = costShare(s.realizedPnL, s.fees);
                  return <span key="d" className="font-mono">{amountText(c.costs, isPrivacyMode)} {shareText(c.share, 1)}</span>;
                })()],
              ] as const).map(([label, explanation, value]) => (
                <div key={label} data-detail-figure={label} className="rounded-md bg-muted/40 p-2">
                  <ExplainedLabel label={label} explanation={explanation} className="text-xs text-muted-foreground" />
                  <div className="mt-0.5">{value}</div>
                </div>
              ))}
            </div>
          </Section>

          {comparison ? (
            <Section name="costs" title="持仓降本成效对照">
              <div className="grid grid-cols-3 items-center gap-2 text-center text-xs">
                <div><div className="text-muted-foreground">不做T初始成本价</div><div className="font-mono text-sm">{comparison.initial}</div></div>
                <div className="font-mono">{comparison.middle}</div>
                <div><div className="text-muted-foreground">当前实际持仓成本价</div><div className="font-mono text-sm">{comparison.current}</div></div>
              </div>
            </Section>
          ) : !open && (
            <p data-cleared-note className="rounded-md border border-emerald-500/30 bg-emerald-500/5 p-2 text-xs">
              💡 该持仓周期已全部清仓结清，做T累计为该周期增厚净利润 {amountText(s.realizedPnL, isPrivacyMode)}。
            </p>
          )}

          <Section name="matching" title={<ExplainedLabel label="交易自动配对" explanation="系统按规则把买入和卖出连在一起，方便看出哪些交易已经形成一组。配对只用于分析，不会修改账户成本。" />}
            right={<span className="text-xs"><ExplainedLabel label="配对净利合计" explanation="当天做T净利和跨日策略净利相加后的分析结果。" /> <Money value={m.summary.realizedPnL} /></span>}>
            <p className="mb-2 text-xs text-muted-foreground">当天做T按成交顺序配对；跨日策略优先组合正价差。跨日结果不计入主看板做T统计。</p>
            <div className="mb-2 grid grid-cols-2 gap-2 text-xs">
              <div className="rounded-md bg-muted/40 p-2"><ExplainedLabel label="当天做T" explanation="同一天买入和卖出同一只证券，并且有数量成功配对。" />
                <div>{toNumber(m.summary.intradayGroupCount)} 组 <Money value={m.summary.intradayRealizedPnL} /></div></div>
              <div className="rounded-md bg-muted/40 p-2"><ExplainedLabel label="跨日策略配对" explanation="买入和卖出发生在不同日期。系统同时识别先买后卖和先卖后买，并优先组合出正价差。" />
                <div>{toNumber(m.summary.crossDayGroupCount)} 组 <Money value={m.summary.crossDayRealizedPnL} /></div></div>
              <div className="rounded-md bg-muted/40 p-2"><ExplainedLabel label="还没配上的交易" explanation="目前没有找到合适反向交易的剩余买入或卖出数量。以后新增交易后，结果可能变化。" />
                <div className="text-amber-600">{toNumber(m.summary.unmatchedBuyCount) + toNumber(m.summary.unmatchedSellCount)} 笔</div></div>
              <div className="rounded-md bg-muted/40 p-2"><ExplainedLabel label="数量配对完成度" explanation="已配对的买卖两侧数量，占全部可分析买卖数量的比例。部分成交或缺少反向交易时不会达到100%。" />
                <div className="font-mono" data-completion>{completionText(m.summary.matchedQuantity, unmatched)}</div></div>
            </div>
            <div role="tablist" className="mb-2 flex flex-wrap gap-1 border-b border-border text-xs">
              {tabs.map((t) => (
                <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} data-detail-tab={t.id} onClick={() => setTab(t.id)}
                  className={`-mb-px border-b-2 px-2 py-1.5 ${tab === t.id ? 'border-primary text-primary' : 'border-transparent text-muted-foreground hover:text-foreground'}`}>{t.label}</button>
              ))}
            </div>
            {tab === 'INTRADAY' && <GroupsTab groups={intraday} label="当天做T" base={base} expanded={expanded} setExpanded={setExpanded} onPick={pick} />}
            {tab === 'CROSS_DAY' && <GroupsTab groups={crossDay} label="跨日策略" base={base} expanded={expanded} setExpanded={setExpanded} onPick={pick} />}
            {tab === 'UNMATCHED' && (unmatched.length === 0 ? <p className="py-4 text-center text-sm text-muted-foreground">做T交易数量已全部闭环。</p> : (
              <div className="flex flex-col gap-1.5">
                {unmatched.map((u) => (
                  <button key={`${u.transactionId}-${u.txnType}`} type="button" data-unmatched={u.transactionId} onClick={() => pick(u.transactionId)}
                    className="rounded-md border border-amber-500/30 bg-amber-500/5 p-2 text-left text-xs hover:bg-amber-500/10">
                    <div className="flex flex-wrap justify-between gap-2">
                      <span>{dateOf(u.txnDate)} · {u.txnType === 'BUY' ? '买入' : '卖出'} · {u.txnType === 'BUY' ? '买入价' : '卖出价'} ¥{priceText(u.price, 4, isPrivacyMode)}</span>
                      <span className="text-amber-700">待匹配 {u.unmatchedQuantity}股{toNumber(u.unmatchedQuantity) < toNumber(u.originalQuantity) && <span className="ml-1 text-muted-foreground">原 {u.originalQuantity}股</span>}</span>
                    </div>
                    <div className="mt-0.5 text-muted-foreground">原因：{unmatchedReason(u, unmatched, context)}</div>
                  </button>
                ))}
              </div>
            ))}
            {tab === 'RAW' && (
              <div ref={rawBox}>
                <p className="mb-1.5 text-xs text-muted-foreground">这里包含截至筛选结束日、参与配对判断的历史记录，因此可能早于筛选开始日。点击复盘图中的买卖标记点，也可定位对应记录。</p>
                <table className="w-full text-xs" data-table="raw">
                  <thead className="text-muted-foreground"><tr className="border-b border-border text-left">
                    <th className="py-1 font-normal">日期</th><th className="font-normal">类型</th><th className="text-right font-normal">价格</th>
                    <th className="text-right font-normal">数量</th><th className="text-right font-normal">金额</th><th className="text-right font-normal">手续费</th>
                  </tr></thead>
                  <tbody>
                    {context.map((t) => (
                      <tr key={t.id} data-raw-row={t.id} data-highlighted={t.id === highlight || undefined} className={`border-b border-border/60 ${t.id === highlight ? 'bg-amber-500/15' : ''}`}>
                        <td className="py-1 font-mono">{dateOf(t.txnDate)}</td><td>{TXN_TYPE_TEXT[t.txnType] ?? t.txnType}</td>
                        <td className="text-right font-mono">{priceText(t.price, 4, isPrivacyMode)}</td><td className="text-right font-mono">{grouped(t.quantity)}</td>
                        <td className="text-right font-mono">{amountText(t.amount, isPrivacyMode)}</td><td className="text-right font-mono">{amountText(t.feeTotal, isPrivacyMode)}</td>
                      </tr>
                    ))}
                    {(() => {
                      const t = rawTotals(context);
                      return (
                        <tr data-raw-total className="font-medium">
                          <td className="py-1">合计</td><td colSpan={2}>买 {grouped(t.buyQuantity)} / 卖 {grouped(t.sellQuantity)}</td><td />
                          <td className="text-right" title="卖出金额减买入金额，正数表示资金净流入。">净流入 {amountText(t.netInflow, isPrivacyMode)}</td>
                          <td className="text-right font-mono">{amountText(t.fees, isPrivacyMode)}</td>
                        </tr>
                      );
                    })()}
                  </tbody>
                </table>
              </div>
            )}
          </Section>

          <Section name="holding" title={<ExplainedLabel label="当前持仓快照" explanation="这是账户现在的持仓快照，不是筛选结束日当天的历史持仓。" />}>
            {holding ? (
              <div className="grid grid-cols-2 gap-1 text-xs">
                <span>数量：{holding.quantity} 股</span>
                <span>持仓成本价：¥{priceText(holding.averageCost, 3, isPrivacyMode)}</span>
                <span>最新价：¥{priceText(holding.latestPrice, 3, isPrivacyMode)}</span>
                <span>市值：{amountText(holding.marketValue, isPrivacyMode)}</span>
                <span>浮动盈亏：<Money value={holding.floatingProfit} /></span>
              </div>
            ) : <p className="text-xs text-muted-foreground">当前无持仓快照。</p>}
          </Section>

          <Section name="cycle" title={<ExplainedLabel label="这段持仓的完整结果" explanation="从这段持仓开始到结束的整体买卖结果，可能包含做T之外的交易，所以不会与上面的做T价差完全相同。" />}>
            {cycle ? (
              <div className="grid grid-cols-2 gap-1 text-xs">
                <span>总买入额：{amountText(cycle.totalBuyAmount, isPrivacyMode)}</span>
                <span>总卖出额：{amountText(cycle.totalSellAmount, isPrivacyMode)}</span>
                <span>买入次数：{cycle.buyCount}</span>
                <span>卖出次数：{cycle.sellCount}</span>
                {/* An open cycle has no result yet: its figure is the cash of the trades so far. */}
                {open
                  ? <span data-cycle-net>买卖净现金流（持仓中）：<span className="font-mono">{amountText(cycle.netProfit, isPrivacyMode)}</span></span>
                  : <span data-cycle-net>周期净收益：<Money value={cycle.netProfit} /></span>}
                <span>图表日期：{detail.tradeCycleReview?.reviewStartDate || '--'} ~ {detail.tradeCycleReview?.reviewEndDate || '--'}</span>
                <span>K线天数：{detail.tradeCycleReview?.candles.length ?? 0}</span>
                <span>图中交易标记：{review?.markers.length ?? 0}</span>
              </div>
            ) : <p className="text-xs text-muted-foreground">当前周期暂无完整复盘数据。</p>}
            <div className="mt-2 rounded-md border border-border p-2" data-review-box>
              <div className="mb-1 flex justify-between text-xs">
                <span>K 线复盘：{detail.tradeCycleReview?.reviewStartDate || '--'} ~ {detail.tradeCycleReview?.reviewEndDate || '--'}</span>
                <span className="text-muted-foreground">标记点：{review?.markers.length ?? 0}</span>
              </div>
              {review && review.candles.length > 0
                ? <KlineReviewChart review={review} height={320} selectedMarkerTxnId={highlight} onMarkerClick={(mk) => pick(mk.txnId)} />
                : <p className="py-4 text-center text-xs text-muted-foreground">当前周期暂无可视化复盘 K 线，已保留复盘区间与交易标记统计。</p>}
            </div>
          </Section>

          <Section name="navigation" title="继续查看">
            <div className="flex flex-wrap gap-2 text-xs">
              <button type="button" disabled={!onOpenClearance} className="rounded-md border border-border px-2.5 py-1.5 hover:bg-accent disabled:opacity-50"
                onClick={() => { onOpenClearance?.({ securityId: s.securityId, platformId: s.platformId, cycleId: s.cycleId }); onClose(); }}>查看完整清仓复盘</button>
              <button type="button" disabled={!onOpenTransactions} className="rounded-md border border-border px-2.5 py-1.5 hover:bg-accent disabled:opacity-50"
                onClick={() => { onOpenTransactions?.({ securityId: s.securityId, platformId: s.platformId }); onClose(); }}>查看该证券交易流水</button>
              <button type="button" disabled={!holding} className="rounded-md border border-border px-2.5 py-1.5 hover:bg-accent disabled:opacity-50"
                onClick={() => onOnlySecurity(s)}>只看该证券</button>
            </div>
          </Section>
        </div>
      )}
    </ReviewDrawerFrame>
  );
}
