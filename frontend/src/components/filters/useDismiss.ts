import { useEffect, useRef, type RefObject } from 'react';

/**
 * Closes a pop-up on a mouse press outside the given elements or on Escape,
 * while it is open. The latest close callback is used without re-binding.
 */
export function useDismiss(open: boolean, refs: ReadonlyArray<RefObject<HTMLElement | null>>, onClose: () => void, escape = true) {
  const latest = useRef({ refs, onClose });
  latest.current = { refs, onClose };
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && latest.current.refs.some((r) => r.current?.contains(target))) return;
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
