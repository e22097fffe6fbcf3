import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../components/privacy';
import { installFakeShell } from '../test/fakeShell';
import type { JumpPayload, JumpTargetProps } from '../lib/jump';

// Stand-in pages that count their renders and expose the props the shell hands them.
const renders = vi.hoisted(() => ({ holdings: 0, funds: 0, transactions: 0, analysis: 0, cleared: 0 }));
type Opener = { onOpenTransactions?: (p: JumpPayload) => void; onOpenClearance?: (p: JumpPayload) => void };
const payload: JumpPayload = { securityId: 11, platformId: 3 };

function opener(page: 'holdings' | 'analysis') {
  return function Opener({ onOpenTransactions, onOpenClearance }: Opener) {
    renders[page] += 1;
    return (
      <>
        <button type="button" onClick={() => onOpenTransactions?.(payload)}>{page} → transactions</button>
        <button type="button" onClick={() => onOpenClearance?.(payload)}>{page} → cleared</button>
      </>
    );
  };
}
function target(page: 'transactions' | 'cleared') {
  return function Target({ jumpPayload, onJumpConsumed }: JumpTargetProps) {
    renders[page] += 1;
    return <button type="button" data-jump={page} onClick={onJumpConsumed}>{JSON.stringify(jumpPayload)}</button>;
  };
}

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));
vi.mock('../pages/holdings/HoldingsPage', () => ({ HoldingsPage: opener('holdings') }));
vi.mock('../pages/analysis/AnalysisPage', () => ({ AnalysisPage: opener('analysis') }));
vi.mock('../pages/transactions/TransactionsPage', () => ({ TransactionsPage: target('transactions') }));
vi.mock('../pages/clearance/ClearancePage', () => ({ ClearancePage: target('cleared') }));
vi.mock('../pages/funds/AccountsFundsPage', () => ({
  AccountsFundsPage: () => {
    renders.funds += 1;
    return null;
  },
}));

const { AppShell } = await import('./AppShell');

/** The shell with every page mounted, the settings closed, the session work answered. */
async function shellWithEveryPage() {
  localStorage.setItem('ui.helpFirstOpenShown.u-1', '1');
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'get_settlement_sync_status') return { state: 'idle' };
    if (cmd === 'get_latest_settlement_sync_at') return '2020-01-06T15:30:00Z';
    if (cmd === 'get_system_settings') return { autoRefresh: false };
    if (['get_platforms', 'get_securities', 'get_price_alerts', 'list_available_backups_cmd'].includes(cmd)) return [];
    return null;
  });
  render(<PrivacyProvider><AppShell /></PrivacyProvider>);
  await screen.findByText('holdings → transactions');
  for (const tab of ['funds', 'transactions', 'analysis', 'cleared', 'holdings']) {
    fireEvent.click(document.querySelector(`button[data-tab="${tab}"]`)!);
  }
  await waitFor(() => expect(document.querySelectorAll('section[data-page]')).toHaveLength(5));
  // The refresh clock's first reading re-renders the shell alone.
  await screen.findByTitle(/^2020-01-/);
  return shell;
}

describe('the pages beneath the shell', () => {
  it('do not render again when the settings dialog opens and closes', async () => {
    await shellWithEveryPage();
    const before = { ...renders };

    fireEvent.click(screen.getByRole('button', { name: '系统设置' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByLabelText('关闭'));
    await waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
    expect(renders).toEqual(before);
  });

  it.each([
    ['holdings', 'transactions', '交易记录', '持仓页'],
    ['holdings', 'cleared', '清仓记录', '持仓页'],
    ['analysis', 'transactions', '交易记录', '复盘分析页'],
    ['analysis', 'cleared', '清仓记录', '复盘分析页'],
  ])('%s opens %s with its payload, which waits there until that page consumes it', async (from, to, header, source) => {
    await shellWithEveryPage();
    fireEvent.click(screen.getByText(`${from} → ${to}`));
    expect(screen.getByText(`当前模块: ${header}`)).toBeTruthy();
    const shown = document.querySelector<HTMLButtonElement>(`button[data-jump="${to}"]`)!;
    expect(JSON.parse(shown.textContent!)).toEqual({ ...payload, from: source });
    const other = to === 'transactions' ? 'cleared' : 'transactions';
    expect(document.querySelector(`button[data-jump="${other}"]`)!.textContent).toBe('null');

    fireEvent.click(shown);
    await waitFor(() => expect(shown.textContent).toBe('null'));
  });
});
