import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { PrivacyProvider } from '../components/privacy';
import { installFakeShell } from '../test/fakeShell';
import { useJumpPayload, type JumpPayload, type JumpTargetProps } from '../lib/jump';
import * as jumps from './pendingJumps';

const seen: { current: ReturnType<typeof jumps.usePendingJumps> | null } = { current: null };

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));
vi.mock('./pendingJumps', async (original) => {
  const real = await original<typeof jumps>();
  return {
    ...real,
    usePendingJumps: () => {
      const state = real.usePendingJumps();
      seen.current = state;
      return state;
    },
  };
});

const { AppShell } = await import('./AppShell');

describe('the shell\'s pending jumps', () => {
  it('holds the row menu\'s payload for the target tab and switches to it', async () => {
    const shell = installFakeShell();
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_holdings') {
        return [{
          platformId: 3, platformName: '券商A', securityId: 11, code: '600000', name: '浦发银行', quantity: 100, availableQuantity: 100,
          averageCost: '10', dilutedCost: '10', currentPrice: '11', displayCurrentPrice: null, prevClose: '10', marketValue: '1100',
          floatingProfit: '100', dailyProfit: '0', dailyProfitBase: '0', yesterdayDailyProfit: null, industry: null,
          historicalClosedProfit: '0', historicalClosedCyclesCount: 0,
        }];
      }
      if (cmd === 'get_settlement_sync_status') return { state: 'idle' };
      if (cmd === 'get_system_settings') return { autoRefresh: false };
      if (cmd === 'get_platforms' || cmd === 'get_securities' || cmd === 'get_price_alerts') return [];
      return null;
    });
    render(<PrivacyProvider><AppShell /></PrivacyProvider>);
    // Plain selectors: role queries over the whole shell are slow on a loaded machine.
    const openMenuItem = async (label: string) => {
      fireEvent.click(await screen.findByLabelText('更多操作'));
      fireEvent.click(screen.getByText(label));
    };

    await openMenuItem('查看交易流水');
    expect(screen.getByText('当前模块: 交易记录')).toBeTruthy();
    // The transactions page applies the payload as it mounts and reports it consumed.
    expect(await screen.findByText('已从持仓页跳转并按当前标的/平台过滤交易流水')).toBeTruthy();
    await waitFor(() => expect(seen.current?.pending).toEqual({}));

    fireEvent.click(document.querySelector('button[data-tab="holdings"]')!);
    await openMenuItem('查看清仓复盘');
    expect(screen.getByText('当前模块: 清仓记录')).toBeTruthy();
    // The clearance page applies its payload the same way.
    expect(await screen.findByText('已从持仓页跳转并按当前标的筛选清仓复盘')).toBeTruthy();
    await waitFor(() => expect(seen.current?.pending).toEqual({}));
  });

  it('hands a waiting payload to a target page once when it mounts, and a later one to the mounted page', async () => {
    const applied: JumpPayload[] = [];
    function Target({ jumpPayload, onJumpConsumed }: JumpTargetProps) {
      const [shown, setShown] = useState('');
      useJumpPayload(jumpPayload, onJumpConsumed, (p) => {
        applied.push(p);
        setShown(`${p.platformId}/${p.securityId}`);
      });
      return <p>filter {shown}</p>;
    }
    function Shell() {
      const { pending, hold, consume } = jumps.usePendingJumps();
      const [mounted, setMounted] = useState(false);
      seen.current = { pending, hold, consume, clear: () => {} };
      return (
        <>
          <button type="button" onClick={() => hold('transactions', { securityId: 7, platformId: 2 })}>jump</button>
          <button type="button" onClick={() => setMounted(true)}>mount</button>
          {mounted && <Target isActive jumpPayload={pending.transactions ?? null} onJumpConsumed={() => consume('transactions')} />}
        </>
      );
    }
    render(<Shell />);
    fireEvent.click(screen.getByText('jump'));
    expect(seen.current?.pending).toEqual({ transactions: { securityId: 7, platformId: 2 } });
    expect(applied).toEqual([]);

    fireEvent.click(screen.getByText('mount'));
    await waitFor(() => expect(seen.current?.pending).toEqual({}));
    expect(applied).toEqual([{ securityId: 7, platformId: 2 }]);
    expect(screen.getByText('filter 2/7')).toBeTruthy();

    act(() => seen.current?.hold('transactions', { securityId: 8, platformId: 2 }));
    await waitFor(() => expect(seen.current?.pending).toEqual({}));
    expect(applied).toEqual([{ securityId: 7, platformId: 2 }, { securityId: 8, platformId: 2 }]);
  });

  it('drops both pending jumps when the pages are remounted', () => {
    const { result } = renderHook(() => jumps.usePendingJumps());
    act(() => {
      result.current.hold('transactions', { securityId: 1, platformId: 1 });
      result.current.hold('cleared', { securityId: 2, platformId: 1, cycleId: 5 });
    });
    act(() => result.current.consume('cleared'));
    expect(result.current.pending).toEqual({ transactions: { securityId: 1, platformId: 1 } });
    act(() => result.current.clear());
    expect(result.current.pending).toEqual({});
  });
});
