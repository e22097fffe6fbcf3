import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../../components/privacy';
import { installFakeShell } from '../../test/fakeShell';
import { HoldingsPage } from './HoldingsPage';
import type { HoldingRow } from './holdingsRules';

vi.mock('../../auth/AuthProvider', () => ({ useAuth: () => ({ user: { id: 'u1' } }) }));

function holding(over: Partial<HoldingRow>): HoldingRow {
  return {
    platformId: 1, platformName: '券商A', securityId: 11, code: '600000', name: '浦发银行',
    quantity: 100, availableQuantity: 100, averageCost: '10', dilutedCost: '8', currentPrice: '12',
    displayCurrentPrice: null, prevClose: '11', marketValue: '1200.00', floatingProfit: '200.00',
    dailyProfit: '100.00', dailyProfitBase: '1100.00', yesterdayDailyProfit: null, industry: '银行',
    historicalClosedProfit: '0', historicalClosedCyclesCount: 0, ...over,
  };
}

const holdings = [
  holding({}),
  holding({ platformId: 2, platformName: '券商B', availableQuantity: 0 }),
  holding({ securityId: 12, code: '600036', name: '招商银行', currentPrice: '0', prevClose: '0', averageCost: '30', dilutedCost: '30' }),
];

function setup(rows = holdings) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    switch (cmd) {
      case 'get_holdings': return rows;
      case 'get_holdings_summary': return { totalMarketValue: '2400.00', totalAsset: '4800.00', totalProfit: '10', totalProfitRate: '0.01', dailyProfit: '0', dailyProfitRate: '0', platformDailyProfits: [] };
      case 'get_platforms': return [{ id: 1, name: '券商A', balance: '100000', commissionRateStock: '0.0003', minFee: '5' }, { id: 2, name: '券商B', balance: '0' }];
      case 'get_securities': return [{ id: 11, code: '600000', name: '浦发银行', market: 'SH', secType: 'STOCK' }, { id: 12, code: '600036', name: '招商银行', market: 'SH', secType: 'STOCK' }];
      case 'get_trade_reference_price': return '12.00';
      default: return null;
    }
  });
  const onOpenTransactions = vi.fn();
  render(
    <PrivacyProvider>
      <HoldingsPage onOpenTransactions={onOpenTransactions} />
    </PrivacyProvider>,
  );
  return { shell, onOpenTransactions };
}

