import { useEffect, useRef, type RefObject } from 'react';

/** What counts as inside a pop-up: its elements, or any element matching a selector (one of many rows' menus). */
export type DismissInside = ReadonlyArray<RefObject<HTMLElement | null>> | string;

/**
 * Closes a pop-up on a mouse press outside it and, unless `escape` is false, on
 * Escape, while it is open. The latest close callback is used without re-binding.
 */
export function useDismiss(open: boolean, inside: DismissInside, onClose: () => void, escape = true) {
  const latest = useRef({ inside, onClose });
  latest.current = { inside, onClose };
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      const target = event.target;
      const within = latest.current.inside;
      if (typeof within === 'string') {
        if (target instanceof Element && target.closest(within)) return;
      } else if (target instanceof Node && within.some((r) => r.current?.contains(target))) {
        return;
      }
      latest.current.onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (escape && event.key === 'Escape') latest.current.onClose();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, escape]);
}
