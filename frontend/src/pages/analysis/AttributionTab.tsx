import { useMemo, useState, type ReactNode } from 'react';
import { LoaderCircle, Siren } from 'lucide-react';
import { StatCard } from '../../components/StatCard';
import { usePrivacy } from '../../components/privacy';
import { ToggleGroup } from './ToggleGroup';
import { signColorClass } from '../../lib/numbers';
import type { Reply } from './analysisRules';
import type { SubTabSlotProps } from './AnalysisPage';
import { AnalysisChart } from './AnalysisChart';
import { TagNameChip } from './TagNameChip';
import {
  contributionOption, filterTagItems, holdingBuckets, horizonBucketOption, horizonFigures, horizonScatterOption, industrySegments, outcomeCards,
  platformSegments, rankingRows, scatterPoints, streakTexts, TAG_CATEGORIES, tagItems, tagMatrixOption, tagTiles, tiltGaugeOption, tiltLook, tiltSampled,
  tiltTiles, timeSlotOption, timeSlots, weekdayRows, type HorizonMetric, type RingSegment, type TagCategoryFilter, type TagMatrixAxis,
} from './attributionRules';

/** Choices of the sub-tab that outlive it while the front end stays loaded. */
const attributionMemory: { category: TagCategoryFilter; axis: TagMatrixAxis } = { category: 'ALL', axis: 'expectancy' };

function Card({ title, line, right, children, name }: { title: ReactNode; line?: string; right?: ReactNode; children: ReactNode; name: string }) {
  return (
    <section data-card={name} className="min-w-0 rounded-lg border border-border bg-card p-4">
      <div className="mb-3 flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0">
          <h3 className="font-semibold">{title}</h3>
          {line && <p className="text-xs text-muted-foreground">{line}</p>}
        </div>
        {right}
      </div>
      {children}
    </section>
  );
}

function Tile({ label, value, tone }: { label: string; value: string; tone?: string }) {
  return (
    <div data-tile={label} className="min-w-0 rounded-md border border-border bg-background/60 px-3 py-2">
      <div className="truncate text-xs text-muted-foreground" title={label}>{label}</div>
      <div className={`mt-0.5 truncate font-mono text-sm font-semibold ${tone ?? ''}`} title={value}>{value}</div>
    </div>
  );
}

function Empty({ text, height = 200 }: { text: string; height?: number }) {
  return (
    <div className="flex items-center justify-center rounded-md border border-dashed border-border px-4 text-center text-sm text-muted-foreground" style={{ minHeight: height }}>
      {text}
    </div>
  );
}

function Spinner({ name }: { name: string }) {
  return (
    <div data-card={name} data-loading className="flex min-h-[280px] items-center justify-center rounded-lg border border-border bg-card">
      <LoaderCircle className="h-6 w-6 animate-spin text-muted-foreground" aria-label="加载中" />
    </div>
  );
}

const AXES: readonly { id: TagMatrixAxis; label: string }[] = [
  { id: 'expectancy', label: '数学期望 (元)' },
  { id: 'profitFactor', label: '盈亏比' },
];

