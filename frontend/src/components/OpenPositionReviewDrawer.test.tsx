import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { PrivacyProvider } from './privacy';
import { OpenPositionReviewDrawer, type CycleDetail } from './OpenPositionReviewDrawer';
import { installFakeShell } from '../test/fakeShell';

vi.mock('./KlineReviewChart', () => ({ KlineReviewChart: () => <div data-testid="chart" /> }));

const detail: CycleDetail = {
  openDate: '2026-03-02', holdingDays: 9, netProfit: '120.5', returnRate: '0.05', annualizedReturnRate: '0.8',
  avgBuyPrice: '10.2', tProfit: '30', tTradeCount: 2, tWinRate: null, basePositionProfit: '90.5', tContributionRate: '0.249',
  historicalClosedProfit: '0', historicalClosedCyclesCount: 0, historicalTotalProfit: '120.5',
  transactions: [{ id: 1, txnDate: '2026-03-02T10:00:00', txnType: 'BUY', price: '10.2', quantity: 100, amount: '1020' }],
};

describe('OpenPositionReviewDrawer', () => {
  it('shows the figures, drops them before another load and shows none after a failure', async () => {
    const shell = installFakeShell();
    shell.invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
      if (args?.securityId === 12) throw new Error('boom');
      return cmd.endsWith('_detail') ? detail : { candles: [], markers: [] };
    });
    const onClose = vi.fn();
    const view = (securityId: number) => (
      <PrivacyProvider>
        <OpenPositionReviewDrawer target={{ platformId: 1, securityId, code: String(securityId), name: 'X' }} onClose={onClose} />
      </PrivacyProvider>
    );
    const { rerender } = render(view(11));
    await waitFor(() => expect(screen.getByText('2026-03-02 起持仓 · 已持股 9 天')).toBeTruthy());
    expect(screen.getByText('做T 2 次 · 胜率 --%')).toBeTruthy();
    expect(screen.getByText('(占 24.9%)')).toBeTruthy();
    expect(screen.getByText('首轮建仓持有中')).toBeTruthy();
    expect(screen.getByTestId('chart')).toBeTruthy();

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    rerender(view(12));
    await waitFor(() => expect(error).toHaveBeenCalledWith('加载持仓复盘数据失败:', expect.anything()));
    expect(screen.getByRole('dialog').textContent).toContain('持仓全景复盘 · 做T分析 (12 X)');
    expect(screen.queryByText('单票全生命周期总战报')).toBeNull();
    expect(screen.queryByTestId('chart')).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('drawer-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});

describe('CycleReviewDrawer', () => {
  it('shows tags as name chips, the dividend column and the dividend rows', async () => {
    const { CycleReviewDrawer } = await import('./CycleReviewDrawer');
    const shell = installFakeShell();
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_trade_cycle_tags') return [{ id: 1, name: '突破', color: '#ef4444' }];
      if (cmd === 'get_trade_cycle_review') return { candles: [], markers: [] };
      return {
        ...detail, code: '600000', name: '浦发银行', closeDate: null, totalDividendAmount: '30', dividendCount: 1, tTradeCount: 0,
        transactions: [
          { id: 2, txnDate: '2026-03-05T00:00:00', txnType: 'DIVIDEND', price: '0.3', quantity: 100, amount: '30' },
          { id: 3, txnDate: '2026-03-06T00:00:00', txnType: 'DIVIDEND_STOCK', price: '0', quantity: 20, amount: '0' },
        ],
      };
    });
    render(
      <PrivacyProvider>
        <CycleReviewDrawer cycleId={5} onClose={() => {}} />
      </PrivacyProvider>,
    );
    await waitFor(() => expect(screen.getByText('交易周期全景复盘 (600000 浦发银行)')).toBeTruthy());
    expect(screen.getByText('2026-03-02 至今 · 持仓 9 天')).toBeTruthy();
    expect(screen.getByText('突破')).toBeTruthy();
    expect(screen.getByText('无日内做T回转交易')).toBeTruthy();
    expect(screen.getByText('持股基数 100 股')).toBeTruthy();
    expect(screen.getByText('+20 红股')).toBeTruthy();
    expect(screen.getByText('(1次)')).toBeTruthy();
  });
});
