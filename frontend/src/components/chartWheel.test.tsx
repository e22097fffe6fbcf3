import { describe, expect, it, vi } from 'vitest';
import { useRef } from 'react';
import { render } from '@testing-library/react';
import { useChartWheelGuard } from './chartWheel';

function Box({ onWheel }: { onWheel: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useChartWheelGuard(box, 1);
  return <div ref={box}><div data-testid="chart" onWheel={onWheel} /></div>;
}

describe('the chart wheel guard', () => {
  it('lets Ctrl + wheel reach the chart without zooming the page, and keeps a plain wheel from the chart', () => {
    const onWheel = vi.fn();
    const { getByTestId } = render(<Box onWheel={onWheel} />);
    const plain = new WheelEvent('wheel', { bubbles: true, cancelable: true });
    getByTestId('chart').dispatchEvent(plain);
    expect(onWheel).not.toHaveBeenCalled();
    expect(plain.defaultPrevented).toBe(false);
    const zoom = new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey: true });
    getByTestId('chart').dispatchEvent(zoom);
    expect(onWheel).toHaveBeenCalledTimes(1);
    expect(zoom.defaultPrevented).toBe(true);
  });
});