function TagMatrixCard({ tagMatrix, privacy }: { tagMatrix: Reply | null; privacy: boolean }) {
  const [category, setCategoryState] = useState<TagCategoryFilter>(attributionMemory.category);
  const [axis, setAxisState] = useState<TagMatrixAxis>(attributionMemory.axis);
  const setCategory = (v: TagCategoryFilter) => { attributionMemory.category = v; setCategoryState(v); };
  const setAxis = (v: TagMatrixAxis) => { attributionMemory.axis = v; setAxisState(v); };
  const all = useMemo(() => tagItems(tagMatrix), [tagMatrix]);
  const items = useMemo(() => filterTagItems(all, category), [all, category]);
  const option = useMemo(() => tagMatrixOption(items, axis, privacy), [items, axis, privacy]);
  const rows = useMemo(() => rankingRows(items, privacy), [items, privacy]);
  const emptyText = '暂无标签量化样本数据，请在【交易记录】中为买卖流水打上策略与心理标签。';
  return (
    <Card name="tagMatrix" title="多维策略与心理标签量化矩阵" line="通过气泡散点图交叉评估胜率与数学期望，洞察高盈利模式与亏损黑洞"
      right={(
        <div className="flex flex-wrap items-center gap-2">
          <select aria-label="标签分类" value={category} onChange={(e) => setCategory(e.target.value as TagCategoryFilter)}
            className="h-8 rounded-md border border-input bg-background px-2 text-xs">
            {TAG_CATEGORIES.map((c) => <option key={c.id} value={c.id}>{c.label}</option>)}
          </select>
          <ToggleGroup label="气泡纵轴" options={AXES} value={axis} onChange={setAxis} />
        </div>
      )}>
      {all.length === 0 ? <Empty text={emptyText} height={360} /> : (
        <div className="flex flex-col gap-3">
          <div className="grid grid-cols-2 gap-2 lg:grid-cols-4">
            {tagTiles(tagMatrix?.summary as Reply | undefined, all).map((t) => <Tile key={t.label} {...t} />)}
          </div>
          {items.length === 0 ? <Empty text={emptyText} height={360} /> : <AnalysisChart name="tagMatrix" option={option} height={360} />}
          <div className="overflow-x-auto">
            <h4 className="mb-2 text-sm font-semibold">标签量化战绩排行榜</h4>
            <table className="w-full min-w-[640px] text-sm" data-table="tagRanking">
              <thead className="text-xs text-muted-foreground">
                <tr className="border-b border-border text-left">
                  <th className="py-1.5 font-normal">标签名称</th><th className="font-normal">体系维度</th><th className="font-normal">交易次数</th>
                  <th className="text-right font-normal">胜率</th><th className="text-right font-normal">盈亏比</th>
                  <th className="text-right font-normal">数学期望</th><th className="text-right font-normal">累计净盈亏</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <tr key={r.item.tagId} data-tag-row={r.item.tagId} className="border-b border-border/60">
                    <td className="py-1.5"><TagNameChip tagId={r.item.tagId} tagName={r.item.tagName} color={r.item.color} category={r.item.category} /></td>
                    <td>{r.dimension}</td>
                    <td>{r.trades}</td>
                    <td className="text-right font-mono">{r.winRate}</td>
                    <td className="text-right font-mono">{r.profitFactor}</td>
                    <td className={`text-right font-mono ${signColorClass(r.item.expectancy)}`}>{r.expectancy}</td>
                    <td className={`text-right font-mono ${signColorClass(r.item.totalPnl)}`}>{r.totalPnl}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </div>
      )}
    </Card>
  );
}

