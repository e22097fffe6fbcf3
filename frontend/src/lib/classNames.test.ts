// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { joinClassNames } from './classNames';

describe('joinClassNames', () => {
  it.each<[unknown[], string]>([
    [['a', '', null, undefined, false, 'b'], 'a b'],
    [['px-2 py-1', { 'font-bold': true, italic: false }], 'px-2 py-1 font-bold'],
    [['max-w-lg rounded', 'max-w-3xl'], 'rounded max-w-3xl'],
    [['text-finance-rise', 'text-finance-fall'], 'text-finance-fall'],
    [['text-sm text-finance-rise'], 'text-sm text-finance-rise'],
  ])('%j -> %j', (lists, expected) => {
    expect(joinClassNames(...(lists as Parameters<typeof joinClassNames>))).toBe(expected);
  });
});
