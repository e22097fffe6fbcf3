import { joinDateParts, normalizeDateText, splitDateText, type DateParts } from '../../lib/dates';

/** The rules of the filter bar, its editors and the date picker, free of React. */

export type FilterType = 'select' | 'multi-select' | 'date-range' | 'number-range' | 'combobox';

export interface FilterOption {
  label: string;
  value: string;
  subLabel?: string;
  keywords?: string[];
}

export interface FilterSchema {
  key: string;
  label: string;
  type: FilterType;
  options?: FilterOption[];
  /** Always shown; its chip cannot be removed. */
  defaultVisible?: boolean;
  placeholder?: string;
  unit?: string;
  step?: number;
}

export interface DateRangeValue {
  startDate?: string;
  endDate?: string;
}

export interface NumberRangeValue {
  min?: number;
  max?: number;
}

export type FilterValue = string | string[] | DateRangeValue | NumberRangeValue | number | boolean | null | undefined;
export type FilterValues = Record<string, FilterValue>;

export interface OptionSecurity {
  id: number;
  code: string;
  name: string;
  pinyinAbbr?: string | null;
  pinyinFull?: string | null;
}

/** The security filter's options: the securities that occur in the list, by code then name, searchable by pinyin. */
export function securityFilterOptions(securities: readonly OptionSecurity[], occurring: ReadonlySet<number>): FilterOption[] {
  return securities
    .filter((s) => occurring.has(s.id))
    .sort((a, b) => a.code.localeCompare(b.code) || a.name.localeCompare(b.name))
    .map((s) => ({
      label: s.name,
      value: String(s.id),
      subLabel: s.code,
      keywords: [s.pinyinAbbr, s.pinyinFull].filter((k): k is string => Boolean(k)),
    }));
}

/** Whether a filter value narrows anything: null, "", "ALL", [] and empty ranges do not. */
export function isActiveValue(value: unknown): boolean {
  if (value === null || value === undefined || value === '' || value === 'ALL') return false;
  if (Array.isArray(value)) return value.length > 0;
  if (typeof value === 'object') {
    const record = value as Record<string, unknown>;
    if ('startDate' in record || 'endDate' in record) return Boolean(record.startDate) || Boolean(record.endDate);
    if ('min' in record || 'max' in record) return record.min !== undefined || record.max !== undefined;
    return Object.keys(record).length > 0;
  }
  return true;
}

/** A copy of the values with one filter set, or removed when the new value is absent. */
export function withFilterValue(values: FilterValues, key: string, value: FilterValue): FilterValues {
  const next = { ...values };
  if (value === undefined || value === null) delete next[key];
  else next[key] = value;
  return next;
}

export function anyActive(values: FilterValues): boolean {
  return Object.values(values).some(isActiveValue);
}

/** The keys shown when the bar first renders: the always-visible ones and those with a value. */
export function initialVisibleKeys(schemas: readonly FilterSchema[], values: FilterValues): Set<string> {
  return new Set(schemas.filter((s) => s.defaultVisible || s.key in values).map((s) => s.key));
}

/** The visible set after the values changed: every schema with an active value joins it. */
export function visibleKeysAfterChange(visible: ReadonlySet<string>, schemas: readonly FilterSchema[], values: FilterValues): Set<string> {
  const next = new Set(visible);
  for (const s of schemas) if (isActiveValue(values[s.key])) next.add(s.key);
  return next;
}

function optionLabel(schema: FilterSchema, value: unknown): string {
  const found = schema.options?.find((o) => o.value === String(value));
  return found ? found.label : String(value);
}

/** The text after "{label}:" on a chip. */
export function chipValueText(schema: FilterSchema, value: unknown): string {
  if (schema.type === 'date-range') {
    const range = (value ?? {}) as DateRangeValue;
    if (!isActiveValue(value) || (!range.startDate && !range.endDate)) return '全部时间';
    if (range.startDate && range.endDate) return `${range.startDate} ~ ${range.endDate}`;
    return range.startDate ? `自 ${range.startDate}` : `至 ${range.endDate}`;
  }
  if (schema.type === 'number-range') {
    const range = (value ?? {}) as NumberRangeValue;
    const unit = schema.unit ?? '';
    if (!isActiveValue(value) || (range.min === undefined && range.max === undefined)) return '不限';
    if (range.min !== undefined && range.max !== undefined) return `${range.min} ~ ${range.max}${unit}`;
    return range.min !== undefined ? `≥ ${range.min}${unit}` : `≤ ${range.max}${unit}`;
  }
  if (!isActiveValue(value)) return '全部';
  if (schema.type === 'multi-select') {
    const list = Array.isArray(value) ? value : [value];
    return list.length === 1 ? optionLabel(schema, list[0]) : `已选 ${list.length} 项`;
  }
  return optionLabel(schema, value);
}

function containsFolded(haystack: string | undefined, needle: string): boolean {
  return haystack !== undefined && haystack.toLowerCase().includes(needle);
}

/** Options whose label, sub-label or a keyword contains the search text, ignoring case. */
export function searchOptions(options: readonly FilterOption[], search: string, alsoValue = false): FilterOption[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...options];
  return options.filter(
    (o) =>
      containsFolded(o.label, needle) ||
      containsFolded(o.subLabel, needle) ||
      (o.keywords ?? []).some((k) => containsFolded(k, needle)) ||
      (alsoValue && containsFolded(o.value, needle)),
  );
}

export const COMBOBOX_LIMIT = 30;

/** The entries of a combobox list: the first 30 options, or the first 30 matches (the value counts too). */
export function comboboxEntries(options: readonly FilterOption[], search: string): FilterOption[] {
  return searchOptions(options, search, true).slice(0, COMBOBOX_LIMIT);
}

