import { useMemo, useState } from 'react';
import { usePrivacy } from '../../components/privacy';
import type { CalendarGranularity, CalendarValueType } from './analysisRules';
import { periodFigures, type PeriodPoint } from './calendarRules';
import { AnalysisChart } from './AnalysisChart';
import { periodOption, type PeriodView } from './chartOptions';

export interface PeriodPnlChartProps {
  points: readonly PeriodPoint[];
  valueType: CalendarValueType;
  granularity: CalendarGranularity;
  title: string;
}

/** A figure whose note (the win and loss counts) wraps under it rather than being cut. */
function Figure({ label, value, note, className = '' }: { label: string; value: string; note?: string; className?: string }) {
  return (
    <div className="min-w-0 rounded-md bg-muted/40 px-2 py-1.5" data-period-figure={label}>
      <div className="truncate text-[11px] text-muted-foreground" title={label}>{label}</div>
      <div className={`flex flex-wrap items-baseline gap-x-1 font-mono text-sm font-semibold ${className}`}>
        <span className="whitespace-nowrap">{value}</span>
        {note && <span className="whitespace-nowrap text-[11px] font-normal">{note}</span>}
      </div>
    </div>
  );
}

/** Bars of each day (month) of the shown period with the running total over them. */
export function PeriodPnlChart({ points, valueType, granularity, title }: PeriodPnlChartProps) {
  const { isPrivacyMode } = usePrivacy();
  const [view, setView] = useState<PeriodView>('composite');
  const daily = granularity === 'daily';
  const figures = periodFigures(points, valueType, isPrivacyMode);
  const option = useMemo(
    () => periodOption(points, valueType, granularity, title, view, isPrivacyMode),
    [points, valueType, granularity, title, view, isPrivacyMode],
  );
  const viewButton = (v: PeriodView, text: string, tip: string) => (
    <button type="button" aria-pressed={view === v} title={tip} onClick={() => setView(v)}
      className={`px-2 py-1 ${view === v ? 'bg-primary/15 text-primary' : 'text-muted-foreground hover:text-foreground'}`}>
      {text}
    </button>
  );
  return (
    <div className="flex min-w-0 flex-col gap-2" data-period-chart>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="text-sm font-semibold">
          {title} 盈亏趋势 <span className="text-xs font-normal text-muted-foreground">({daily ? '月内日走势' : '年内月走势'})</span>
        </div>
        <div className="inline-flex overflow-hidden rounded-md border border-border text-xs">
          {viewButton('composite', '复合图', '开启复合图：展示单期柱状与累计折线')}
          {viewButton('line', '折线图', '纯净折线图：仅展示累计走势')}
        </div>
      </div>
      <div className="grid grid-cols-2 gap-2 xl:grid-cols-4">
        <Figure label={daily ? '交易天数' : '交易月数'} value={`${figures.count} ${daily ? '天' : '月'}`} />
        <Figure label="胜率 (胜/负)" value={figures.winRateText} note={figures.count > 0 ? `(${figures.wins}胜/${figures.losses}负)` : undefined}
          className={figures.count === 0 ? '' : figures.winRateHigh ? 'text-red-500' : 'text-emerald-500'} />
        <Figure label={daily ? '最大单日盈利' : '最大单月盈利'} value={figures.best} className={figures.best === '--' ? '' : 'text-red-500'} />
        <Figure label={daily ? '最大单日亏损' : '最大单月亏损'} value={figures.worst} className={figures.worst === '--' ? '' : 'text-emerald-500'} />
      </div>
      {points.length === 0 ? (
        <div className="flex h-[240px] flex-col items-center justify-center gap-1 rounded-md border border-dashed border-border text-sm text-muted-foreground">
          <div>{title} 暂无走势数据</div>
          <div className="text-xs">请选择有交易或结算记录的月份/年份</div>
        </div>
      ) : (
        <AnalysisChart name="period" option={option} height={240} />
      )}
    </div>
  );
}
