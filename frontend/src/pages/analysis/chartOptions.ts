import { roundTo, toNumber } from '../../lib/numbers';
import { maskedAxis, maskedText, maskValue } from '../../components/chartPrivacy';
import type { AssetTrendRow, BenchmarkComparison, CalendarGranularity, CalendarValueType, DrawdownRow } from './analysisRules';
import { RADAR_AXES, type RiskRadar } from './overviewRules';
import { runningTotals, type PeriodPoint } from './calendarRules';

// The options below are plain data (plus tooltip formatters) so that tests can read
// them; the charts draw each one from scratch (notMerge).

const AXIS_TEXT = '#94a3b8';
const SPLIT_LINE = { lineStyle: { color: 'rgba(148, 163, 184, 0.18)', type: 'dashed' as const } };

export const BENCHMARK_COLORS: Record<string, string> = {
  sh000001: '#ef4444',
  sh000300: '#f59e0b',
  sz399006: '#10b981',
  sh000905: '#8b5cf6',
};
export const OTHER_BENCHMARK_COLOR = '#64748b';
export const ACCOUNT_LINE_NAME = '账户累计收益率';

type Option = Record<string, unknown>;

/**
 * What the three time-series charts share: dates on a category axis, an axis tooltip kept
 * inside the chart, and zoom by Ctrl + wheel (the plain wheel scrolls the page) or by the
 * slider at the bottom.
 */
function timeSeriesBase(dates: readonly string[]): Option {
  return {
    animation: false,
    grid: { left: 8, right: 16, top: 36, bottom: 30, containLabel: true },
    xAxis: { type: 'category', data: [...dates], boundaryGap: false, axisLabel: { fontSize: 10, color: AXIS_TEXT } },
    yAxis: { type: 'value', scale: true, axisLabel: { fontSize: 10, color: AXIS_TEXT }, splitLine: SPLIT_LINE },
    tooltip: { trigger: 'axis', confine: true },
    dataZoom: [
      { type: 'inside', start: 0, end: 100, zoomOnMouseWheel: 'ctrl', moveOnMouseWheel: false, moveOnMouseMove: false },
      { type: 'slider', start: 0, end: 100, height: 16, bottom: 4, textStyle: { fontSize: 10, color: AXIS_TEXT } },
    ],
  };
}

// Years of days are more points than a chart has pixels: the gapless series are thinned
// to the drawn width (largest-triangle sampling keeps the peaks and troughs). The index
// lines keep every point, since their gaps carry meaning.
const legend = (names: string[]) => ({ top: 0, data: names, textStyle: { color: AXIS_TEXT, fontSize: 11 } });

export function assetTrendOption(rows: readonly AssetTrendRow[], profitName = '累计盈亏', privacy = false): Option {
  const base = timeSeriesBase(rows.map((r) => r.date));
  return {
    ...base,
    yAxis: maskedAxis(base.yAxis as Option, privacy),
    tooltip: privacy ? { ...(base.tooltip as Option), valueFormatter: maskValue } : base.tooltip,
    legend: legend(['总资产', profitName]),
    series: [
      { name: '总资产', type: 'line', smooth: true, showSymbol: false, sampling: 'lttb', data: rows.map((r) => toNumber(r.totalAsset)), itemStyle: { color: '#3b82f6' } },
      { name: profitName, type: 'line', smooth: true, showSymbol: false, sampling: 'lttb', data: rows.map((r) => toNumber(r.totalProfit)), itemStyle: { color: '#f59e0b' } },
    ],
  };
}

export interface TooltipParam {
  seriesName?: string;
  value?: unknown;
  color?: unknown;
  axisValueLabel?: string;
  name?: string;
}

const dot = (color: unknown) =>
  `<span style="display:inline-block;margin-right:4px;width:8px;height:8px;border-radius:4px;background:${typeof color === 'string' ? color : AXIS_TEXT}"></span>`;

/** A benchmark tooltip value: "+" above 0, "%", "-" for a gap. */
export function benchmarkValueText(value: unknown): string {
  if (value === null || value === undefined || value === '-' || value === '') return '-';
  const n = Number(value);
  if (!Number.isFinite(n)) return '-';
  return `${n > 0 ? '+' : ''}${n.toFixed(2)}%`;
}

export function benchmarkTooltip(params: TooltipParam[] | TooltipParam): string {
  const list = Array.isArray(params) ? params : [params];
  const date = list[0]?.axisValueLabel ?? list[0]?.name ?? '';
  const rows = list.map((p) => `<div>${dot(p.color)}${p.seriesName ?? ''}: ${benchmarkValueText(p.value)}</div>`);
  return `<div><b>${date}</b></div>${rows.join('')}`;
}

