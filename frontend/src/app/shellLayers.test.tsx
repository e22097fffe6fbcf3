import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { PrivacyProvider } from '../components/privacy';
import { installFakeShell } from '../test/fakeShell';

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));

const { AppShell } = await import('./AppShell');

/** A shell whose vault and manifest answer as given; every call is recorded in order. */
function shellWith(vault: unknown, manifest: unknown) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'get_vault_status') return vault;
    if (cmd === 'get_update_manifest') return manifest;
    if (cmd === 'verify_master_password') return true;
    if (cmd === 'get_settlement_sync_status') return { state: 'idle' };
    if (cmd === 'get_system_settings') return { autoRefresh: false };
    if (['get_holdings', 'get_platforms', 'get_securities', 'get_price_alerts', 'get_market_indices'].includes(cmd)) return [];
    return null;
  });
  return shell;
}
const calls = (shell: ReturnType<typeof installFakeShell>) => shell.invoke.mock.calls.map((c) => c[0]);

describe('the shell\'s layers', () => {
  it('mounts no page under the lock, ignores Alt+M there, and still starts the session work', async () => {
    const shell = shellWith({ isEncrypted: true, isUnlocked: false }, null);
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await screen.findByText('本地数据安全保密库');
    expect(document.querySelector('section[data-page]')).toBeNull();
    await waitFor(() => expect(calls(shell)).toContain('get_system_settings'));
    expect(calls(shell)).not.toContain('get_holdings');
    fireEvent.keyDown(window, { key: 'M', altKey: true });
    expect(calls(shell)).not.toContain('toggle_mini_window');

    fireEvent.change(screen.getByLabelText('主密码 (Master Password)'), { target: { value: 'master-1' } });
    fireEvent.click(screen.getByRole('button', { name: '验证并解锁账本' }));
    await waitFor(() => expect(document.querySelector('section[data-page="holdings"]')).not.toBeNull());
    expect(document.querySelector('[data-unlock-overlay]')).toBeNull();
    fireEvent.keyDown(window, { key: 'm', altKey: true });
    expect(calls(shell)).toContain('toggle_mini_window');
  });

  it.each([
    ['an unlocked vault', { isEncrypted: true, isUnlocked: true }],
    ['an unreadable vault status', undefined],
  ])('opens the pages at once for %s', async (_what, vault) => {
    const shell = shellWith(vault, null);
    if (vault === undefined) shell.invoke.mockImplementationOnce(async () => { throw 'vault damaged'; });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await waitFor(() => expect(document.querySelector('section[data-page="holdings"]')).not.toBeNull());
    expect(document.querySelector('[data-unlock-overlay]')).toBeNull();
  });

  it('keeps the lock over a damaged vault, mounts no page, and opens the pages once the reset has set the file aside', async () => {
    const shell = shellWith(undefined, null);
    shell.invoke.mockImplementationOnce(async () => {
      throw { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 安全配置文件已损坏' };
    });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await screen.findByText('安全配置文件已损坏');
    expect(document.querySelector('section[data-page]')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '重置主密码' }));
    fireEvent.click(screen.getByRole('button', { name: '不设置主密码，直接进入' }));
    await waitFor(() => expect(document.querySelector('section[data-page="holdings"]')).not.toBeNull());
    expect(shell.invoke).toHaveBeenCalledWith('reset_master_password', { password: null });
    expect(document.querySelector('[data-unlock-overlay]')).toBeNull();
  });

  it('checks for an update after the vault status and offers a newer version above the lock; no manifest, no dialog', async () => {
    const body = JSON.stringify({ latestVersion: '0.7.2', minCompatibleVersion: '0.7.2', downloadUrl: 'https://a/pkg' });
    const shell = shellWith({ isEncrypted: true, isUnlocked: false }, { status: 200, body });
    const { unmount } = render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await screen.findByText('必须升级新版本');
    expect(calls(shell).indexOf('get_vault_status')).toBeLessThan(calls(shell).indexOf('get_update_manifest'));
    expect(screen.getByText('本地数据安全保密库')).toBeTruthy();
    const layer = (css: string) => Number(/z-\[(\d+)\]/.exec(document.querySelector(css)!.className)![1]);
    expect(layer('[data-update-dialog]')).toBeGreaterThan(layer('[data-unlock-overlay]'));
    unmount();

    const quiet = shellWith({ isEncrypted: false, isUnlocked: true }, null);
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await waitFor(() => expect(calls(quiet)).toContain('get_update_manifest'));
    await act(async () => {});
    expect(document.querySelector('[data-update-dialog]')).toBeNull();
  });

  it('holds a price alert crossed under the lock until it is lifted, then fires it', async () => {
    const alert = { id: 'a1', securityId: 11, code: '600000', name: '浦发银行', alertType: 'STOP_LOSS', targetPrice: '9.50', enabled: true, triggered: false };
    let stored = [alert];
    const shell = shellWith({ isEncrypted: true, isUnlocked: false }, null);
    const base = shell.invoke.getMockImplementation()!;
    shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'get_price_alerts') return stored;
      if (cmd === 'save_price_alerts') { stored = args.alerts as typeof stored; return null; }
      return base(cmd, args);
    });
    const shown: string[] = [];
    vi.stubGlobal('Notification', Object.assign(function Notification(title: string) { shown.push(title); }, { permission: 'granted' }));
    try {
      render(<PrivacyProvider><AppShell /></PrivacyProvider>);
      await screen.findByText('本地数据安全保密库');
      await waitFor(() => expect(shell.listen).toHaveBeenCalledWith('price_update', expect.any(Function)));
      act(() => shell.__dispatch('price_update', { items: [{ securityId: 11, code: '600000', currentPrice: '9.40' }] }));
      act(() => shell.__dispatch('price_update', { items: [{ securityId: 11, code: '600000', currentPrice: '9.30' }] }));
      await act(async () => {});
      expect(calls(shell)).not.toContain('save_price_alerts');
      expect(shown).toEqual([]);
      expect(screen.queryByText('⚠️ 破位止损警报')).toBeNull();

      fireEvent.change(screen.getByLabelText('主密码 (Master Password)'), { target: { value: 'master-1' } });
      fireEvent.click(screen.getByRole('button', { name: '验证并解锁账本' }));
      expect(await screen.findByText('⚠️ 破位止损警报')).toBeTruthy();
      expect(screen.getByText('当前现价: ¥9.30 | 警戒线: ¥9.50')).toBeTruthy();
      expect(shown).toEqual(['⚠️ 破位止损预警: 浦发银行']);
      expect(stored[0]!.triggered).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('gives the focus back to the password field after 稍后提醒 on an offer over the lock', async () => {
    const body = JSON.stringify({ latestVersion: '0.7.2', minCompatibleVersion: '0.1.0', downloadUrl: 'https://a/pkg' });
    shellWith({ isEncrypted: true, isUnlocked: false }, { status: 200, body });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await screen.findByText('发现新版本可用');
    fireEvent.click(screen.getByRole('button', { name: '稍后提醒' }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('主密码 (Master Password)')));
  });
});
