const LEADING_DATE = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})/;

/**
 * Brings a date text to YYYY-MM-DD. Dates written with slashes or without
 * zero padding (as broker statements and pasted text have them) are
 * rewritten; a trailing time is dropped; anything else is cut to its first
 * ten characters.
 */
export function normalizeDateText(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return '';
  const trimmed = String(text).trim();
  const match = LEADING_DATE.exec(trimmed);
  if (match) {
    const [, year, month, day] = match as unknown as [string, string, string, string];
    return `${year}-${month.padStart(2, '0')}-${day.padStart(2, '0')}`;
  }
  return trimmed.slice(0, 10);
}

export interface DateParts {
  year: number;
  month: number;
  day: number;
}

/** Year, month and day of a YYYY-MM-DD text, or null when it is not one. */
export function splitDateText(text: string | null | undefined): DateParts | null {
  if (!text) return null;
  const parts = text.split('-');
  if (parts.length < 3) return null;
  const numbers = parts.slice(0, 3).map((part) => (part.trim() === '' ? Number.NaN : Number(part)));
  if (numbers.some((n) => !Number.isFinite(n))) return null;
  const [year, month, day] = numbers as [number, number, number];
  return { year, month, day };
}

/** True for a calendar day written exactly YYYY-MM-DD. */
export function isCalendarDateText(text: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const { year, month, day } = splitDateText(text)!;
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

/** The sentence of a date field refused for its text, which it names as typed. */
export function unreadableDateText(label: string, typed: string): string {
  return `${label}“${typed}”不是有效的日期，请按 YYYY-MM-DD 填写`;
}

export function joinDateParts(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

/** Weekday labels, Monday first. */
export const WEEKDAY_LABELS = ['一', '二', '三', '四', '五', '六', '日'] as const;
