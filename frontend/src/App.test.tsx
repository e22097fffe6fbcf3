import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from './test/fakeShell';
import App from './App';

const STARTING = '正在启动...';

describe('signing in', () => {
  // React holds back content revealed after a suspense fallback by 300 ms: a shell whose
  // chunk is already here must not pass through one.
  it('opens the application behind the sign-in screen without a fallback once its chunk has loaded', async () => {
    const shell = installFakeShell();
    shell.account.signIn.mockImplementation(async (email) => ({ id: 'u-1', email, displayName: '甲', createdAt: '2026-12-15T08:00:00.000Z' }));
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_vault_status') return { isEncrypted: false, isUnlocked: true };
      if (cmd === 'get_settlement_sync_status') return { state: 'idle' };
      if (cmd === 'get_system_settings') return { autoRefresh: false };
      if (['get_holdings', 'get_platforms', 'get_securities', 'get_price_alerts', 'get_market_indices'].includes(cmd)) return [];
      return null;
    });
    localStorage.setItem('ui.helpFirstOpenShown.u-1', '1');
    render(<App />);
    await waitFor(() => expect(document.querySelector('form[data-preferences="loaded"]')).not.toBeNull());
    // The chunk is fetched once the sign-in screen has painted.
    await act(async () => {
      await import('./app/AppShell');
      await new Promise((resolve) => setTimeout(resolve, 50));
    });

    const seen: string[] = [];
    const observer = new MutationObserver(() => {
      if (document.body.textContent?.includes(STARTING)) seen.push(STARTING);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    fireEvent.change(document.getElementById('auth-email')!, { target: { value: 'a@example.com' } });
    fireEvent.change(document.getElementById('auth-password')!, { target: { value: 'pass-1234' } });
    fireEvent.submit(document.querySelector('form[data-preferences]')!);
    await waitFor(() => expect(document.querySelector('section[data-page="holdings"]')).not.toBeNull());
    observer.disconnect();
    expect(shell.invoke).toHaveBeenCalledWith('switch_user_database', { userId: 'u-1' });
    expect(seen).toEqual([]);
    expect(screen.queryByText(STARTING)).toBeNull();
  }, 30_000);
});
