import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { maskAmountText, PrivacyProvider, usePrivacy } from './privacy';

const KEY = 'vorlane_privacy_mode';
const wrapper = ({ children }: { children: ReactNode }) => <PrivacyProvider>{children}</PrivacyProvider>;

describe('maskAmountText', () => {
  it.each<[boolean, unknown, string | undefined, string]>([
    [false, 0, undefined, '0'],
    [true, 0, undefined, '****'],
    [false, null, undefined, '--'],
    [false, undefined, undefined, '--'],
    [false, '¥1,234.50', undefined, '¥1,234.50'],
    [true, '¥1,234.50', '***', '***'],
    [true, undefined, undefined, '****'],
  ])('privacy %j, value %j, mask %j -> %j', (on, value, mask, expected) => {
    expect(maskAmountText(on, value, mask)).toBe(expected);
  });
});

describe('PrivacyProvider', () => {
  it.each<[string | null, boolean]>([
    ['true', true],
    ['false', false],
    ['1', false],
    [null, false],
  ])('starts on only when the stored text is "true" (%j)', (stored, expected) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const { result } = renderHook(() => usePrivacy(), { wrapper });
    expect(result.current.isPrivacyMode).toBe(expected);
  });

  it('stores each change and masks through the context', () => {
    const { result } = renderHook(() => usePrivacy(), { wrapper });
    act(() => result.current.togglePrivacyMode());
    expect(localStorage.getItem(KEY)).toBe('true');
    expect(result.current.maskAmount(0)).toBe('****');
    act(() => result.current.setPrivacyMode(false));
    expect(localStorage.getItem(KEY)).toBe('false');
    expect(result.current.maskAmount(0)).toBe('0');
  });

  it('still changes the mode when storing fails, and logs', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => usePrivacy(), { wrapper });
    act(() => result.current.togglePrivacyMode());
    expect(result.current.isPrivacyMode).toBe(true);
    expect(log.mock.calls[0]?.[0]).toBe('保存隐私模式设置失败:');
  });

  function Probe() {
    const { isPrivacyMode } = usePrivacy();
    return (
      <div>
        <span data-testid="mode">{String(isPrivacyMode)}</span>
        <input data-testid="input" />
        <textarea data-testid="textarea" />
        <div data-testid="editable" contentEditable suppressContentEditableWarning>
          <b data-testid="inside-editable">x</b>
        </div>
        <button data-testid="button">b</button>
      </div>
    );
  }

  it.each<[string, Partial<KeyboardEventInit>, boolean]>([
    ['button', { key: 'h', ctrlKey: true }, true],
    ['button', { key: 'H', ctrlKey: true, shiftKey: true }, true],
    ['button', { key: 'h', metaKey: true }, true],
    ['button', { key: 'h' }, false],
    ['button', { key: 'j', ctrlKey: true }, false],
    ['input', { key: 'h', ctrlKey: true }, false],
    ['textarea', { key: 'h', ctrlKey: true }, false],
    ['editable', { key: 'h', ctrlKey: true }, false],
    ['inside-editable', { key: 'h', ctrlKey: true }, false],
  ])('key on %s %j toggles: %j', (target, init, toggles) => {
    render(
      <PrivacyProvider>
        <Probe />
      </PrivacyProvider>,
    );
    const notPrevented = fireEvent.keyDown(screen.getByTestId(target), init);
    expect(screen.getByTestId('mode').textContent).toBe(String(toggles));
    // The browser's own action for the shortcut is suppressed only when it toggled.
    expect(notPrevented).toBe(!toggles);
  });

  it('refuses to be read outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => usePrivacy())).toThrow('usePrivacy 必须在 PrivacyProvider 内部使用');
  });
});
