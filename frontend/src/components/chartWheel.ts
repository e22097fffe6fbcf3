import { useEffect, type RefObject } from 'react';

/**
 * Ctrl + wheel zooms a chart and must not zoom the page; a plain wheel scrolls the page
 * and must not reach the chart. The listener sits on the chart's container in the
 * capture phase, so it sees the wheel before the chart does. `key` re-attaches it when
 * the container is replaced (a chart that was an empty state before).
 */
export function useChartWheelGuard(box: RefObject<HTMLElement | null>, key: unknown): void {
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey) e.preventDefault();
      else e.stopPropagation();
    };
    el.addEventListener('wheel', onWheel, { capture: true, passive: false });
    return () => el.removeEventListener('wheel', onWheel, { capture: true });
  }, [box, key]);
}
