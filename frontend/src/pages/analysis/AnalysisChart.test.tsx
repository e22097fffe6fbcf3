import { describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/react';
import { AnalysisChart, ChartsHeldBack } from './AnalysisChart';

vi.mock('echarts-for-react/esm/core', () => ({ default: () => <div data-echarts /> }));

const charts = (held: boolean) => (
  <>
    <ChartsHeldBack.Provider value={held}><AnalysisChart name="held" option={{ series: [] }} height={100} /></ChartsHeldBack.Provider>
    <AnalysisChart name="free" option={{ series: [] }} height={100} />
  </>
);

describe('AnalysisChart', () => {
  it('keeps its empty box while held back, and draws after the next paint once let go', async () => {
    const view = render(charts(true));
    const drawn = (name: string) => !!document.querySelector(`[data-chart="${name}"] [data-echarts]`);
    await waitFor(() => expect(drawn('free')).toBe(true));
    expect(drawn('held')).toBe(false);
    expect((document.querySelector('[data-chart="held"]') as HTMLElement).style.minHeight).toBe('100px');
    view.rerender(charts(false));
    await waitFor(() => expect(drawn('held')).toBe(true));
  });
});
