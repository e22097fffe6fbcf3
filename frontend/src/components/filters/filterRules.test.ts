// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  calendarCells,
  calendarPlacement,
  calendarYears,
  chipValueText,
  comboboxEntries,
  DATE_PRESETS,
  initialVisibleKeys,
  isActiveValue,
  numberRangeFromFields,
  parseDateValue,
  rangeFromFields,
  shiftMonth,
  stepHighlight,
  toggleMultiValue,
  visibleKeysAfterChange,
  withFilterValue,
  type FilterSchema,
} from './filterRules';

const platform: FilterSchema = { key: 'platformId', label: '交易平台', type: 'multi-select', options: [{ label: '券商A', value: '1' }, { label: '券商B', value: '2' }] };
const kind: FilterSchema = { key: 'kind', label: '证券类型', type: 'select', options: [{ label: '股票', value: 'STOCK' }] };
const dates: FilterSchema = { key: 'dateRange', label: '交易时间', type: 'date-range', defaultVisible: true };
const price: FilterSchema = { key: 'priceRange', label: '成交价格', type: 'number-range', unit: '元' };

describe('filter values', () => {
  it.each([
    [null, false], ['', false], ['ALL', false], [[], false], [{}, false],
    [{ startDate: undefined, endDate: undefined }, false], [{ startDate: '2024-01-01' }, true],
    [{ min: undefined, max: undefined }, false], [{ max: 0 }, true], [{ preset: 'all' }, true],
    ['STOCK', true], [['1'], true], [0, true],
  ])('%j is active: %s', (value, active) => {
    expect(isActiveValue(value)).toBe(active);
  });

  it('sets one key on a copy and removes it for an absent value', () => {
    const values = { a: '1', b: ['2'] };
    expect(withFilterValue(values, 'a', undefined)).toEqual({ b: ['2'] });
    expect(withFilterValue(values, 'c', 'x')).toEqual({ a: '1', b: ['2'], c: 'x' });
    expect(values).toEqual({ a: '1', b: ['2'] });
  });

  it('shows the always-visible and present chips first, then every active one', () => {
    const schemas = [dates, platform, kind, price];
    const first = initialVisibleKeys(schemas, { kind: 'ALL' });
    expect([...first]).toEqual(['dateRange', 'kind']);
    expect([...visibleKeysAfterChange(first, schemas, { platformId: ['1'], priceRange: {} })].sort()).toEqual(['dateRange', 'kind', 'platformId']);
  });
});

describe('chip texts', () => {
  it.each([
    [platform, undefined, '全部'],
    [platform, ['2'], '券商B'],
    [platform, ['9'], '9'],
    [platform, ['1', '2'], '已选 2 项'],
    [kind, 'STOCK', '股票'],
    [kind, 'ALL', '全部'],
    [dates, { startDate: '2024-01-01', endDate: '2024-03-31' }, '2024-01-01 ~ 2024-03-31'],
    [dates, { startDate: '2024-01-01' }, '自 2024-01-01'],
    [dates, { endDate: '2024-03-31' }, '至 2024-03-31'],
    // A range kept as a named preset without dates is active but spans all time.
    [dates, { preset: 'all' }, '全部时间'],
    [price, { min: 5, max: 10 }, '5 ~ 10元'],
    [price, { min: 5 }, '≥ 5元'],
    [price, { max: 10 }, '≤ 10元'],
    [price, {}, '不限'],
  ])('%#: %j', (schema, value, text) => {
    expect(chipValueText(schema as FilterSchema, value)).toBe(text);
  });
});

