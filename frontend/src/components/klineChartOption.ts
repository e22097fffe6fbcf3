import { formatCurrency, toNumber } from '../lib/numbers';
import { maskedAxis, maskedText } from './chartPrivacy';

export interface ReviewCandle {
  tradeDate: string;
  open: string;
  high: string;
  low: string;
  close: string;
  volume: number | null;
}

export type MarkerType = 'BUY' | 'SELL' | 'DIVIDEND' | 'DIVIDEND_STOCK';

export interface ReviewMarker {
  txnId: number;
  txnDate: string;
  txnType: MarkerType;
  price: string;
  quantity: number | string;
  amount: string;
  feeTotal: string;
  note: string | null;
}

export interface TradeReview {
  securityId?: number;
  code?: string;
  name?: string;
  openDate?: string | null;
  closeDate?: string | null;
  holdingStartDate?: string | null;
  holdingEndDate?: string | null;
  isProfitable?: boolean | null;
  candles: ReviewCandle[];
  markers: ReviewMarker[];
}

export const MARKER_STYLES: Record<MarkerType, { color: string; symbol: string; rotate: number; letter: string; above: boolean }> = {
  BUY: { color: '#ef4444', symbol: 'triangle', rotate: 0, letter: '买', above: false },
  SELL: { color: '#22c55e', symbol: 'triangle', rotate: 180, letter: '卖', above: true },
  DIVIDEND: { color: '#f59e0b', symbol: 'diamond', rotate: 0, letter: '息', above: false },
  DIVIDEND_STOCK: { color: '#3b82f6', symbol: 'diamond', rotate: 0, letter: '股', above: false },
};

export const MA_LINES = [
  { days: 5, name: 'MA5', color: '#eab308' },
  { days: 10, name: 'MA10', color: '#a855f7' },
  { days: 20, name: 'MA20', color: '#3b82f6' },
  { days: 60, name: 'MA60', color: '#10b981' },
] as const;

export type MaName = (typeof MA_LINES)[number]['name'];
export const DEFAULT_MA: Record<MaName, boolean> = { MA5: true, MA10: true, MA20: true, MA60: false };

/** Moving average of the closes; "-" where fewer than n candles stand behind a day. */
export function movingAverage(closes: readonly number[], n: number): (number | '-')[] {
  let sum = 0;
  return closes.map((c, i) => {
    sum += c;
    if (i >= n) sum -= closes[i - n] ?? 0;
    return i < n - 1 ? '-' : Math.round((sum / n) * 100) / 100;
  });
}

export interface HoldingBand {
  start: string;
  end: string;
  label: string;
  profitable: boolean;
}

/** The shaded holding period, its ends moved onto candle dates. */
export function holdingBand(review: TradeReview): HoldingBand | null {
  const dates = review.candles.map((c) => c.tradeDate);
  const startRaw = review.holdingStartDate || review.openDate;
  const first = dates[0];
  const last = dates[dates.length - 1];
  if (!startRaw || first === undefined || last === undefined) return null;
  const endRaw = review.holdingEndDate || review.closeDate || null;
  const startText = startRaw.slice(0, 10);
  const start = dates.includes(startText) ? startText : (dates.find((d) => d >= startText) ?? first);
  let end = last;
  let label = `持仓中: ${startText} 起`;
  if (endRaw) {
    const endText = endRaw.slice(0, 10);
    end = dates.includes(endText) ? endText : ([...dates].reverse().find((d) => d <= endText) ?? last);
    label = `持仓区间: ${startText} ~ ${endText}`;
  }
  return { start, end, label, profitable: review.isProfitable ?? true };
}

/** Where a marker sits: under the day's low for buys and dividends, over its high for sells. */
export function markerY(marker: ReviewMarker, candles: readonly ReviewCandle[]): number {
  const day = marker.txnDate.slice(0, 10);
  const p = toNumber(marker.price);
  const candle = candles.find((c) => c.tradeDate === day);
  let low: number;
  let high: number;
  let range: number;
  if (candle) {
    low = toNumber(candle.low);
    high = toNumber(candle.high);
    range = Math.max(high - low, p * 0.01, 0.01);
  } else {
    low = p;
    high = p;
    range = Math.max(p * 0.02, 0.01);
  }
  const v = Math.max(range * 0.16, 0.03);
  const style = MARKER_STYLES[marker.txnType];
  if (p === 0 && candle) return style.above ? high + v : low - 0.8 * v;
  if (marker.txnType === 'BUY') return low - v;
  if (marker.txnType === 'SELL') return high + v;
  return low - 0.8 * v;
}

export interface ChartOptionInput {
  review: TradeReview;
  selectedMarkerTxnId?: number | null;
  showVolume?: boolean;
  showMA?: boolean;
  maEnabled?: Record<MaName, boolean>;
  privacyMode?: boolean;
  /** Pixel height of the chart; the panes are laid out in it. */
  height?: number;
}

function volumeLabel(value: number): string {
  return value >= 10000 ? `${(value / 10000).toFixed(0)}万` : String(value);
}