/**
 * The account's cumulative return against the selected indices. An index is drawn only
 * when the reply has it; a date without its close is a gap.
 */
export function benchmarkOption(reply: BenchmarkComparison, selected: readonly string[]): Option {
  const series = reply.series ?? [];
  const base = timeSeriesBase(series.map((s) => s.date));
  const shown = (reply.benchmarks ?? []).filter((b) => selected.includes(b.code));
  const pct = (v: unknown) => roundTo(toNumber(v) * 100, 2);
  return {
    ...base,
    yAxis: { ...(base.yAxis as Option), axisLabel: { fontSize: 10, color: AXIS_TEXT, formatter: '{value}%' } },
    tooltip: { trigger: 'axis', confine: true, formatter: benchmarkTooltip },
    legend: legend([ACCOUNT_LINE_NAME, ...shown.map((b) => b.name)]),
    series: [
      {
        name: ACCOUNT_LINE_NAME,
        type: 'line',
        smooth: true,
        showSymbol: false,
        data: series.map((s) => pct(s.accountReturn)),
        lineStyle: { width: 2.5, color: '#3b82f6' },
        itemStyle: { color: '#3b82f6' },
        areaStyle: {
          color: {
            type: 'linear', x: 0, y: 0, x2: 0, y2: 1,
            colorStops: [{ offset: 0, color: 'rgba(59, 130, 246, 0.25)' }, { offset: 1, color: 'rgba(59, 130, 246, 0)' }],
          },
        },
      },
      ...shown.map((b) => {
        const color = BENCHMARK_COLORS[b.code] ?? OTHER_BENCHMARK_COLOR;
        return {
          name: b.name,
          type: 'line',
          smooth: true,
          showSymbol: false,
          connectNulls: false,
          data: series.map((s) => {
            const v = s.benchmarkReturns?.[b.code];
            return v === null || v === undefined || v === '' ? '-' : pct(v);
          }),
          lineStyle: { width: 1.5, type: 'dashed', color },
          itemStyle: { color },
        };
      }),
    ],
  };
}

export function drawdownOption(rows: readonly DrawdownRow[]): Option {
  const base = timeSeriesBase(rows.map((r) => r.date));
  return {
    ...base,
    yAxis: { ...(base.yAxis as Option), scale: false, axisLabel: { fontSize: 10, color: AXIS_TEXT, formatter: '{value}%' } },
    tooltip: { trigger: 'axis', confine: true, valueFormatter: (v: unknown) => `${toNumber(v).toFixed(2)}%` },
    series: [
      {
        name: '回撤',
        type: 'line',
        smooth: true,
        showSymbol: false,
        sampling: 'lttb',
        data: rows.map((r) => roundTo(toNumber(r.drawdown) * 100, 4)),
        lineStyle: { color: '#f43f5e' },
        itemStyle: { color: '#f43f5e' },
        areaStyle: { color: 'rgba(244, 63, 94, 0.15)' },
      },
    ],
  };
}

export function radarTooltipText(r: RiskRadar): string {
  return [
    `稳健度综合分值: ${r.composite} 分`,
    `• 年化收益: ${r.annualizedPercent.toFixed(2)}%`,
    `• 最大回撤: ${r.drawdownPercent.toFixed(2)}%`,
    `• 夏普比率: ${r.sharpe.toFixed(2)}`,
    `• 索提诺比率: ${r.sortino.toFixed(2)}`,
    `• 卡玛比率: ${r.calmar.toFixed(2)}`,
  ].join('<br/>');
}

export function radarOption(r: RiskRadar): Option {
  return {
    animation: false,
    tooltip: r.hasMetrics ? { trigger: 'item', confine: true, formatter: () => radarTooltipText(r) } : { show: false },
    radar: {
      indicator: RADAR_AXES.map((name) => ({ name, max: 100 })),
      splitNumber: 4,
      radius: '62%',
      axisName: { color: AXIS_TEXT, fontSize: 11 },
      splitLine: { lineStyle: { color: 'rgba(148, 163, 184, 0.3)' } },
      splitArea: { show: false },
      axisLine: { lineStyle: { color: 'rgba(148, 163, 184, 0.3)' } },
    },
    series: [
      {
        name: '稳健度画像',
        type: 'radar',
        data: [
          {
            name: '当前账户',
            value: [...r.scores],
            lineStyle: { color: '#0ea5e9' },
            itemStyle: { color: '#0ea5e9' },
            areaStyle: { color: '#0ea5e9', opacity: 0.35 },
          },
        ],
      },
    ],
  };
}

// ---------------------------------------------------------------- period chart

export type PeriodView = 'composite' | 'line';

