import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { computeRowWindow, nextRowWindow, useVirtualRows, windowOfRows } from './virtualRows';

describe('computeRowWindow', () => {
  const base = { count: 20_000, rowHeight: 40, overscan: 10, fallbackRows: 60 };
  it.each([
    // No layout yet (or a test DOM): the first rows, no spacer above.
    [{ scrolledPast: 0, viewportHeight: 0 }, { start: 0, end: 60, padTop: 0, padBottom: (20_000 - 60) * 40 }],
    // At the top: the view's 20 rows and the overscan below.
    [{ scrolledPast: 0, viewportHeight: 800 }, { start: 0, end: 30, padTop: 0, padBottom: (20_000 - 30) * 40 }],
    // The list starts 300 px down the view: its first 13 rows are in view, and the overscan below.
    [{ scrolledPast: -300, viewportHeight: 800 }, { start: 0, end: 23, padTop: 0, padBottom: (20_000 - 23) * 40 }],
    // The list wholly below the fold: the overscan alone, ready for the first scroll.
    [{ scrolledPast: -900, viewportHeight: 800 }, { start: 0, end: 10, padTop: 0, padBottom: (20_000 - 10) * 40 }],
    // In the middle, a partly visible first row.
    [{ scrolledPast: 4_020, viewportHeight: 800 }, { start: 90, end: 131, padTop: 3_600, padBottom: (20_000 - 131) * 40 }],
    // Scrolled to the bottom: the last row rendered, no spacer below.
    [{ scrolledPast: 20_000 * 40 - 800, viewportHeight: 800 }, { start: 19_970, end: 20_000, padTop: 19_970 * 40, padBottom: 0 }],
  ])('%o', (input, expected) => {
    expect(computeRowWindow({ ...base, ...input })).toEqual(expected);
  });

  it('keeps the window inside the list when it shrinks under a scrolled view', () => {
    // A filter left 5 rows while the view was scrolled far down.
    expect(computeRowWindow({ ...base, count: 5, scrolledPast: 40_000, viewportHeight: 800 }))
      .toEqual({ start: 0, end: 5, padTop: 0, padBottom: 0 });
    expect(computeRowWindow({ ...base, count: 0, scrolledPast: 0, viewportHeight: 800 }))
      .toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 });
  });
});

describe('nextRowWindow', () => {
  const base = { count: 20_000, rowHeight: 40, overscan: 10, fallbackRows: 60, viewportHeight: 800 };
  const at = (scrolledPast: number, extra = {}) => ({ ...base, scrolledPast, ...extra });
  const rendered = computeRowWindow(at(4_000)); // rows 90 to 130

  it('keeps the rendered rows while the view and half the overscan stay inside them', () => {
    // 120 px down and up: three rows either way, inside the five-row margin.
    expect(nextRowWindow(rendered, at(4_120))).toBe(rendered);
    expect(nextRowWindow(rendered, at(3_880))).toBe(rendered);
  });

  it.each([
    ['past the margin below', at(4_240)],
    ['past the margin above', at(3_760)],
    ['a list of another length', at(4_000, { count: 19_999 })],
    ['rows of another height', at(4_000, { rowHeight: 44 })],
  ])('renders a fresh window for %s', (_, input) => {
    expect(nextRowWindow(rendered, input)).toEqual(computeRowWindow(input));
  });

  it('never keeps a window past the end of a list that shrank', () => {
    expect(nextRowWindow(rendered, at(0, { count: 5 }))).toEqual({ start: 0, end: 5, padTop: 0, padBottom: 0 });
  });
});

describe('windowOfRows', () => {
  it.each([
    // A filter that shortens the list keeps the rows in place, with the spacer below shortened.
    [{ start: 0, end: 52 }, 1_000, { start: 0, end: 52, padTop: 0, padBottom: 948 * 40 }],
    // Rows past the new end are dropped; the spacer above still holds the scrolled place.
    [{ start: 90, end: 131 }, 100, { start: 90, end: 100, padTop: 3_600, padBottom: 0 }],
    [{ start: 90, end: 131 }, 50, { start: 50, end: 50, padTop: 2_000, padBottom: 0 }],
    [{ start: 0, end: 52 }, 0, { start: 0, end: 0, padTop: 0, padBottom: 0 }],
  ])('%o in %i rows', (rows, count, expected) => {
    expect(windowOfRows(rows, count, 40)).toEqual(expected);
  });
});

describe('useVirtualRows', () => {
  it('renders a list once when a filter changes its length and the rows in view stay covered', () => {
    let renders = 0;
    const { result, rerender } = renderHook(({ count }) => {
      renders += 1;
      return useVirtualRows(count, { rowHeight: 40, overscan: 12, fallbackRows: 40 });
    }, { initialProps: { count: 5_000 } });
    act(() => result.current.listRef(document.createElement('tbody')));
    expect(result.current.window).toEqual({ start: 0, end: 40, padTop: 0, padBottom: 4_960 * 40 });

    for (const count of [1_000, 5_000, 12]) {
      renders = 0;
      rerender({ count });
      expect(renders).toBe(1);
      expect(result.current.window).toEqual(windowOfRows({ start: 0, end: 40 }, count, 40));
    }
  });
});