/**
 * Candles in view when a chart opens: about the last six months. A window of years (a
 * position held for a decade) would otherwise open on thousands of candles drawn into a
 * solid band in one long frame; the slider still reaches back to its first day.
 */
export const INITIAL_VISIBLE_CANDLES = 120;

/** The zoom window a chart opens on, by candle index: the newest candles, or all of them. */
export function initialZoomWindow(count: number): { startValue: number; endValue: number } {
  return { startValue: Math.max(0, count - INITIAL_VISIBLE_CANDLES), endValue: Math.max(0, count - 1) };
}

/**
 * The price axis spans the candles and markers in view, with a tenth of their range above
 * and below (never below 0), so a zoomed window is not flattened by the prices of other
 * years.
 */
export function priceBounds(dataMin: number, dataMax: number): { min: number; max: number } {
  const span = dataMax - dataMin;
  const low = dataMin - span * 0.1;
  return { min: Number((low > 0 ? low : 0).toFixed(2)), max: Number((dataMax + span * 0.1).toFixed(2)) };
}

const VOLUME_TOP = 0.72;
const VOLUME_HEIGHT = 0.16;
/** Room under the price pane for its date labels, so that they stay clear of the volume pane. */
const DATE_LABEL_ROOM = 30;
const PRICE_TOP = 32;

/** The price and volume panes in pixels of a chart `height` high. */
export function paneGrids(height: number): { top: number; height: number; left: number; right: number }[] {
  const volumeTop = Math.round(height * VOLUME_TOP);
  const priceHeight = Math.max(40, Math.min(Math.round(height * 0.58), volumeTop - PRICE_TOP - DATE_LABEL_ROOM));
  return [
    { left: 52, right: 24, top: PRICE_TOP, height: priceHeight },
    { left: 52, right: 24, top: volumeTop, height: Math.round(height * VOLUME_HEIGHT) },
  ];
}

/** The whole chart option for one review; replaced, never merged, on each change. */
export function buildKlineOption({
  review,
  selectedMarkerTxnId = null,
  showVolume = true,
  showMA = true,
  maEnabled = DEFAULT_MA,
  privacyMode = false,
  height = 380,
}: ChartOptionInput): Record<string, unknown> {
  const candles = review.candles;
  const dates = candles.map((c) => c.tradeDate);
  const ohlc = candles.map((c) => [toNumber(c.open), toNumber(c.close), toNumber(c.low), toNumber(c.high)]);
  const closes = candles.map((c) => toNumber(c.close));
  const band = holdingBand(review);
  const bandColor = band && !band.profitable ? '34, 197, 94' : '239, 68, 68';

  const candleSeries: Record<string, unknown> = {
    name: '日K',
    type: 'candlestick',
    data: ohlc,
    itemStyle: { color: '#ef4444', color0: '#22c55e', borderColor: '#ef4444', borderColor0: '#22c55e' },
  };
  if (band) {
    candleSeries.markArea = {
      silent: true,
      itemStyle: { color: `rgba(${bandColor}, 0.08)`, borderColor: `rgba(${bandColor}, 0.25)`, borderType: 'dashed', borderWidth: 1 },
      label: {
        show: true,
        position: 'insideTopLeft',
        fontSize: 11,
        fontWeight: 600,
        offset: [8, 8],
        color: band.profitable ? '#ef4444' : '#22c55e',
        formatter: band.label,
      },
      data: [[{ xAxis: band.start }, { xAxis: band.end }]],
    };
  }

  const markerSeries = (Object.keys(MARKER_STYLES) as MarkerType[]).map((type) => {
    const style = MARKER_STYLES[type];
    return {
      name: style.letter,
      type: 'scatter',
      symbol: style.symbol,
      symbolRotate: style.rotate,
      data: review.markers
        .filter((m) => m.txnType === type)
        .map((m) => {
          const selected = selectedMarkerTxnId !== null && m.txnId === selectedMarkerTxnId;
          return {
            value: [m.txnDate.slice(0, 10), markerY(m, candles)],
            marker: m,
            symbolSize: selected ? 24 : 18,
            z: selected ? 35 : 25,
            itemStyle: {
              color: style.color,
              borderColor: selected ? '#0f172a' : '#ffffff',
              borderWidth: selected ? 3 : 2,
              shadowBlur: selected ? 10 : 4,
              shadowColor: selected ? 'rgba(15, 23, 42, 0.45)' : 'rgba(15, 23, 42, 0.2)',
            },
            label: {
              show: true,
              formatter: style.letter,
              position: style.above ? 'top' : 'bottom',
              color: style.color,
              backgroundColor: '#ffffff',
              borderRadius: 8,
              padding: [1, 4],
              fontSize: 10,
            },
          };
        }),
      tooltip: {
        trigger: 'item',
        formatter: (params: { data?: { marker?: ReviewMarker } }) => {
          const m = params.data?.marker;
          return m ? markerTooltip(m, privacyMode) : '';
        },
      },
    };
  });

  const maSeries = showMA
    ? MA_LINES.filter((l) => maEnabled[l.name]).map((l) => ({
        name: l.name,
        type: 'line',
        data: movingAverage(closes, l.days),
        smooth: true,
        showSymbol: false,
        lineStyle: { width: 1.5, color: l.color },
        itemStyle: { color: l.color },
      }))
    : [];

  const volumeSeries = showVolume
    ? [
        {
          name: '成交量',
          type: 'bar',
          xAxisIndex: 1,
          yAxisIndex: 1,
          data: candles.map((c) => ({
            value: c.volume ?? 0,
            itemStyle: { color: toNumber(c.close) >= toNumber(c.open) ? 'rgba(239, 68, 68, 0.5)' : 'rgba(34, 197, 94, 0.5)' },
          })),
        },
      ]
    : [];

  // Bounds from the values in the zoom window; ECharts hands the window's extent.
  // The bounds are no round prices (10.48): their labels would stand on the round ticks
  // next to them ("10.48" over "10.4"), so only the round ticks between them are labelled.
  const priceAxis = maskedAxis({
    scale: true,
    splitLine: { lineStyle: { type: 'dashed' } },
    axisLabel: { showMinLabel: false, showMaxLabel: false },
    min: (extent: { min: number; max: number }) => priceBounds(extent.min, extent.max).min,
    max: (extent: { min: number; max: number }) => priceBounds(extent.min, extent.max).max,
  }, privacyMode);

  const grid = showVolume ? paneGrids(height) : [{ left: 52, right: 24, top: 32, bottom: 48 }];
  const xAxis = showVolume
    ? [
        { type: 'category', data: dates, boundaryGap: true, gridIndex: 0 },
        { type: 'category', data: dates, boundaryGap: true, gridIndex: 1, axisLabel: { show: false } },
      ]
    : [{ type: 'category', data: dates, boundaryGap: true }];
  const yAxis = showVolume
    ? [priceAxis, { gridIndex: 1, min: 0, splitNumber: 2, axisLabel: { formatter: volumeLabel } }]
    : [priceAxis];
  const axes = showVolume ? [0, 1] : [0];
  const zoom = initialZoomWindow(candles.length);

  return {
    animation: false,
    grid,
    xAxis,
    yAxis,
    dataZoom: [
      { type: 'inside', xAxisIndex: axes, zoomOnMouseWheel: 'ctrl', moveOnMouseWheel: false, moveOnMouseMove: true, ...zoom },
      { type: 'slider', xAxisIndex: axes, bottom: 6, height: 18, showDetail: false, ...zoom },
    ],
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'cross' },
      formatter: (params: AxisParam[]) => axisTooltip(params, privacyMode),
    },
    series: [candleSeries, ...markerSeries, ...maSeries, ...volumeSeries],
  };
}

