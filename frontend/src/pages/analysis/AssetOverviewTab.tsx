import { useMemo } from 'react';
import { NotebookPen } from 'lucide-react';
import { StatCard } from '../../components/StatCard';
import { usePrivacy } from '../../components/privacy';
import { toNumber } from '../../lib/numbers';
import type { AnalysisData, CalendarGranularity, CalendarValueType, Platform } from './analysisRules';
import { AnalysisChart } from './AnalysisChart';
import { buildCalendarCells, cellsOfPeriod, periodLabel, periodPoints } from './calendarRules';
import { assetTrendOption, benchmarkOption, drawdownOption, radarOption } from './chartOptions';
import { INDEX_BUTTONS, metricCards, riskRadar, toggleIndexCode } from './overviewRules';
import { PeriodPnlChart } from './PeriodPnlChart';
import { PnlCalendar, useCalendarPosition } from './PnlCalendar';

export type LeftChartMode = 'asset' | 'benchmark';

/** The choices the page keeps for this sub-tab while the page exists. */
export interface AssetOverviewChoices {
  chartMode: LeftChartMode;
  indexCodes: string[];
  calendarAccountId: number | null;
  valueType: CalendarValueType;
  granularity: CalendarGranularity;
}

export interface AssetOverviewTabProps {
  data: Pick<AnalysisData, 'metrics' | 'assetTrend' | 'benchmark' | 'drawdown' | 'breakdown' | 'journals'>;
  platforms: readonly Platform[];
  choices: AssetOverviewChoices;
  onChoicesChange: (next: Partial<AssetOverviewChoices>) => void;
  onDayClick: (date: string) => void;
  /** Opens the journal editor on today; none while the editor is not there. */
  onWriteToday: (() => void) | null;
  writeTodayTitle?: string;
}

const ZOOM_HINT = '提示：按住 Ctrl + 鼠标滚轮可缩放';

