import { useEffect, type RefObject } from 'react';
import * as echarts from 'echarts/core';
import { LAYER_OPENED_EVENT } from './layerEvents';

/** Hides the tooltips of the charts inside `box` whenever a dialog or drawer opens. */
export function useChartTipsHiddenByLayers(box: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const hide = () => {
      for (const el of box.current?.querySelectorAll<HTMLElement>('[_echarts_instance_]') ?? []) {
        echarts.getInstanceByDom(el)?.dispatchAction({ type: 'hideTip' });
      }
    };
    window.addEventListener(LAYER_OPENED_EVENT, hide);
    return () => window.removeEventListener(LAYER_OPENED_EVENT, hide);
  }, [box]);
}