interface AxisParam {
  axisValue?: string;
  seriesName?: string;
  seriesType?: string;
  value?: unknown;
  data?: unknown;
  color?: string;
}

function axisTooltip(params: AxisParam[], privacyMode: boolean): string {
  const lines: string[] = [];
  if (params[0]?.axisValue) lines.push(params[0].axisValue);
  for (const p of params) {
    if (p.seriesType === 'candlestick' && Array.isArray(p.data)) {
      const [open, close, low, high] = (p.data as number[]).slice(-4);
      const color = (close ?? 0) >= (open ?? 0) ? '#ef4444' : '#22c55e';
      const price = (v: number | undefined) => maskedText(privacyMode, () => String(v));
      lines.push(`开盘: <span style="color:${color}">${price(open)}</span>`, `收盘: <span style="color:${color}">${price(close)}</span>`, `最低: ${price(low)}`, `最高: ${price(high)}`);
    } else if (p.seriesType === 'scatter') {
      const m = (p.data as { marker?: ReviewMarker } | undefined)?.marker;
      if (m) {
        const style = MARKER_STYLES[m.txnType];
        lines.push(`<span style="color:${style.color}">●</span> ${style.letter} ${privacyMode ? '****' : m.price}`);
      }
    } else if (p.seriesType === 'line' && typeof p.data === 'number') {
      const average = p.data;
      lines.push(`${p.seriesName}: ${maskedText(privacyMode, () => average.toFixed(2))}`);
    } else if (p.seriesType === 'bar') {
      const v = (p.data as { value?: number } | undefined)?.value ?? 0;
      lines.push(`成交量: ${v}`);
    }
  }
  return lines.join('<br/>');
}

export function markerTooltip(m: ReviewMarker, privacyMode: boolean): string {
  const style = MARKER_STYLES[m.txnType];
  const lines = [
    m.txnDate.slice(0, 10),
    `<span style="color:${style.color}">${style.letter} ${m.quantity} 股 @ ${privacyMode ? '****' : formatCurrency(m.price)}</span>`,
    `成交金额: ${privacyMode ? '****' : formatCurrency(m.amount)}`,
    `手续税费: ${privacyMode ? '**' : toNumber(m.feeTotal).toFixed(2)}`,
  ];
  if (m.note) lines.push(`备注: ${m.note}`);
  return lines.join('<br/>');
}