function Switch<T extends string>({ value, options, onChange, label }: { value: T; options: readonly { value: T; label: string }[]; onChange: (v: T) => void; label: string }) {
  return (
    <div role="group" aria-label={label} className="inline-flex overflow-hidden rounded-md border border-border text-xs">
      {options.map((o) => (
        <button key={o.value} type="button" aria-pressed={value === o.value} onClick={() => onChange(o.value)}
          className={`whitespace-nowrap px-2 py-1 ${value === o.value ? 'bg-primary/15 font-medium text-primary' : 'text-muted-foreground hover:text-foreground'}`}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

const panel = 'min-w-0 rounded-lg border border-border bg-card p-3';

function EmptyChart({ text, height }: { text: string; height: number }) {
  return <div className="flex items-center justify-center rounded-md border border-dashed border-border px-4 text-center text-sm text-muted-foreground" style={{ height }}>{text}</div>;
}

function BenchmarkPanel({ data, indexCodes, onIndexCodes }: { data: AssetOverviewTabProps['data']; indexCodes: string[]; onIndexCodes: (codes: string[]) => void }) {
  const reply = data.benchmark;
  const option = useMemo(() => (reply ? benchmarkOption(reply, indexCodes) : null), [reply, indexCodes]);
  const shown = (reply?.benchmarks ?? []).filter((b) => indexCodes.includes(b.code));
  return (
    <>
      <div className="mb-1 flex flex-wrap gap-1">
        {INDEX_BUTTONS.map((b) => (
          <button key={b.code} type="button" aria-pressed={indexCodes.includes(b.code)} onClick={() => onIndexCodes(toggleIndexCode(indexCodes, b.code))}
            className={`rounded border px-2 py-0.5 text-xs ${indexCodes.includes(b.code) ? 'border-primary bg-primary/15 text-primary' : 'border-border text-muted-foreground'}`}>
            {b.label}
          </button>
        ))}
      </div>
      {!reply || !option || (reply.series ?? []).length === 0 ? (
        <EmptyChart height={290} text="暂无基准收益对比数据（请检查是否已校准历史盈亏）" />
      ) : (
        <AnalysisChart name="benchmark" option={option} height={290} />
      )}
      {reply && shown.length > 0 && (
        <div className="mt-1 flex flex-wrap gap-x-3 text-xs" data-alpha-row>
          <span className="text-muted-foreground">区间超额收益(Alpha):</span>
          {shown.map((b) => {
            const a = toNumber(b.alpha) * 100;
            return (
              <span key={b.code} className={a >= 0 ? 'text-rose-500' : 'text-emerald-500'}>
                {b.name}: {a >= 0 ? '+' : ''}{a.toFixed(2)}%
              </span>
            );
          })}
        </div>
      )}
    </>
  );
}

function RiskRadarCard({ metrics }: { metrics: AssetOverviewTabProps['data']['metrics'] }) {
  const radar = useMemo(() => riskRadar(metrics), [metrics]);
  const option = useMemo(() => radarOption(radar), [radar]);
  return (
    <div className={panel} data-risk-radar>
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">基金级风控雷达与收益稳健度</h3>
        <span className="text-xs text-muted-foreground">评级: <span className="font-semibold text-sky-500">{radar.grade}</span></span>
      </div>
      <AnalysisChart name="radar" option={option} height={260} />
      <div className="flex flex-wrap justify-between gap-2 text-xs text-muted-foreground">
        <span>综合稳健分: <span className="font-mono text-foreground">{radar.hasMetrics ? radar.composite : '--'}/100</span></span>
        <span>回撤修复周期: <span className="text-foreground">{radar.recoveryText}</span></span>
      </div>
    </div>
  );
}

function CalendarCard({ data, platforms, choices, onChoicesChange, onDayClick, onWriteToday, writeTodayTitle }: AssetOverviewTabProps) {
  const { valueType, granularity, calendarAccountId } = choices;
  const cells = useMemo(
    () => buildCalendarCells({ assetTrend: data.assetTrend, breakdown: data.breakdown, journals: data.journals, valueType, granularity, accountId: calendarAccountId }),
    [data.assetTrend, data.breakdown, data.journals, valueType, granularity, calendarAccountId],
  );
  const position = useCalendarPosition(cells, granularity);
  const points = useMemo(() => periodPoints(cellsOfPeriod(cells, position.period, granularity), position.period, granularity), [cells, position.period, granularity]);
  return (
    <div className={panel} data-calendar-card>
      <div className="mb-3 flex flex-wrap items-center justify-between gap-2">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-sm font-semibold">盈亏日历热力图</h3>
          <Switch label="日历粒度" value={granularity} onChange={(g) => onChoicesChange({ granularity: g })}
            options={[{ value: 'daily', label: '日视图' }, { value: 'monthly', label: '月视图' }]} />
          <Switch label="日历数值" value={valueType} onChange={(v) => onChoicesChange({ valueType: v })}
            options={[{ value: 'amount', label: '金额 (元)' }, { value: 'rate', label: '收益率 (%)' }]} />
        </div>
        <div className="flex items-center gap-1 text-xs text-muted-foreground">
          <span>按</span>
          <kbd className="rounded border border-border bg-muted px-1 font-mono text-[11px]">Ctrl+J</kbd>
          <span>或点击日期写日记</span>
          <button type="button" disabled={!onWriteToday} title={writeTodayTitle} onClick={() => onWriteToday?.()}
            className="ml-2 flex items-center gap-1 rounded-md border border-border px-2 py-1 text-foreground hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50">
            <NotebookPen className="h-3.5 w-3.5" aria-hidden />写今日复盘日记
          </button>
        </div>
      </div>
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-12">
        <div className="xl:col-span-5">
          <PnlCalendar cells={cells} valueType={valueType} granularity={granularity} onGranularityChange={(g) => onChoicesChange({ granularity: g })}
            platforms={platforms} calendarAccountId={calendarAccountId} onCalendarAccountChange={(id) => onChoicesChange({ calendarAccountId: id })}
            onDayClick={onDayClick} position={position} />
        </div>
        <div className="xl:col-span-7">
          <PeriodPnlChart points={points} valueType={valueType} granularity={granularity} title={periodLabel(position.period, granularity)} />
        </div>
      </div>
    </div>
  );
}

/** Figures, charts, radar and calendar of the filter. It calls no command of its own. */
export function AssetOverviewTab(props: AssetOverviewTabProps) {
  const { data, choices, onChoicesChange } = props;
  const { isPrivacyMode } = usePrivacy();
  const cards = useMemo(
    () => (data.metrics ? metricCards(data.metrics, isPrivacyMode) : []),
    [data.metrics, isPrivacyMode],
  );
  const assetOption = useMemo(() => assetTrendOption(data.assetTrend, undefined, isPrivacyMode), [data.assetTrend, isPrivacyMode]);
  const drawdown = useMemo(() => drawdownOption(data.drawdown), [data.drawdown]);

  return (
    <div className="flex flex-col gap-4" data-subtab-content="assets">
      {data.metrics && (
        <div className="grid grid-cols-2 gap-3 md:grid-cols-4 2xl:grid-cols-7" data-metric-cards>
          {cards.map((c) => <StatCard key={c.title} {...c} />)}
        </div>
      )}
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
        <div className={panel}>
          <div className="mb-2 flex flex-wrap items-center justify-between gap-2">
            <Switch label="走势图" value={choices.chartMode} onChange={(m) => onChoicesChange({ chartMode: m })}
              options={[{ value: 'asset', label: '资产与收益走势' }, { value: 'benchmark', label: '累计收益率 vs 指数' }]} />
            {choices.chartMode === 'asset' && <span className="text-[11px] text-muted-foreground">{ZOOM_HINT}</span>}
          </div>
          {choices.chartMode === 'asset' ? (
            <AnalysisChart name="asset" option={assetOption} height={290} />
          ) : (
            <BenchmarkPanel data={data} indexCodes={choices.indexCodes} onIndexCodes={(codes) => onChoicesChange({ indexCodes: codes })} />
          )}
        </div>
        <div className={panel}>
          <div className="mb-2 flex flex-wrap items-center justify-between gap-2">
            <h3 className="text-sm font-semibold">历史回撤深度分析</h3>
            <span className="text-[11px] text-muted-foreground">{ZOOM_HINT}</span>
          </div>
          <AnalysisChart name="drawdown" option={drawdown} height={290} />
        </div>
      </div>
      <RiskRadarCard metrics={data.metrics} />
      <CalendarCard {...props} />
    </div>
  );
}
