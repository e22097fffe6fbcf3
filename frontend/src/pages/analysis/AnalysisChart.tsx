import { useRef } from 'react';
// The ES module build: the CommonJS one reaches the production bundle as its module object.
import ReactEChartsCore from 'echarts-for-react/esm/core';
import * as echarts from 'echarts/core';
import { BarChart, LineChart, RadarChart } from 'echarts/charts';
import { DataZoomComponent, GridComponent, LegendComponent, MarkPointComponent, RadarComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { useChartWheelGuard } from '../../components/chartWheel';

echarts.use([LineChart, BarChart, RadarChart, GridComponent, TooltipComponent, LegendComponent, DataZoomComponent, RadarComponent, MarkPointComponent, SVGRenderer]);

export interface AnalysisChartProps {
  option: Record<string, unknown>;
  height: number;
  /** Which chart this is, for tests and the e2e: data-chart on the container. */
  name: string;
}

/**
 * One chart of the analysis page, drawn from scratch on every change of its option. A plain
 * wheel over it scrolls the page; Ctrl + wheel zooms the charts that have an inside zoom.
 */
export function AnalysisChart({ option, height, name }: AnalysisChartProps) {
  const box = useRef<HTMLDivElement>(null);
  useChartWheelGuard(box, name);
  return (
    <div ref={box} data-chart={name}>
      <ReactEChartsCore echarts={echarts} option={option} notMerge lazyUpdate opts={{ renderer: 'svg' }} style={{ height, width: '100%' }} />
    </div>
  );
}