/** The field text of a chosen option: "{subLabel} {label}", or the label alone. */
export function optionFieldText(option: FilterOption | undefined): string {
  if (!option) return '';
  return option.subLabel ? `${option.subLabel} ${option.label}` : option.label;
}

/** ArrowDown/ArrowUp within a list without wrapping. */
export function stepHighlight(current: number, delta: 1 | -1, count: number): number {
  if (count <= 0) return -1;
  return Math.max(0, Math.min(count - 1, current + delta));
}

/** Clicking an option of a multi-select: toggles it; an empty result is no value. */
export function toggleMultiValue(selected: readonly string[], value: string): string[] | undefined {
  const next = selected.includes(value) ? selected.filter((v) => v !== value) : [...selected, value];
  return next.length === 0 ? undefined : next;
}

/** The range an editor's two fields give: empty fields are left out, nothing at all is no value. */
export function rangeFromFields(startDate: string, endDate: string): DateRangeValue | undefined {
  const value: DateRangeValue = {};
  if (startDate) value.startDate = startDate;
  if (endDate) value.endDate = endDate;
  return value.startDate || value.endDate ? value : undefined;
}

export function numberRangeFromFields(min: string, max: string): NumberRangeValue | undefined {
  const value: NumberRangeValue = {};
  const lo = min.trim() === '' ? Number.NaN : Number(min);
  const hi = max.trim() === '' ? Number.NaN : Number(max);
  if (Number.isFinite(lo)) value.min = lo;
  if (Number.isFinite(hi)) value.max = hi;
  return value.min !== undefined || value.max !== undefined ? value : undefined;
}

// ---- dates of the local calendar ----

export function localDateText(date: Date): string {
  return joinDateParts(date.getFullYear(), date.getMonth() + 1, date.getDate());
}

function daysBefore(today: Date, days: number): string {
  return localDateText(new Date(today.getFullYear(), today.getMonth(), today.getDate() - days));
}

export interface DatePreset {
  label: string;
  /** The range it applies on the given day, or undefined for "全部时间" (no value). */
  range: (today: Date) => DateRangeValue | undefined;
}

export const DATE_PRESETS: readonly DatePreset[] = [
  { label: '近 7 天', range: (t) => ({ startDate: daysBefore(t, 7), endDate: localDateText(t) }) },
  { label: '近 30 天', range: (t) => ({ startDate: daysBefore(t, 30), endDate: localDateText(t) }) },
  { label: '近 3 个月', range: (t) => ({ startDate: daysBefore(t, 90), endDate: localDateText(t) }) },
  { label: '今年以来', range: (t) => ({ startDate: joinDateParts(t.getFullYear(), 1, 1), endDate: localDateText(t) }) },
  { label: '近 1 年', range: (t) => ({ startDate: daysBefore(t, 365), endDate: localDateText(t) }) },
  { label: '全部时间', range: () => undefined },
];

/** The parsed form of a date text after normalisation, or null. */
export function parseDateValue(text: string | null | undefined): DateParts | null {
  const normalized = normalizeDateText(text);
  const parts = splitDateText(normalized);
  if (!parts || parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31) return null;
  return parts;
}

/** Years of the calendar's select, newest first. */
export function calendarYears(thisYear: number): number[] {
  const top = Math.max(2035, thisYear + 10);
  const bottom = Math.min(2000, thisYear - 15);
  const years: number[] = [];
  for (let y = top; y >= bottom; y -= 1) years.push(y);
  return years;
}

export interface YearMonth {
  year: number;
  month: number;
}

export interface CalendarPlacement {
  /** Opens above the field. */
  upward: boolean;
  /** Pixels the calendar is moved up from just below the field, over the field itself. */
  shift: number;
}

const CALENDAR_GAP = 4;
const WINDOW_MARGIN = 8;

/**
 * Where a field's calendar opens so that it stays inside the window: below the field when
 * it fits there, else above it, else below it moved up by as much as the window's bottom
 * needs (never past the window's top). At the smallest window a field in the upper half
 * has room for neither.
 */
export function calendarPlacement(field: { top: number; bottom: number }, height: number, windowHeight: number): CalendarPlacement {
  const below = field.bottom + CALENDAR_GAP + height;
  if (below + WINDOW_MARGIN <= windowHeight) return { upward: false, shift: 0 };
  if (field.top - CALENDAR_GAP - height >= WINDOW_MARGIN) return { upward: true, shift: 0 };
  const overflow = below + WINDOW_MARGIN - windowHeight;
  const room = field.bottom + CALENDAR_GAP - WINDOW_MARGIN;
  return { upward: false, shift: Math.max(0, Math.min(overflow, room)) };
}

/** Moves the shown month; steps across the turn of a year wrap. */
export function shiftMonth({ year, month }: YearMonth, delta: number): YearMonth {
  const index = year * 12 + (month - 1) + delta;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export interface CalendarCell {
  date: string;
  day: number;
  inMonth: boolean;
  disabled: boolean;
}

/** The 42 days of a month's grid, weeks starting on Monday; days outside [minDate, maxDate] are disabled. */
export function calendarCells({ year, month }: YearMonth, minDate?: string, maxDate?: string): CalendarCell[] {
  const first = new Date(year, month - 1, 1);
  const offset = (first.getDay() + 6) % 7;
  const cells: CalendarCell[] = [];
  for (let i = 0; i < 42; i += 1) {
    const d = new Date(year, month - 1, 1 - offset + i);
    const date = localDateText(d);
    cells.push({
      date,
      day: d.getDate(),
      inMonth: d.getMonth() === month - 1,
      disabled: (minDate !== undefined && minDate !== '' && date < minDate) || (maxDate !== undefined && maxDate !== '' && date > maxDate),
    });
  }
  return cells;
}
