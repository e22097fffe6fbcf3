/**
 * `previous` when `next` holds the same data, else `next`: for a list a page reads again
 * each time it is shown, which mostly comes back unchanged. Keeping the held copy keeps
 * everything worked out from it (rows, filters, totals) and leaves the fresh copy to die
 * young, where the script engine frees it cheaply and soon; replacing it would turn the
 * whole old list, long since moved to the engine's old space, into garbage that only a
 * full collection gives back.
 *
 * Data means what a reply decodes to (plain objects, arrays, texts, numbers, booleans,
 * null) and the maps a page builds of it. Keys are compared in any order.
 */
export function keepIfEqual<T>(previous: T, next: T): T {
  return sameData(previous, next) ? previous : next;
}

function sameData(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) if (!sameData(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  if (a instanceof Map) {
    if (!(b instanceof Map) || a.size !== b.size) return false;
    for (const [key, value] of a) {
      if (!b.has(key) || !sameData(value, b.get(key))) return false;
    }
    return true;
  }
  if (b instanceof Map) return false;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  for (const key of keys) {
    if (!Object.hasOwn(right, key) || !sameData(left[key], right[key])) return false;
  }
  return true;
}
