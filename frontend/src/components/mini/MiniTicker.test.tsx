import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from '../../test/fakeShell';
import { USER_DATABASE_SWITCHED_EVENT } from '../../lib/shell';
import { MiniTicker } from './MiniTicker';
import { applyPriceUpdate, tickerFigures, type TickerEntry } from './tickerRules';

const entry = (over: Partial<TickerEntry>): TickerEntry => ({
  securityId: 11, code: '600000', name: '浦发银行', quantity: 100, currentPrice: '10.00', prevClose: '9.50', dailyProfit: '50.00', ...over,
});

describe('ticker rules', () => {
  it('updates by code when the id differs, keeps the array when nothing changed', () => {
    const entries = [entry({}), entry({ securityId: 12, code: '600036' })];
    const next = applyPriceUpdate(entries, [{ securityId: 99, code: '600036', currentPrice: '31.2', prevClose: '30' }]);
    expect(next[1]).toMatchObject({ currentPrice: '31.2', dailyProfit: '120.00' });
    expect(next[0]).toBe(entries[0]);
    expect(applyPriceUpdate(entries, [{ securityId: 11, currentPrice: '10.00' }])).toBe(entries);
    expect(applyPriceUpdate([entry({ quantity: 0 })], [{ securityId: 11, currentPrice: '11', prevClose: '10' }])[0]?.dailyProfit).toBe('0.00');
  });

  it('shows a change of 0 without a previous close', () => {
    expect(tickerFigures(entry({ prevClose: '0' })).changePct).toBe(0);
  });
});

describe('MiniTicker', () => {
  it('reads the holdings again after an account switch and keeps the shown security', async () => {
    const shell = installFakeShell('mini');
    let reply: TickerEntry[] = [entry({}), entry({ securityId: 12, code: '600036', name: '招商银行' })];
    shell.invoke.mockImplementation(async (cmd: string) => (cmd === 'get_holdings' ? reply : null));
    render(<MiniTicker />);
    await waitFor(() => expect(screen.getByText('浦发银行')).toBeTruthy());
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('招商银行')).toBeTruthy();

    reply = [entry({ securityId: 13, code: '000001', name: '平安银行' }), entry({ securityId: 12, code: '600036', name: '招商银行' })];
    await act(async () => shell.__dispatch(USER_DATABASE_SWITCHED_EVENT, null));
    await waitFor(() => expect(screen.getByText('招商银行')).toBeTruthy());
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('平安银行')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '金额脱敏' }));
    expect(screen.getByText('****股')).toBeTruthy();
    expect(screen.getByText('10.00')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.invoke).toHaveBeenCalledWith('hide_mini_window', {});
  });

  it('says it is loading until the first reply, then that nothing is held', async () => {
    const shell = installFakeShell('mini');
    let answer: (rows: TickerEntry[]) => void = () => {};
    shell.invoke.mockImplementation((cmd: string) => (cmd === 'get_holdings' ? new Promise((r) => (answer = r)) : Promise.resolve(null)));
    render(<MiniTicker />);
    expect(screen.getByText('行情加载中...')).toBeTruthy();
    await act(async () => answer([]));
    expect(screen.getByText('暂无持仓标的行情')).toBeTruthy();
  });

  it('shows "--" for a holding without a quote', async () => {
    const shell = installFakeShell('mini');
    shell.invoke.mockImplementation(async (cmd: string) => (cmd === 'get_holdings' ? [entry({ currentPrice: '0', prevClose: '0' })] : null));
    render(<MiniTicker />);
    await waitFor(() => expect(screen.getByText('浦发银行')).toBeTruthy());
    expect(screen.getAllByText('--')).toHaveLength(2);
  });
});
