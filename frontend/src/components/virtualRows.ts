import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

/**
 * The one windowing rule of the app: a long list renders only the rows that
 * lie in (or near) the visible part of its scrolling container, with spacers
 * of the right height above and below, so 20,000 rows cost what 40 do.
 *
 * Rows have one fixed height (style them to it: `height`, nowrap text), which
 * keeps the arithmetic exact and a jump to any row cheap.
 */
export interface RowWindow {
  /** First rendered index. */
  start: number;
  /** One past the last rendered index. */
  end: number;
  /** Height of the spacer above the first rendered row. */
  padTop: number;
  /** Height of the spacer below the last rendered row. */
  padBottom: number;
}

export interface RowWindowInput {
  count: number;
  rowHeight: number;
  /** How far the container has scrolled past the list's first row (may be negative while the list is still below the fold). */
  scrolledPast: number;
  /** Height of the visible part of the scrolling container; 0 when unknown (no layout yet, or a test DOM). */
  viewportHeight: number;
  overscan: number;
  /** Rows rendered when the viewport is unknown. */
  fallbackRows: number;
}

/**
 * One past the last row in view. A list that starts below the top of the view shows only
 * what is left of the view under its top: on a page with cards above a table, most of a
 * view's worth of rows would otherwise be rendered out of sight on every filter.
 */
function lastRowInView(scrolledPast: number, viewportHeight: number, rowHeight: number): number {
  return Math.ceil(Math.max(0, scrolledPast + viewportHeight) / rowHeight);
}

export function computeRowWindow({ count, rowHeight, scrolledPast, viewportHeight, overscan, fallbackRows }: RowWindowInput): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  let start: number;
  let end: number;
  if (viewportHeight <= 0) {
    start = 0;
    end = Math.min(count, fallbackRows);
  } else {
    const first = Math.floor(Math.max(0, scrolledPast) / rowHeight);
    const last = lastRowInView(scrolledPast, viewportHeight, rowHeight);
    start = Math.max(0, Math.min(count, first) - overscan);
    end = Math.min(count, last + overscan);
    if (end < start) end = start;
  }
  return { start, end, padTop: start * rowHeight, padBottom: (count - end) * rowHeight };
}

function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom;
}

/**
 * The window to render after a scroll: the one rendered now while it still holds the rows in
 * view and half the overscan on either side, else a fresh one around the view. A wheel turn
 * of a few rows then renders nothing new; the list is rendered again only every half
 * overscan's worth of rows, not at every row that scrolls in.
 */
export function nextRowWindow(previous: RowWindow, input: RowWindowInput): RowWindow {
  const next = computeRowWindow(input);
  const { count, rowHeight, scrolledPast, viewportHeight, overscan } = input;
  if (viewportHeight <= 0 || count <= 0 || rowHeight <= 0) return sameWindow(previous, next) ? previous : next;
  // Spacers of another count or row height: the list itself has changed.
  const sameList = previous.padTop === previous.start * rowHeight && previous.padBottom === (count - previous.end) * rowHeight;
  if (!sameList) return next;
  const margin = Math.ceil(overscan / 2);
  const first = Math.floor(Math.max(0, scrolledPast) / rowHeight);
  const last = lastRowInView(scrolledPast, viewportHeight, rowHeight);
  const neededStart = Math.max(0, Math.min(count, first) - margin);
  const neededEnd = Math.min(count, last + margin);
  return previous.start <= neededStart && previous.end >= neededEnd ? previous : next;
}

/** Which rows are rendered, without their spacers: those follow from the list's length. */
export interface RowRange {
  start: number;
  end: number;
}

/**
 * The rendered rows of `rows` that still lie in a list of `count` rows, with the spacers of
 * that list. A filter that changes the length keeps the rows in place: the first render
 * after it already has spacers of the right height, with nothing measured.
 */
export function windowOfRows(rows: RowRange, count: number, rowHeight: number): RowWindow {
  const end = Math.max(0, Math.min(rows.end, count));
  const start = Math.max(0, Math.min(rows.start, end));
  return { start, end, padTop: start * rowHeight, padBottom: Math.max(0, count - end) * rowHeight };
}

const scrollsByStyle = (overflowY: string) => overflowY === 'auto' || overflowY === 'scroll' || overflowY === 'overlay';

/**
 * The nearest ancestor that scrolls vertically; the document's scroller when none does.
 * An ancestor whose content fits it is passed over: `overflow-x: auto` (a wide table's
 * wrapper) makes the vertical overflow compute to `auto` as well, yet that wrapper grows
 * with the list and never scrolls it.
 */
