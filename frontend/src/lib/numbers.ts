/**
 * Reads a figure from a reply. Decimals arrive from the back end as strings;
 * anything unreadable or not finite gives the fallback.
 */
export function toNumber(value: unknown, fallback = 0): number {
  if (value === null || value === undefined) return fallback;
  const n = typeof value === 'string' ? Number.parseFloat(value) : Number(value);
  return Number.isFinite(n) ? n : fallback;
}

/**
 * Rounds half up to the given places. The scaled value is read to 15 significant
 * digits first, so that values such as 1.005 or a share of 7.65 % (7.6499999999999995
 * as a double), stored just below the half, still round up as the user expects.
 */
export function roundTo(x: number, places: number): number {
  if (!Number.isFinite(x)) return 0;
  const scale = 10 ** places;
  return Math.round(Number((x * scale).toPrecision(15))) / scale;
}

/** The text of x rounded half up to `places`, with exactly that many places. */
export function fixedHalfUp(x: number, places: number): string {
  return roundTo(x, places).toFixed(places);
}

export function round2(x: number): number {
  return roundTo(x, 2);
}

const cnyFormat = new Intl.NumberFormat('zh-CN', {
  style: 'currency',
  currency: 'CNY',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

/** Money in CNY: ¥1,234.50, negatives as -¥1,234.50, unreadable values as ¥0.00. */
export function formatCurrency(value: unknown): string {
  return cnyFormat.format(toNumber(value));
}

export type SignColorClass = 'text-finance-rise' | 'text-finance-fall' | 'text-finance-flat';

/** Colour of a signed figure: rises and profits red, falls and losses green. */
export function signColorClass(x: unknown): SignColorClass {
  const n = toNumber(x);
  if (n > 0) return 'text-finance-rise';
  if (n < 0) return 'text-finance-fall';
  return 'text-finance-flat';
}