const TONE: Record<string, { badge: string; box: string }> = {
  rose: { badge: 'border-rose-500/40 bg-rose-500/10 text-rose-600', box: 'border-rose-500/30 bg-rose-500/5' },
  amber: { badge: 'border-amber-500/40 bg-amber-500/10 text-amber-600', box: 'border-amber-500/30 bg-amber-500/5' },
  emerald: { badge: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-600', box: 'border-border bg-muted/40' },
};

function TiltGauge({ tilt, sampled, loading }: { tilt: Reply | null; sampled: boolean; loading: boolean }) {
  const option = useMemo(() => tiltGaugeOption(tilt, sampled), [tilt, sampled]);
  if (loading) return <Spinner name="tilt" />;
  if (!sampled) {
    return (
      <Card name="tilt" title="交易心理与情绪失控指数 (Tiltmeter)" line="基于近期交易频次突增、连续亏损回撤及冲动交易行为的实时量化监控"
        right={<span data-tilt-level="none" className="inline-flex items-center whitespace-nowrap rounded-full border border-border bg-muted px-2 py-0.5 text-xs font-medium text-muted-foreground">暂无样本</span>}>
        <div className="grid gap-3 md:grid-cols-2">
          <div className="min-w-0">
            <AnalysisChart name="tiltGauge" option={option} height={200} />
            <p className="text-center text-xs text-muted-foreground">暂无交易记录，暂不评估交易情绪</p>
          </div>
          <div className="flex min-w-0 flex-col gap-2">
            <div className="grid grid-cols-2 gap-2">{tiltTiles(tilt, false).map((t) => <Tile key={t.label} {...t} />)}</div>
            <div data-advice className="rounded-md border border-border bg-muted/40 p-3 text-xs text-muted-foreground">录入交易后，将按近期交易频次、亏损后的开仓与情绪标签评估交易心理。</div>
          </div>
        </div>
      </Card>
    );
  }
  const look = tiltLook(tilt);
  const suggestion = typeof tilt?.suggestion === 'string' && tilt.suggestion.trim() !== '' ? tilt.suggestion : null;
  const factors = Array.isArray(tilt?.warningFactors) ? (tilt.warningFactors as unknown[]).map(String) : [];
  return (
    <Card name="tilt" title="交易心理与情绪失控指数 (Tiltmeter)" line="基于近期交易频次突增、连续亏损回撤及冲动交易行为的实时量化监控"
      right={(
        <span data-tilt-level={look.level} className={`inline-flex items-center gap-1 whitespace-nowrap rounded-full border px-2 py-0.5 text-xs font-medium ${TONE[look.tone]!.badge}`}>
          {look.level === 'TILT' && <Siren className="h-3.5 w-3.5 animate-pulse" aria-hidden />}{look.badge}
        </span>
      )}>
      <div className="grid gap-3 md:grid-cols-2">
        <div className="min-w-0">
          <AnalysisChart name="tiltGauge" option={option} height={200} />
          <p className="text-center text-xs text-muted-foreground">{suggestion ?? '当前交易心理平稳，风控纪律执行良好'}</p>
        </div>
        <div className="flex min-w-0 flex-col gap-2">
          <div className="grid grid-cols-2 gap-2">{tiltTiles(tilt).map((t) => <Tile key={t.label} {...t} />)}</div>
          <div data-advice className={`rounded-md border p-3 text-xs ${TONE[look.tone]!.box}`}>
            <div className="mb-1 font-medium">💡 交易心理处方建议：</div>
            {factors.length > 0 && <ul className="mb-1 list-disc pl-4">{factors.map((f) => <li key={f}>{f}</li>)}</ul>}
            <p>{suggestion ?? '保持当前节奏，严格执行交易计划与止损止盈策略。'}</p>
          </div>
        </div>
      </div>
    </Card>
  );
}

function TimeSlotPanel({ reply, loading, privacy }: { reply: Reply | null; loading: boolean; privacy: boolean }) {
  const slots = useMemo(() => timeSlots(reply), [reply]);
  const option = useMemo(() => timeSlotOption(slots, privacy), [slots, privacy]);
  if (loading) return <Spinner name="timeSlots" />;
  const best = typeof reply?.bestProfitSlot === 'string' && reply.bestProfitSlot ? reply.bestProfitSlot : null;
  const worst = typeof reply?.worstLossSlot === 'string' && reply.worstLossSlot ? reply.worstLossSlot : null;
  const advice = typeof reply?.advice === 'string' && reply.advice.trim() ? reply.advice : null;
  return (
    <Card name="timeSlots" title="时段效益分布与避坑榜" line="统计早盘冲动、盘中稳定、午后整理、尾盘博弈等时段的胜率与盈亏分布"
      right={(
        <div className="flex flex-wrap gap-1.5 text-xs">
          {best && <span className="rounded-full border border-emerald-500/40 bg-emerald-500/10 px-2 py-0.5 text-emerald-600">最佳: {best}</span>}
          {worst && <span className="rounded-full border border-rose-500/40 bg-rose-500/10 px-2 py-0.5 text-rose-600">避坑: {worst}</span>}
        </div>
      )}>
      <AnalysisChart name="timeSlots" option={option} height={240} />
      {advice && <div data-advice className="mt-2 rounded-md border border-border bg-muted/40 p-3 text-xs">{advice}</div>}
    </Card>
  );
}

function ContributionPie({ title, segments, emptyText, name, privacy }: { title: string; segments: RingSegment[]; emptyText: string; name: string; privacy: boolean }) {
  const option = useMemo(() => contributionOption(segments, privacy), [segments, privacy]);
  return (
    <Card name={name} title={title}>
      {segments.length === 0 ? <Empty text={emptyText} height={220} /> : <AnalysisChart name={name} option={option} height={220} />}
    </Card>
  );
}

const VIEWS: readonly { id: 'scatter' | 'buckets'; label: string }[] = [
  { id: 'scatter', label: '散点分布' },
  { id: 'buckets', label: '区间胜率对比' },
];
const METRICS: readonly { id: HorizonMetric; label: string }[] = [
  { id: 'returnRate', label: '收益率 %' },
  { id: 'netProfit', label: '净收益 ￥' },
];

/** Past this many points the scatter is drawn on a canvas (see AnalysisChart). */
const CANVAS_POINTS = 1000;

function HoldingHorizonBoard({ reply, privacy }: { reply: Reply | null; privacy: boolean }) {
  const [view, setView] = useState<'scatter' | 'buckets'>('scatter');
  const [metric, setMetric] = useState<HorizonMetric>('returnRate');
  const points = useMemo(() => scatterPoints(reply), [reply]);
  const buckets = useMemo(() => holdingBuckets(reply), [reply]);
  const option = useMemo(
    () => (view === 'scatter' ? horizonScatterOption(points, metric, reply?.averageHoldingDays, privacy) : horizonBucketOption(buckets, privacy)),
    [view, points, buckets, metric, reply, privacy],
  );
  const shown = reply && (points.length > 0 || buckets.length > 0);
  return (
    <Card name="holdingHorizon"
      title={<>持股周期与收益透视看板 <span className="text-xs font-normal text-muted-foreground">(Holding Horizon vs Returns)</span></>}
      line="识别时间甜蜜点（Sweet Spot），验证波段与超短节奏的期望收益"
      right={shown ? (
        <div className="flex flex-wrap items-center gap-2">
          {view === 'scatter' && <ToggleGroup label="散点指标" options={METRICS} value={metric} onChange={setMetric} />}
          <ToggleGroup label="看板视图" options={VIEWS} value={view} onChange={setView} />
        </div>
      ) : undefined}>
      {!shown ? <Empty text="暂无已清仓周期的持仓天数数据，需有完整买入与清仓记录" /> : (
        <div className="flex flex-col gap-3">
          <div className="grid grid-cols-2 gap-2 lg:grid-cols-4">{horizonFigures(reply).map((f) => <Tile key={f.label} {...f} />)}</div>
          <AnalysisChart key={view} name={view === 'scatter' ? 'horizonScatter' : 'horizonBuckets'} option={option} height={280}
            renderer={view === 'scatter' && points.length > CANVAS_POINTS ? 'canvas' : 'svg'} />
          {view === 'scatter' && (
            <div className="flex flex-wrap justify-between gap-2 text-xs text-muted-foreground">
              <span>● 红色代表盈利周期，绿色代表亏损周期；气泡大小与绝对收益规模正相关</span>
              <span>虚线标示盈亏基线与平均持股时间</span>
            </div>
          )}
        </div>
      )}
    </Card>
  );
}

/** Privacy mode masks every amount of the sub-tab, as the report poster does; rates and counts stay. */
export function AttributionTab({ data, loading }: SubTabSlotProps) {
  const { isPrivacyMode: privacy } = usePrivacy();
  const industries = useMemo(() => industrySegments(data.industryContribution), [data.industryContribution]);
  const platforms = useMemo(() => platformSegments(data.platformContribution), [data.platformContribution]);
  const weekdays = weekdayRows(data.weekday, privacy);
  return (
    <div className="flex flex-col gap-4" data-subtab-content="attribution">
      {data.outcome && (
        <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">{outcomeCards(data.outcome, privacy).map((c) => <StatCard key={c.title} {...c} />)}</div>
      )}
      <TagMatrixCard tagMatrix={data.tagMatrix} privacy={privacy} />
      <div className="grid gap-4 xl:grid-cols-2">
        <TiltGauge tilt={data.tilt} sampled={tiltSampled(data.tilt, data.timeSlots)} loading={loading} />
        <TimeSlotPanel reply={data.timeSlots} loading={loading} privacy={privacy} />
      </div>
      <div className="grid gap-4 md:grid-cols-2">
        <ContributionPie name="industryPie" title="行业收益贡献分布" segments={industries} emptyText="暂无行业归因数据" privacy={privacy} />
        <ContributionPie name="platformPie" title="交易账户贡献分布" segments={platforms} emptyText="暂无账户归因数据" privacy={privacy} />
      </div>
      <HoldingHorizonBoard reply={data.holdingDays} privacy={privacy} />
      <div className="grid gap-4 md:grid-cols-2">
        <Card name="weekday" title="星期效应平仓收益分布 (Weekday Effect)">
          {weekdays.length === 0 ? <Empty text="暂无星期统计" height={120} /> : (
            <ul className="flex flex-col gap-1 text-sm">
              {weekdays.map((w) => (
                <li key={w.label} data-weekday={w.label} className="flex items-center justify-between gap-2 border-b border-border/60 py-1">
                  <span>{w.label}</span>
                  <span className="text-xs text-muted-foreground">{w.count}</span>
                  <span className={`font-mono ${signColorClass(w.netProfit)}`}>{w.amount}</span>
                </li>
              ))}
            </ul>
          )}
        </Card>
        <Card name="streak" title="连续亏损与交易纪律画像">
          {!data.lossStreak ? <Empty text="暂无连亏画像" height={120} /> : (() => {
            const s = streakTexts(data.lossStreak);
            return (
              <div className="grid grid-cols-2 gap-2">
                <Tile label="历史最大连亏次数" value={s.longest} tone="text-finance-fall" />
                <Tile label="当前连亏状态" value={s.current} tone={s.current === '正常' ? 'text-emerald-600' : 'text-amber-600'} />
              </div>
            );
          })()}
        </Card>
      </div>
    </div>
  );
}