const bodyRows = () => within(screen.getByRole('table')).getAllByRole('row').slice(1);

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('HoldingsPage', () => {
  it('shows per-account rows, "--" in the flat colour for an unpriced row, and merges accounts per security', async () => {
    setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    const cells = within(bodyRows()[2]!).getAllByRole('cell');
    expect(cells[2]!.textContent).toBe('--30.000');
    expect(cells[4]!.textContent).toBe('----');
    expect(cells[5]!.textContent).toBe('----');
    expect(cells[5]!.querySelector('.text-finance-fall')).toBeNull();
    expect(cells[4]!.firstElementChild!.className).toContain('text-finance-flat');

    fireEvent.click(screen.getByRole('button', { name: '按证券汇总' }));
    expect(bodyRows()).toHaveLength(2);
    expect(within(bodyRows()[0]!).getAllByRole('cell')[7]!.textContent).toContain('券商A 100 / 券商B 100');
  });

  it('switches the cost basis and keeps it in storage', async () => {
    setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    const costCell = () => within(bodyRows()[0]!).getAllByRole('cell')[2]!.textContent;
    expect(costCell()).toBe('12.00010.000');
    fireEvent.click(screen.getByRole('button', { name: '累计成本' }));
    expect(costCell()).toBe('12.0008.000');
    expect(localStorage.getItem('holdings_show_diluted_cost')).toBe('true');
  });

  it('disables the quick sell of a position with nothing sellable and opens one row menu at a time', async () => {
    const { onOpenTransactions } = setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    const second = within(bodyRows()[1]!);
    expect((second.getByRole('button', { name: '快捷卖出' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(bodyRows()[0]!).getByRole('button', { name: '更多操作' }));
    fireEvent.click(second.getByRole('button', { name: '更多操作' }));
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect((within(screen.getByRole('menu')).getByRole('menuitem', { name: '可卖全卖' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(second.getByRole('button', { name: '更多操作' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '查看交易流水' }));
    expect(onOpenTransactions).toHaveBeenCalledWith({ securityId: 11, platformId: 2 });
  });

  it('records a quick buy, reloads and announces it', async () => {
    const { shell } = setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    const announced = vi.fn();
    window.addEventListener('securities:transaction_created', announced);
    fireEvent.click(within(bodyRows()[0]!).getByRole('button', { name: '快捷买入' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('快捷买入')).toBeTruthy();
    expect((within(dialog).getByLabelText(/成交数量/) as HTMLInputElement).value).toBe('100');
    fireEvent.click(within(dialog).getByRole('button', { name: '确认添加' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(shell.invoke).toHaveBeenCalledWith('create_transaction', {
      input: expect.objectContaining({ platformId: 1, securityId: 11, txnType: 'BUY', price: '12.0000', quantity: 100 }),
    });
    expect(announced).toHaveBeenCalledTimes(1);
    window.removeEventListener('securities:transaction_created', announced);
  });

  it('ends each security\'s flash 600 ms after its own latest change', async () => {
    const { shell } = setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    vi.useFakeTimers();
    const flashes = () => bodyRows().map((r) => within(r).getAllByRole('cell')[2]!.getAttribute('data-flash'));
    act(() => shell.__dispatch('price_update', { items: [{ securityId: 11, currentPrice: '12.5' }, { securityId: 12, currentPrice: '1' }] }));
    expect(flashes()).toEqual(['rise', 'rise', 'rise']);
    await act(async () => vi.advanceTimersByTime(300));
    act(() => shell.__dispatch('price_update', { items: [{ securityId: 11, currentPrice: '11' }] }));
    expect(flashes()).toEqual(['fall', 'fall', 'rise']);
    await act(async () => vi.advanceTimersByTime(310));
    expect(flashes()).toEqual(['fall', 'fall', '']);
    await act(async () => vi.advanceTimersByTime(300));
    expect(flashes()).toEqual(['', '', '']);
  });

  it('reads the accounts afresh for a quick trade, so the cash warning uses the balance of now', async () => {
    const { shell } = setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    const loaded = shell.invoke.getMockImplementation()!;
    shell.invoke.mockImplementation(async (cmd, args) =>
      cmd === 'get_platforms' ? [{ id: 1, name: '券商A', balance: '50', commissionRateStock: '0.0003', minFee: '5' }] : loaded(cmd, args));
    fireEvent.click(within(bodyRows()[0]!).getByRole('button', { name: '快捷买入' }));
    const warning = await within(screen.getByRole('dialog')).findByText('平台可用余额不足提示');
    expect(warning.parentElement!.textContent).toContain('当前可用余额为 ¥50.00');
  });

  it('flashes on a price change and reloads once 500 ms after a burst', async () => {
    const { shell } = setup();
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    vi.useFakeTimers();
    const loads = () => shell.invoke.mock.calls.filter(([c]) => c === 'get_holdings').length;
    const before = loads();
    act(() => shell.__dispatch('price_update', { items: [{ securityId: 11, currentPrice: '12.5' }] }));
    expect(within(bodyRows()[0]!).getAllByRole('cell')[2]!.getAttribute('data-flash')).toBe('rise');
    await act(async () => vi.advanceTimersByTime(300));
    act(() => shell.__dispatch('price_update', { items: [{ securityId: 11, currentPrice: '12' }] }));
    await act(async () => vi.advanceTimersByTime(400));
    expect(loads()).toBe(before);
    await act(async () => vi.advanceTimersByTime(150));
    expect(loads()).toBe(before + 1);
  });

  it('exports the rows of the view shown, under the chosen cost basis, and names the snapshot it wrote', async () => {
    const { shell } = setup([
      holding({ averageCost: '11.0051', dilutedCost: '-0.5', currentPrice: '10.96', quantity: 1000, availableQuantity: 1000, marketValue: '10960.00' }),
      holding({ platformId: 2, platformName: '券商B', quantity: 100, availableQuantity: 0, industry: null }),
      holding({ securityId: 12, code: '600036', name: '招商银行', currentPrice: '0', prevClose: '0', averageCost: '30', dilutedCost: '30', marketValue: '0.00' }),
    ]);
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    (shell.dialog.save as unknown as { mockImplementation: (f: () => Promise<string>) => void }).mockImplementation(async () => '/tmp/out/holdings.xlsx');
    const written = (n: number) => (shell.invoke.mock.calls.filter(([c]) => c === 'export_custom_table_data')[n]![1] as { input: { sheetName: string; columns: string[]; rows: string[][] } }).input;
    const loaded = shell.invoke.getMockImplementation()!;
    shell.invoke.mockImplementation(async (cmd, args) => (cmd === 'export_custom_table_data' ? '/tmp/out/holdings.xlsx' : loaded(cmd, args)));

    fireEvent.click(screen.getByRole('button', { name: '导出持仓' }));
    await screen.findByText('持仓快照导出成功');
    expect(shell.dialog.save).toHaveBeenCalledWith(expect.objectContaining({ title: '导出持仓快照(明细)' }));
    const detail = written(0);
    expect(detail.sheetName).toBe('持仓快照(明细)');
    expect(detail.columns.slice(-2)).toEqual(['所属券商', '行业']);
    expect(detail.rows).toEqual([
      ['600000', '浦发银行', '1000', '1000', '11.0051', '-0.5', '10.96', '10960.00', '100.00', '-45.10', '-0.41%', '券商A', '银行'],
      ['600000', '浦发银行', '100', '0', '10', '8', '12', '1200.00', '100.00', '200.00', '20.00%', '券商B', ''],
      ['600036', '招商银行', '100', '100', '30', '30', '0', '0.00', '100.00', '--', '--', '券商A', '银行'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: '确定' }));

    fireEvent.click(screen.getByRole('button', { name: '累计成本' }));
    fireEvent.click(screen.getByRole('button', { name: '按证券汇总' }));
    fireEvent.click(screen.getByRole('button', { name: '导出持仓' }));
    await screen.findByText('持仓快照导出成功');
    const summary = written(1);
    expect(summary.sheetName).toBe('持仓快照(汇总)');
    expect(summary.columns.slice(-2)).toEqual(['所属券商分布', '行业']);
    expect(summary.rows[0]!.slice(2, 13)).toEqual(['1100', '1000', '10.914', '0.273', '10.96', '12160.00', '200.00', '11756.00', '3918.67%', '券商A 1000 / 券商B 100', '银行']);
  });

  it('cannot export an empty view', async () => {
    setup([]);
    await screen.findByText('暂无持仓数据');
    expect((screen.getByRole('button', { name: '导出持仓' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
