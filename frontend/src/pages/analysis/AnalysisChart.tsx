import { createContext, useContext, useEffect, useRef, useState } from 'react';
// The ES module build: the CommonJS one reaches the production bundle as its module object.
import ReactEChartsCore from 'echarts-for-react/esm/core';
import * as echarts from 'echarts/core';
import { BarChart, GaugeChart, LineChart, PieChart, RadarChart, ScatterChart } from 'echarts/charts';
import {
  DataZoomComponent, GridComponent, LegendComponent, MarkLineComponent, MarkPointComponent, RadarComponent, TitleComponent, TooltipComponent,
} from 'echarts/components';
import { CanvasRenderer, SVGRenderer } from 'echarts/renderers';
import { useChartWheelGuard } from '../../components/chartWheel';
import { useChartTipsHiddenByLayers } from '../../components/chartLayers';

echarts.use([
  LineChart, BarChart, RadarChart, ScatterChart, PieChart, GaugeChart, GridComponent, TooltipComponent, LegendComponent, DataZoomComponent,
  RadarComponent, MarkPointComponent, MarkLineComponent, TitleComponent, SVGRenderer, CanvasRenderer,
]);

/**
 * True while the page's first load has not answered: its charts keep their empty boxes. A
 * chart set up for the placeholder data is drawn again as soon as the replies come, and
 * setting up and painting the page's charts for nothing kept the page's thread busy for a
 * few hundred milliseconds while those replies waited to be read.
 */
export const ChartsHeldBack = createContext(false);

/** The value, once the frame that shows the rest of its render has been painted. */
function useAfterPaint<T>(value: T): T | null {
  const [shown, setShown] = useState<T | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setShown(() => value), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [value]);
  return shown;
}

export interface AnalysisChartProps {
  option: Record<string, unknown>;
  height: number;
  /** Which chart this is, for tests and the e2e: data-chart on the container. */
  name: string;
  /**
   * SVG by default: crisp text and one element per mark. A chart of thousands of marks is
   * drawn on one canvas instead: thousands of elements made afresh on every show are slow to
   * lay out, and the web process kept much of their memory after they were gone.
   */
  renderer?: 'svg' | 'canvas';
}

/**
 * One chart of the analysis page, drawn from scratch on every change of its option. A plain
 * wheel over it scrolls the page; Ctrl + wheel zooms the charts that have an inside zoom.
 *
 * The option reaches the chart only after the next paint: building a chart of years of days
 * takes longer than a frame, so the figures and the calendar of a load are painted first and
 * the charts follow (on a first mount, an empty box of the chart's height holds the place).
 */
export function AnalysisChart({ option, height, name, renderer = 'svg' }: AnalysisChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const heldBack = useContext(ChartsHeldBack);
  const shown = useAfterPaint(heldBack ? null : option);
  useChartWheelGuard(box, name);
  useChartTipsHiddenByLayers(box);
  // Isolated, so the tooltip's own high z-index stays inside the chart and below any dialog.
  return (
    <div ref={box} data-chart={name} data-renderer={renderer} className="isolate" style={{ minHeight: height }}>
      {shown && <ReactEChartsCore key={renderer} echarts={echarts} option={shown} notMerge lazyUpdate opts={{ renderer }} style={{ height, width: '100%' }} />}
    </div>
  );
}
