import { useEffect, useState } from 'react';

/**
 * The value once it has stopped changing for `delayMs`. A view that is costly to build
 * from a text (a Markdown preview of a long journal) follows the text after typing pauses,
 * so a keystroke costs only the field itself.
 */
export function useSettledValue<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    if (Object.is(value, settled)) return undefined;
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, settled, delayMs]);
  return settled;
}
