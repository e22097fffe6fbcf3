import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, waitFor } from '@testing-library/react';
import { PrivacyProvider } from '../components/privacy';
import { invokeCommand } from '../lib/command';
import { installFakeShell } from '../test/fakeShell';

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));

const { AppShell } = await import('./AppShell');

const holding = {
  platformId: 3, platformName: '券商A', securityId: 11, code: '000001', name: '平安银行', quantity: 1000, availableQuantity: 1000,
  averageCost: '10', dilutedCost: '10', currentPrice: '11', displayCurrentPrice: null, prevClose: '10', marketValue: '11000',
  floatingProfit: '1000', dailyProfit: '0', dailyProfitBase: '0', yesterdayDailyProfit: null, industry: null,
  historicalClosedProfit: '0', historicalClosedCyclesCount: 0,
};

describe('pages follow the ledger', () => {
  it('reloads a hidden page shown again after a trade was deleted elsewhere, and not after a mere look', async () => {
    let rows = [holding];
    const shell = installFakeShell();
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_holdings') return rows;
      if (cmd === 'get_settlement_sync_status') return { state: 'idle' };
      if (cmd === 'get_system_settings') return { autoRefresh: false };
      if (cmd === 'get_platforms' || cmd === 'get_securities' || cmd === 'get_price_alerts' || cmd === 'get_transactions') return [];
      return null;
    });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    const holdingsPage = () => document.querySelector('[data-page="holdings"]')!;
    await waitFor(() => expect(holdingsPage().textContent).toContain('平安银行'));
    const loads = () => shell.invoke.mock.calls.filter(([cmd]) => cmd === 'get_holdings').length;

    const beforeLook = loads();
    fireEvent.click(document.querySelector('button[data-tab="transactions"]')!);
    fireEvent.click(document.querySelector('button[data-tab="holdings"]')!);
    const afterLook = loads();
    expect(afterLook).toBe(beforeLook);

    fireEvent.click(document.querySelector('button[data-tab="transactions"]')!);
    rows = [];
    await invokeCommand('delete_transaction', { id: 1 });
    fireEvent.click(document.querySelector('button[data-tab="holdings"]')!);
    await waitFor(() => expect(holdingsPage().textContent).not.toContain('平安银行'));
    expect(loads()).toBeGreaterThan(afterLook);
  });
});
