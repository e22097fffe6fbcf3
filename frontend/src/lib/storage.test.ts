import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderHook, act } from '@testing-library/react';
import {
  readLastExportDirectory,
  readUserFlag,
  STORAGE_KEYS,
  userScopedKey,
  writeUserFlag,
} from './storage';
import { useDarkMode } from './theme';

const { sidebarAutoCollapse, darkMode, exportLastDirectory, helpFirstOpenShown } = STORAGE_KEYS;

describe('userScopedKey', () => {
  it.each<[string | null | undefined, string]>([
    ['  u-123  ', 'ui.darkMode.u-123'],
    ['u-123', 'ui.darkMode.u-123'],
    ['   ', 'ui.darkMode.default'],
    ['', 'ui.darkMode.default'],
    [null, 'ui.darkMode.default'],
    [undefined, 'ui.darkMode.default'],
  ])('user %j -> %s', (userId, expected) => {
    expect(userScopedKey(darkMode, userId)).toBe(expected);
  });
});

describe('per-user flags', () => {
  it.each<[string, typeof darkMode | typeof sidebarAutoCollapse, Record<string, string>, boolean, boolean]>([
    ['own value wins over the unscoped one', darkMode, { 'ui.darkMode.u1': '0', 'ui.darkMode': '1' }, true, false],
    ['unscoped value of an earlier version counts', sidebarAutoCollapse, { 'ui.sidebarAutoCollapse': '1' }, false, true],
    ['nothing stored gives the default', darkMode, {}, true, true],
    ['anything but "1" is off', darkMode, { 'ui.darkMode.u1': 'true' }, true, false],
    ["another user's value does not count", darkMode, { 'ui.darkMode.u2': '0' }, true, true],
  ])('%s', (_name, key, stored, defaultValue, expected) => {
    for (const [k, value] of Object.entries(stored)) localStorage.setItem(k, value);
    expect(readUserFlag(key, ' u1 ', defaultValue)).toBe(expected);
  });

  it('has no unscoped fallback for the help flag', () => {
    localStorage.setItem(helpFirstOpenShown, '1');
    expect(readUserFlag(helpFirstOpenShown, 'u1', false)).toBe(false);
  });

  it('writes only the per-user key, trimmed', () => {
    writeUserFlag(sidebarAutoCollapse, '  u1 ', true);
    writeUserFlag(sidebarAutoCollapse, null, false);
    expect({ ...localStorage }).toEqual({ 'ui.sidebarAutoCollapse.u1': '1', 'ui.sidebarAutoCollapse.default': '0' });
  });

  it('reads the last export folder per user, passing over blank values to the unscoped key', () => {
    localStorage.setItem(`${exportLastDirectory}.u1`, '  ');
    localStorage.setItem(`${exportLastDirectory}.u3`, '/home/u3/out');
    localStorage.setItem(exportLastDirectory, '/old');
    expect(readLastExportDirectory('u1')).toBe('/old');
    expect(readLastExportDirectory('u2')).toBe('/old');
    expect(readLastExportDirectory('u3')).toBe('/home/u3/out');
    localStorage.setItem(exportLastDirectory, ' ');
    expect(readLastExportDirectory('u1')).toBeNull();
  });
});

describe('storage failures', () => {
  afterEach(() => vi.restoreAllMocks());

  it('fall back to defaults and skip writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(readUserFlag(darkMode, 'u1', true)).toBe(true);
    expect(writeUserFlag(darkMode, 'u1', false)).toBe(false);
  });
});

describe('useDarkMode', () => {
  it('follows the stored value of the current user and the root class follows it', () => {
    localStorage.setItem('ui.darkMode.u2', '0');
    const { result, rerender } = renderHook(({ userId }) => useDarkMode(userId), { initialProps: { userId: 'u1' } });
    expect(result.current[0]).toBe(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);

    rerender({ userId: 'u2' });
    expect(result.current[0]).toBe(false);
    expect(document.documentElement.classList.contains('dark')).toBe(false);

    act(() => result.current[1](true));
    expect(localStorage.getItem('ui.darkMode.u2')).toBe('1');
    expect(localStorage.getItem('ui.darkMode.u1')).toBeNull();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });
});
