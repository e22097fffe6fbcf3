import { describe, expect, it } from 'vitest';
import { keepIfEqual } from './keepIfEqual';

const row = (over: Record<string, unknown> = {}) => ({ id: 1, price: '12.50', quantity: 200, note: null, tags: [{ id: 3, name: '突破' }], ...over });

describe('keepIfEqual', () => {
  it('keeps the held copy of data that came back the same, key order aside', () => {
    const held = [row(), row({ id: 2 })];
    const fresh = [{ tags: [{ name: '突破', id: 3 }], note: null, quantity: 200, price: '12.50', id: 1 }, row({ id: 2 })];
    expect(keepIfEqual(held, fresh)).toBe(held);
    const map = new Map([[1, [row()]], [2, []]]);
    expect(keepIfEqual(map, new Map([[2, []], [1, [row()]]]))).toBe(map);
    expect(keepIfEqual<unknown[]>([], [])).toEqual([]);
  });

  it.each([
    ['a changed text deep inside', [row({ tags: [{ id: 3, name: '回踩' }] })]],
    ['a number for its text', [row({ price: 12.5 })]],
    ['undefined for null', [row({ note: undefined })]],
    ['a key more', [row({ extra: 0 })]],
    ['a key less', [{ id: 1, price: '12.50', quantity: 200, note: null }]],
    ['another key of the same count', [{ id: 1, price: '12.50', quantity: 200, memo: null, tags: [{ id: 3, name: '突破' }] }]],
    ['a row more', [row(), row()]],
    ['an object for an array', [{ 0: row(), length: 1 }]],
    ['another row in its place', [row({ id: 2 })]],
  ])('takes the fresh copy for %s', (_what, fresh) => {
    const held: unknown[] = [row()];
    expect(keepIfEqual<unknown>(held, fresh)).toBe(fresh);
  });

  it('takes a fresh map with another key or value', () => {
    const held = new Map([[1, [row()]]]);
    for (const fresh of [new Map([[2, [row()]]]), new Map([[1, []]]), new Map([[1, [row()]], [2, []]])]) {
      expect(keepIfEqual(held, fresh)).toBe(fresh);
    }
  });
});