export function scrollingAncestor(element: HTMLElement | null): HTMLElement {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    if (scrollsByStyle(getComputedStyle(node).overflowY) && node.scrollHeight > node.clientHeight + 1) return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

const isDocumentScroller = (scroller: HTMLElement) => scroller === document.scrollingElement || scroller === document.documentElement;

export interface UseVirtualRowsOptions {
  rowHeight: number;
  overscan?: number;
  fallbackRows?: number;
}

export interface VirtualRows {
  /** Put on the element whose children are the rows (a `tbody`, a list); its top is row 0's top. */
  listRef: (element: HTMLElement | null) => void;
  window: RowWindow;
  /** Scrolls the container so that row `index` is at the top of the view (clamped). */
  scrollToIndex: (index: number) => void;
}

/**
 * Windowing for a list inside any scrolling container: the container is found
 * from the list element, and the list may sit below other content in it.
 */
export function useVirtualRows(count: number, { rowHeight, overscan = 10, fallbackRows = 60 }: UseVirtualRowsOptions): VirtualRows {
  const [listElement, setListElement] = useState<HTMLElement | null>(null);
  // Only the range is state. Kept apart from the list's length, a filter that leaves the
  // rows in view covered renders once: its spacers are worked out in that render, and the
  // measure after it finds nothing to change, where a stored window of the old length
  // always took a second render of every row before the frame.
  const [rows, setRows] = useState<RowRange>(() => {
    const first = computeRowWindow({ count, rowHeight, scrolledPast: 0, viewportHeight: 0, overscan, fallbackRows });
    return { start: first.start, end: first.end };
  });
  const rowsNow = useRef(rows);
  rowsNow.current = rows;
  const view = useMemo(() => windowOfRows(rows, count, rowHeight), [rows, count, rowHeight]);
  const frame = useRef(0);
  const params = useRef({ count, rowHeight, overscan, fallbackRows });
  params.current = { count, rowHeight, overscan, fallbackRows };

  const measure = useCallback(() => {
    frame.current = 0;
    if (!listElement) return;
    // Found afresh each time: which ancestor scrolls changes as content arrives.
    const scroller = scrollingAncestor(listElement);
    const isDocument = isDocumentScroller(scroller);
    const scrollerTop = isDocument ? 0 : scroller.getBoundingClientRect().top;
    // The root's clientHeight is the viewport's height, and 0 where there is no layout (a test DOM).
    const screen = document.documentElement.clientHeight;
    const viewportHeight = isDocument ? screen : Math.min(scroller.clientHeight, screen);
    const scrolledPast = scrollerTop - listElement.getBoundingClientRect().top;
    const input = { ...params.current, scrolledPast, viewportHeight };
    // Compared here rather than in an updater: a state set to the same value may still
    // call the component again.
    const shown = windowOfRows(rowsNow.current, input.count, input.rowHeight);
    const next = nextRowWindow(shown, input);
    if (next.start !== shown.start || next.end !== shown.end) {
      rowsNow.current = { start: next.start, end: next.end };
      setRows(rowsNow.current);
    }
  }, [listElement]);

  const schedule = useCallback(() => {
    if (frame.current === 0) frame.current = requestAnimationFrame(measure);
  }, [measure]);

  // A new count or height is measured before paint, so the first frame after a
  // filter already shows the right rows.
  useLayoutEffect(() => { measure(); }, [measure, count, rowHeight]);

  useEffect(() => {
    if (!listElement) return undefined;
    // Scroll events do not bubble, but a capturing listener on the document hears the
    // scroll of every container, whichever of them turns out to hold the list.
    document.addEventListener('scroll', schedule, { capture: true, passive: true });
    window.addEventListener('resize', schedule);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    observer?.observe(listElement);
    const scroller = scrollingAncestor(listElement);
    if (!isDocumentScroller(scroller)) observer?.observe(scroller);
    return () => {
      document.removeEventListener('scroll', schedule, { capture: true });
      window.removeEventListener('resize', schedule);
      observer?.disconnect();
      if (frame.current !== 0) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [listElement, schedule]);

  const scrollToIndex = useCallback((index: number) => {
    if (!listElement) return;
    const scroller = scrollingAncestor(listElement);
    const clamped = Math.max(0, Math.min(params.current.count - 1, index));
    const isDocument = isDocumentScroller(scroller);
    const scrollerTop = isDocument ? 0 : scroller.getBoundingClientRect().top;
    const listTopInScroller = listElement.getBoundingClientRect().top - scrollerTop + scroller.scrollTop;
    scroller.scrollTop = listTopInScroller + clamped * params.current.rowHeight;
    schedule();
  }, [listElement, schedule]);

  return { listRef: setListElement, window: view, scrollToIndex };
}