describe('editor rules', () => {
  it('toggles a multi-select option and drops an empty list', () => {
    expect(toggleMultiValue(['1'], '2')).toEqual(['1', '2']);
    expect(toggleMultiValue(['1'], '1')).toBeUndefined();
  });

  it('builds ranges from the fields, leaving out empty ones', () => {
    expect(rangeFromFields('', '')).toBeUndefined();
    expect(rangeFromFields('2024-01-01', '')).toEqual({ startDate: '2024-01-01' });
    expect(numberRangeFromFields(' ', '')).toBeUndefined();
    expect(numberRangeFromFields('0', '12.5')).toEqual({ min: 0, max: 12.5 });
  });

  it('matches combobox entries on label, code, keyword or value and keeps 30', () => {
    const options = Array.from({ length: 40 }, (_, i) => ({ label: `证券${i}`, value: String(100 + i), subLabel: `6000${String(i).padStart(2, '0')}`, keywords: i === 7 ? ['gzmt'] : [] }));
    expect(comboboxEntries(options, '')).toHaveLength(30);
    expect(comboboxEntries(options, 'GZMT').map((o) => o.value)).toEqual(['107']);
    expect(comboboxEntries(options, '139').map((o) => o.value)).toEqual(['139']);
    expect(comboboxEntries(options, '600012').map((o) => o.label)).toEqual(['证券12']);
  });

  it('moves the highlight without wrapping', () => {
    expect(stepHighlight(0, -1, 3)).toBe(0);
    expect(stepHighlight(2, 1, 3)).toBe(2);
    expect(stepHighlight(1, 1, 3)).toBe(2);
    expect(stepHighlight(0, 1, 0)).toBe(-1);
  });
});

describe('date presets', () => {
  const on31May = new Date(2024, 4, 31, 15, 0, 0);
  const preset = (label: string) => DATE_PRESETS.find((p) => p.label === label)!.range(on31May);

  it('counts days back on the local calendar', () => {
    expect(preset('近 3 个月')).toEqual({ startDate: '2024-03-02', endDate: '2024-05-31' });
    expect(preset('近 7 天')).toEqual({ startDate: '2024-05-24', endDate: '2024-05-31' });
    expect(preset('今年以来')).toEqual({ startDate: '2024-01-01', endDate: '2024-05-31' });
    expect(preset('近 1 年')).toEqual({ startDate: '2023-06-01', endDate: '2024-05-31' });
    expect(preset('全部时间')).toBeUndefined();
  });
});

describe('calendar', () => {
  it('reads slashed one-digit dates', () => {
    expect(parseDateValue('2024/1/5')).toEqual({ year: 2024, month: 1, day: 5 });
    expect(parseDateValue('2024-13-01')).toBeNull();
    expect(parseDateValue('')).toBeNull();
  });

  it('lists years from the later of 2035 and ten ahead down to the earlier of 2000 and fifteen back', () => {
    const years = calendarYears(2026);
    expect([years[0], years.at(-1), years.length]).toEqual([2036, 2000, 37]);
    expect(calendarYears(2010)[0]).toBe(2035);
    expect(calendarYears(2010).at(-1)).toBe(1995);
  });

  it('steps months across years', () => {
    expect(shiftMonth({ year: 2024, month: 1 }, -1)).toEqual({ year: 2023, month: 12 });
    expect(shiftMonth({ year: 2024, month: 12 }, 1)).toEqual({ year: 2025, month: 1 });
    expect(shiftMonth({ year: 2024, month: 3 }, -12)).toEqual({ year: 2023, month: 3 });
  });

  it('lays out 42 days from Monday with other-month days and the bounds', () => {
    // 1 March 2024 is a Friday: the grid starts on Monday 26 February.
    const cells = calendarCells({ year: 2024, month: 3 }, '2024-03-10', '2024-03-28');
    expect(cells).toHaveLength(42);
    expect(cells[0]).toMatchObject({ date: '2024-02-26', inMonth: false, disabled: true });
    expect(cells[4]).toMatchObject({ date: '2024-03-01', day: 1, inMonth: true });
    expect(cells.filter((c) => c.inMonth && c.disabled).map((c) => c.day)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 29, 30, 31]);
    expect(cells[41]).toMatchObject({ date: '2024-04-07', inMonth: false });
  });
});

describe('where a calendar opens', () => {
  // A calendar 330 pixels high in the 640-pixel window.
  it.each([
    ['a field near the top: below', { top: 100, bottom: 136 }, { upward: false, shift: 0 }],
    ['a field near the bottom: above', { top: 560, bottom: 596 }, { upward: true, shift: 0 }],
    // Room for neither: below would end at 336 + 4 + 330 = 670, moved up by 670 + 8 - 640.
    ['a field in the middle: moved up over it', { top: 300, bottom: 336 }, { upward: false, shift: 38 }],
  ])('%s', (_what, field, placement) => {
    expect(calendarPlacement(field, 330, 640)).toStrictEqual(placement);
  });

  it('never moves the calendar past the window top', () => {
    expect(calendarPlacement({ top: 300, bottom: 336 }, 700, 640)).toStrictEqual({ upward: false, shift: 332 });
  });
});
