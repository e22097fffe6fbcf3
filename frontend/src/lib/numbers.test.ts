// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatCurrency, round2, roundTo, signColorClass, toNumber } from './numbers';

describe('toNumber', () => {
  it.each<[unknown, number | undefined, number]>([
    ['1234.50', undefined, 1234.5],
    [' -0.75 ', undefined, -0.75],
    ['abc', undefined, 0],
    ['abc', 5, 5],
    [null, 7, 7],
    [undefined, undefined, 0],
    ['', 3, 3],
    [12, undefined, 12],
    [Number.NaN, 1, 1],
    [Number.POSITIVE_INFINITY, 2, 2],
    ['Infinity', 2, 2],
  ])('%j (fallback %j) -> %j', (value, fallback, expected) => {
    expect(toNumber(value, fallback)).toBe(expected);
  });
});

describe('roundTo', () => {
  it.each<[number, number, number]>([
    [1.005, 2, 1.01],
    [2.675, 2, 2.68],
    [1.004, 2, 1],
    [0.125, 2, 0.13],
    [-1.5, 0, -1], // halves go up, also below zero
    [1234.5678, 3, 1234.568],
    [7.6499999999999995, 1, 7.7], // 7.65 / 100 x 100
    [10.555, 2, 10.56],
    [-2.675, 2, -2.67],
    [Number.NaN, 2, 0],
    [Number.NEGATIVE_INFINITY, 2, 0],
  ])('roundTo(%j, %j) = %j', (x, places, expected) => {
    expect(roundTo(x, places)).toBe(expected);
  });

  it('round2 rounds to two places', () => {
    expect(round2(10.555)).toBe(10.56);
  });
});

describe('formatCurrency', () => {
  it.each<[unknown, string]>([
    ['1234.5', '¥1,234.50'],
    [undefined, '¥0.00'],
    [null, '¥0.00'],
    ['abc', '¥0.00'],
    [-1234.5, '-¥1,234.50'],
    [0.005, '¥0.01'],
    [1234567.891, '¥1,234,567.89'],
  ])('%j -> %s', (value, expected) => {
    expect(formatCurrency(value)).toBe(expected);
  });
});

describe('signColorClass', () => {
  it.each<[unknown, string]>([
    [0.01, 'text-finance-rise'],
    [-0.01, 'text-finance-fall'],
    [0, 'text-finance-flat'],
    [-0, 'text-finance-flat'],
    ['-3.20', 'text-finance-fall'],
    [Number.NaN, 'text-finance-flat'],
  ])('%j -> %s', (value, expected) => {
    expect(signColorClass(value)).toBe(expected);
  });
});
