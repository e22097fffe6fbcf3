// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isCalendarDateText, joinDateParts, normalizeDateText, splitDateText, WEEKDAY_LABELS } from './dates';

describe('normalizeDateText', () => {
  it.each<[string | null | undefined, string]>([
    ['2024/3/5 10:00', '2024-03-05'],
    ['2024-03-05', '2024-03-05'],
    ['  2024-1-9T08:00:00 ', '2024-01-09'],
    ['2024/12-31', '2024-12-31'],
    ['20240305', '20240305'],
    ['2024-03-05 10:00:00', '2024-03-05'],
    ['not a date at all', 'not a date'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j -> %j', (text, expected) => {
    expect(normalizeDateText(text)).toBe(expected);
  });
});

describe('splitDateText and joinDateParts', () => {
  it.each<[string, { year: number; month: number; day: number } | null]>([
    ['2024-03-05', { year: 2024, month: 3, day: 5 }],
    ['2024-03', null],
    ['2024-ab-05', null],
    ['2024--05', null],
    ['', null],
  ])('split %j', (text, expected) => {
    expect(splitDateText(text)).toEqual(expected);
  });

  it('pads the year to four digits and month and day to two', () => {
    expect(joinDateParts(2024, 3, 5)).toBe('2024-03-05');
    expect(joinDateParts(999, 12, 31)).toBe('0999-12-31');
  });

  it('labels weekdays Monday first', () => {
    expect(WEEKDAY_LABELS.join('')).toBe('一二三四五六日');
  });
});

describe('isCalendarDateText', () => {
  it.each<[string, boolean]>([
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2024-13-01', false],
    ['2024-1-01', false],
    ['12/30/2022', false],
    ['2024-05-07 10:00:00', false],
    ['', false],
  ])('%s: %s', (text, expected) => {
    expect(isCalendarDateText(text)).toBe(expected);
  });
});