const grouped2 = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** A value in the period chart's tooltip; an amount reads the mask in privacy mode, a rate stays. */
export function periodTooltipValue(value: number, valueType: CalendarValueType, privacy = false): string {
  const sign = value > 0 ? '+' : '';
  return valueType === 'rate' ? `${sign}${value.toFixed(2)}%` : maskedText(privacy, () => `${sign}${grouped2.format(value)} 元`);
}

export function periodAxisLabel(value: number, valueType: CalendarValueType): string {
  if (valueType === 'rate') return `${value.toFixed(1)}%`;
  return Math.abs(value) >= 10000 ? `${(value / 10000).toFixed(1)}万` : String(value);
}

export function periodSeriesNames(granularity: CalendarGranularity): { bar: string; line: string } {
  return granularity === 'daily' ? { bar: '当日收益', line: '当月累计' } : { bar: '当月收益', line: '当年累计' };
}

export function periodOption(
  points: readonly PeriodPoint[], valueType: CalendarValueType, granularity: CalendarGranularity, title: string, view: PeriodView, privacy = false,
): Option {
  const names = periodSeriesNames(granularity);
  const amounts = privacy && valueType === 'amount';
  const labels = points.map((p) => p.label);
  const values = points.map((p) => roundTo(p.value, 4));
  const totals = runningTotals(points.map((p) => p.value), valueType).map((v) => roundTo(v, 4));
  const markLabel = (v: number) => (valueType === 'rate' ? `${v > 0 ? '+' : ''}${v.toFixed(2)}%` : maskedText(privacy, () => `${v > 0 ? '+' : ''}${grouped2.format(v)}`));
  const line: Option = {
    name: names.line,
    type: 'line',
    smooth: 0.25,
    z: 3,
    data: totals,
    lineStyle: { width: view === 'line' ? 3 : 2.5, color: '#3b82f6' },
    itemStyle: { color: '#3b82f6' },
    ...(view === 'line'
      ? {
          showSymbol: true,
          symbol: 'circle',
          symbolSize: 6,
          markPoint: {
            data: [
              { type: 'max', name: '最高累计', itemStyle: { color: '#ef4444' }, label: { formatter: (p: { value: number }) => markLabel(p.value), fontSize: 10 } },
              { type: 'min', name: '最低累计', itemStyle: { color: '#22c55e' }, label: { formatter: (p: { value: number }) => markLabel(p.value), fontSize: 10 } },
            ],
          },
        }
      : {
          showSymbol: false,
          areaStyle: {
            color: {
              type: 'linear', x: 0, y: 0, x2: 0, y2: 1,
              colorStops: [{ offset: 0, color: 'rgba(59, 130, 246, 0.28)' }, { offset: 1, color: 'rgba(59, 130, 246, 0.02)' }],
            },
          },
        }),
  };
  const bars: Option = {
    name: names.bar,
    type: 'bar',
    barMaxWidth: 20,
    z: 2,
    // The legend's swatch; each bar has the colour of its sign.
    itemStyle: { color: '#ef4444' },
    data: values.map((v) => ({
      value: v,
      itemStyle: { color: v >= 0 ? '#ef4444' : '#22c55e', borderRadius: v >= 0 ? [3, 3, 0, 0] : [0, 0, 3, 3] },
    })),
  };
  return {
    animation: false,
    grid: { left: 8, right: 16, top: 36, bottom: 8, containLabel: true },
    legend: { top: 0, right: 8, data: view === 'composite' ? [names.bar, names.line] : [names.line], textStyle: { color: AXIS_TEXT, fontSize: 11 } },
    tooltip: {
      trigger: 'axis',
      confine: true,
      axisPointer: { type: 'cross' },
      formatter: (params: TooltipParam[] | TooltipParam) => {
        const list = Array.isArray(params) ? params : [params];
        const label = list[0]?.axisValueLabel ?? list[0]?.name ?? '';
        const rows = list.map((p) => {
          const raw = p.value as unknown;
          const v = toNumber(typeof raw === 'object' && raw !== null ? (raw as { value?: unknown }).value : raw);
          return `<div>${dot(p.color)}${p.seriesName ?? ''}: <span style="color:${v >= 0 ? '#ef4444' : '#22c55e'}">${periodTooltipValue(v, valueType, privacy)}</span></div>`;
        });
        return `<div><b>${title} · ${label}</b></div>${rows.join('')}`;
      },
    },
    xAxis: { type: 'category', data: labels, axisLabel: { fontSize: 10, color: AXIS_TEXT } },
    yAxis: maskedAxis({
      type: 'value',
      axisLabel: { fontSize: 10, color: AXIS_TEXT, formatter: (v: number) => periodAxisLabel(v, valueType) },
      splitLine: SPLIT_LINE,
    }, amounts),
    series: view === 'composite' ? [bars, line] : [line],
  };
}
