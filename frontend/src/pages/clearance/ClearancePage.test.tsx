import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { PrivacyProvider } from '../../components/privacy';
import { installFakeShell } from '../../test/fakeShell';
import { ClearancePage } from './ClearancePage';
import type { JumpPayload } from '../../lib/jump';

vi.mock('../../auth/AuthProvider', () => ({ useAuth: () => ({ user: { id: 'u1' } }) }));

const rec = (id: number, securityId: number, platformId: number) => ({
  id, platformId, platformName: `券商${platformId}`, securityId, code: `60000${securityId}`, name: `标的${securityId}`,
  openDate: '2024-01-01', closeDate: '2024-02-01', daysHeld: 5, buyAvgPrice: '10', sellAvgPrice: '11', totalBuyAmount: '1000',
  totalSellAmount: '1100', volume: 100, netProfit: '100', profitRate: '0.1', annualizedReturnRate: '0',
});

function setup(payload: JumpPayload | null = null) {
  const shell = installFakeShell();
  let fail = false;
  shell.invoke.mockImplementation(async (cmd: string) => {
    switch (cmd) {
      case 'get_clearance_records':
        if (fail) throw { code: 'DB_ERROR', message: '数据库忙' };
        return [rec(1, 1, 1), rec(2, 1, 2), rec(3, 2, 1)];
      case 'get_platforms': return [{ id: 1, name: '券商1' }, { id: 2, name: '券商2' }];
      case 'get_securities': return [{ id: 1, code: '600001', name: '标的1' }, { id: 2, code: '600002', name: '标的2' }];
      case 'get_ticker_lifecycle_summaries': throw new Error('lifecycles down');
      default: return null;
    }
  });
  const onConsumed = vi.fn();
  render(
    <PrivacyProvider>
      <ClearancePage isActive jumpPayload={payload} onJumpConsumed={onConsumed} />
    </PrivacyProvider>,
  );
  return { shell, onConsumed, failNext: () => { fail = true; } };
}

const rows = () => [...document.querySelectorAll('tr[data-cycle-id]')].map((tr) => (tr as HTMLElement).dataset.cycleId);

describe('ClearancePage', () => {
  it('applies a jump to one security on one account, opens its cycle, and clears back to all', async () => {
    // The banner names where the user came from.
    const { onConsumed, shell } = setup({ securityId: 1, platformId: 2, cycleId: 2, from: '复盘分析页' });
    await waitFor(() => expect(rows()).toEqual(['2']));
    expect(onConsumed).toHaveBeenCalled();
    expect(screen.getByText('已从复盘分析页跳转并按当前标的筛选清仓复盘')).toBeTruthy();
    expect(shell.invoke).toHaveBeenCalledWith('get_trade_cycle_detail', { cycleId: 2 });
    fireEvent.click(screen.getByText('清除过滤'));
    expect(rows()).toEqual(['1', '2', '3']);
    expect(screen.getByText('匹配 3 / 3 笔')).toBeTruthy();
  });

  it('keeps the rows and says so when a reload fails, and a failing lifecycle list leaves the batch view', async () => {
    const { failNext } = setup();
    await waitFor(() => expect(rows()).toEqual(['1', '2', '3']));
    failNext();
    fireEvent.click(screen.getByText('刷新'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('加载清仓记录失败: 数据库忙'));
    expect(rows()).toEqual(['1', '2', '3']);
    expect(screen.queryByText('暂无符合条件的清仓记录')).toBeNull();
  });

  it('reads the securities list once per mount, not on every load', async () => {
    const { shell } = setup();
    await waitFor(() => expect(rows()).toEqual(['1', '2', '3']));
    const reads = (cmd: string) => shell.invoke.mock.calls.filter(([c]) => c === cmd).length;
    fireEvent.click(screen.getByText('刷新'));
    await waitFor(() => expect(reads('get_clearance_records')).toBe(2));
    await waitFor(() => expect((screen.getByText('刷新').closest('button') as HTMLButtonElement).disabled).toBe(false));
    expect(reads('get_securities')).toBe(1);
    expect(rows()).toEqual(['1', '2', '3']);
  });
});
