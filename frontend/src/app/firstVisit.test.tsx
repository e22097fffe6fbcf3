import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../components/privacy';
import { installFakeShell } from '../test/fakeShell';

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));

const { AppShell } = await import('./AppShell');

function shellWith(vault: unknown, manifest: unknown = null) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'get_vault_status') return vault;
    if (cmd === 'get_update_manifest') return manifest;
    if (cmd === 'get_settlement_sync_status') return { state: 'idle' };
    if (cmd === 'get_system_settings') return { autoRefresh: false };
    if (cmd === 'verify_master_password') return true;
    if (['get_holdings', 'get_platforms', 'get_securities', 'get_price_alerts', 'get_market_indices', 'list_available_backups_cmd'].includes(cmd)) return [];
    return null;
  });
  return shell;
}

const selectedTab = () => screen.getByRole('tab', { selected: true }).textContent;

describe('the first visit', () => {
  it('opens the settings on the manual once, after the lock, and the next start does not', async () => {
    localStorage.clear();
    shellWith({ isEncrypted: true, isUnlocked: false });
    const first = render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await screen.findByText('本地数据安全保密库');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('ui.helpFirstOpenShown.u-1')).toBe('1');
    fireEvent.change(screen.getByLabelText('主密码 (Master Password)'), { target: { value: 'master-1' } });
    fireEvent.click(screen.getByRole('button', { name: '验证并解锁账本' }));
    await waitFor(() => expect(screen.getByRole('dialog')).toBeTruthy());
    expect(selectedTab()).toBe('帮助');
    fireEvent.click(within(screen.getByRole('dialog')).getAllByRole('button', { name: '关闭' }).at(-1)!);
    expect(screen.queryByRole('dialog')).toBeNull();
    // The sidebar opens it on the general tab afterwards.
    fireEvent.click(screen.getByRole('button', { name: '系统设置' }));
    expect(selectedTab()).toBe('常规设置');
    first.unmount();

    shellWith({ isEncrypted: false, isUnlocked: true });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    await waitFor(() => expect(document.querySelector('section[data-page="holdings"]')).not.toBeNull());
    expect(screen.queryByRole('dialog')).toBeNull();
  }, 20_000);

  it.each([
    ['the running version', { status: 200, body: '{"latestVersion":"0.7.1"}' }, '当前软件已是最新版本 (v0.7.1)'],
    ['a failing service', { status: 503, body: '' }, '检查新版本失败: 检查版本失败 (HTTP 503)'],
    ['a body that is no manifest', { status: 200, body: '{"latestVersion": ' }, '检查新版本失败: 版本服务器返回的内容不是有效的版本信息'],
    ['no manifest in this build', null, '检查新版本失败: 此版本未配置更新服务地址'],
  ])('the settings\' update check answers %s in one line of the dialog, however often it is pressed', async (_what, manifest, text) => {
    localStorage.setItem('ui.helpFirstOpenShown.u-1', '1');
    const shell = shellWith({ isEncrypted: false, isUnlocked: true }, manifest);
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    fireEvent.click(await screen.findByRole('button', { name: '系统设置' }));
    for (let press = 0; press < 2; press += 1) {
      await waitFor(() => expect((screen.getByRole('button', { name: '检查新版本' }) as HTMLButtonElement).disabled).toBe(false));
      fireEvent.click(screen.getByRole('button', { name: '检查新版本' }));
      await waitFor(() => expect(screen.getAllByRole('status').map((s) => s.textContent)).toEqual([text]));
    }
    expect(shell.dialog.message).not.toHaveBeenCalled();
  });

  it('closes only the update dialog on Escape when it stands over the settings', async () => {
    localStorage.setItem('ui.helpFirstOpenShown.u-1', '1');
    shellWith({ isEncrypted: false, isUnlocked: true }, { status: 200, body: '{"latestVersion":"9.0.0","minCompatibleVersion":"0.1.0"}' });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    // The start's own check offers the version; closed, the settings' check offers it again.
    fireEvent.click(await screen.findByRole('button', { name: '稍后提醒' }));
    fireEvent.click(screen.getByRole('button', { name: '系统设置' }));
    fireEvent.click(screen.getByRole('button', { name: '检查新版本' }));
    await screen.findByText('发现新版本可用');
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.queryByText('发现新版本可用')).toBeNull();
    expect(screen.getByText('系统设置', { selector: 'h2' })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.queryByText('系统设置', { selector: 'h2' })).toBeNull();
  });
});
