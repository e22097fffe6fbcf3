import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../components/privacy';
import { installFakeShell } from '../test/fakeShell';

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));

const { AppShell } = await import('./AppShell');

function shellWith(vault: unknown) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'get_vault_status') return vault;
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
  });
});
