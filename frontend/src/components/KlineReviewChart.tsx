import { useMemo, useRef, useState } from 'react';
// The ES module build: the CommonJS one reaches the production bundle as its module object.
import ReactEChartsCore from 'echarts-for-react/esm/core';
import * as echarts from 'echarts/core';
import { BarChart, CandlestickChart, LineChart, ScatterChart } from 'echarts/charts';
import { DataZoomComponent, GridComponent, MarkAreaComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { useChartWheelGuard } from './chartWheel';
import { useChartTipsHiddenByLayers } from './chartLayers';
import { usePrivacy } from './privacy';
import { buildKlineOption, DEFAULT_MA, MA_LINES, type MaName, type ReviewMarker, type TradeReview } from './klineChartOption';

echarts.use([CandlestickChart, LineChart, BarChart, ScatterChart, GridComponent, TooltipComponent, DataZoomComponent, MarkAreaComponent, SVGRenderer]);

export interface KlineReviewChartProps {
  review: TradeReview;
  selectedMarkerTxnId?: number | null;
  onMarkerClick?: (marker: ReviewMarker) => void;
  height?: number;
  showVolume?: boolean;
  showMA?: boolean;
}

export function KlineReviewChart({
  review,
  selectedMarkerTxnId = null,
  onMarkerClick,
  height = 380,
  showVolume = true,
  showMA = true,
}: KlineReviewChartProps) {
  const { isPrivacyMode } = usePrivacy();
  const [ma, setMa] = useState<Record<MaName, boolean>>(DEFAULT_MA);
  const box = useRef<HTMLDivElement>(null);
  const option = useMemo(
    () => buildKlineOption({ review, selectedMarkerTxnId, showVolume, showMA, maEnabled: ma, privacyMode: isPrivacyMode, height }),
    [review, selectedMarkerTxnId, showVolume, showMA, ma, isPrivacyMode, height],
  );

  useChartWheelGuard(box, review.candles.length);
  useChartTipsHiddenByLayers(box);

  return (
    <div>
      {showMA && (
        <div className="mb-2 flex flex-wrap items-center gap-3 text-xs">
          {MA_LINES.map((l) => (
            <label key={l.name} className="inline-flex items-center gap-1" style={{ color: l.color }}>
              <input type="checkbox" checked={ma[l.name]} onChange={(e) => setMa((m) => ({ ...m, [l.name]: e.target.checked }))} />
              {l.name}
            </label>
          ))}
          <span className="ml-auto text-muted-foreground">Ctrl + 滚轮缩放</span>
        </div>
      )}
      {review.candles.length === 0 ? (
        <div className="flex flex-col items-center justify-center rounded-md border border-dashed border-border text-sm text-muted-foreground" style={{ height }}>
          <div>暂未获取到该标的历史日 K 线行情</div>
          <div className="text-xs">（不影响上方核心指标、做T拆解及下方明细流水统计）</div>
        </div>
      ) : (
        <div ref={box} className="isolate">
          <ReactEChartsCore
            echarts={echarts}
            option={option}
            notMerge
            lazyUpdate
            opts={{ renderer: 'svg' }}
            style={{ height }}
            onEvents={{
              click: (params: { data?: { marker?: ReviewMarker } }) => {
                const m = params.data?.marker;
                if (m) onMarkerClick?.(m);
              },
            }}
          />
        </div>
      )}
    </div>
  );
}
