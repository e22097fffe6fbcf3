import { useCallback, useRef } from 'react';

/**
 * A read a page makes once per mount and shares between its loads: the securities list
 * (thousands of rows) changes only with a sync or a change of the app's data, and both
 * remount the pages. `fresh` reads again (after the page's own write that may have brought
 * something new); a failed read is made again by the next call.
 */
export function useReadOnce<T>(read: () => Promise<T>): (fresh?: boolean) => Promise<T> {
  const kept = useRef<Promise<T> | null>(null);
  const latestRead = useRef(read);
  latestRead.current = read;
  return useCallback((fresh = false) => {
    if (fresh || kept.current === null) {
      const made = latestRead.current();
      made.catch(() => {
        if (kept.current === made) kept.current = null;
      });
      kept.current = made;
    }
    return kept.current;
  }, []);
}
