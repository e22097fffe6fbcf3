import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../../components/privacy';
import { installFakeShell } from '../../test/fakeShell';
import type { SubTabSlotProps } from './AnalysisPage';
import { EMPTY_ANALYSIS_DATA, type AnalysisQuery } from './analysisRules';
import { TStatisticsPanel } from './TStatisticsPanel';

vi.mock('../../components/KlineReviewChart', () => ({ KlineReviewChart: () => <div data-kline /> }));

const securities = [
  { id: 1, code: '600000', name: '浦发银行', pinyinAbbr: 'pfyh' },
  { id: 2, code: '600519', name: '贵州茅台', pinyinAbbr: 'gzmt' },
];
const row = (cycleId: number, over: Record<string, unknown> = {}) => ({
  cycleId, platformId: 1, platformName: '券商甲', securityId: 1, code: '600000', name: '浦发银行', cycleStatus: 'OPEN', sequenceType: 'BUY_THEN_SELL',
  openDate: '2024-01-02', closeDate: null, tradeActionCount: 4, tDayCount: 2, basePositionQuantity: 1000, buyQuantity: 1200, realizedPnL: '270', fees: '30', taxes: '10', ...over,
});
const overview = { realizedPnL: '270', basePositionQuantity: 1000, totalTradeActions: 4, totalTDays: 2, winRate: '0.5', feeDragRate: '0', profitLossRatio: '2', totalFees: '30', totalTaxes: '10', maxProfit: '300' };
const detail = (cycleId: number, over: Record<string, unknown> = {}) => ({
  summary: row(cycleId),
  matching: { summary: { realizedPnL: '270', matchedQuantity: 300, intradayGroupCount: 0, intradayRealizedPnL: '0', crossDayGroupCount: 0, crossDayRealizedPnL: '0', unmatchedBuyCount: 0, unmatchedSellCount: 0 }, groups: [], unmatched: [] },
  matchingContextTransactions: [],
  holdingView: null,
  tradeCycleDetail: { totalBuyAmount: '105398.18', totalSellAmount: '0', buyCount: 1, sellCount: 0, netProfit: '-105398.18' },
  tradeCycleReview: null,
  ...over,
});

type Handler = (args: Record<string, unknown>) => unknown;

function setup(handlers: Record<string, Handler>, query: AnalysisQuery = {}) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const h = handlers[cmd];
    if (!h) throw { code: 'DB_ERROR', message: '数据库错误' };
    return h(args ?? {});
  });
  const props = (q: AnalysisQuery): SubTabSlotProps => ({
    data: EMPTY_ANALYSIS_DATA, query: q, loading: false, onOpenClearance: vi.fn(), onOpenTransactions: vi.fn(), openJournalEditor: vi.fn(), deleteJournal: vi.fn(),
  });
  const view = render(<PrivacyProvider><TStatisticsPanel {...props(query)} /></PrivacyProvider>);
  const rerender = (q: AnalysisQuery) => view.rerender(<PrivacyProvider><TStatisticsPanel {...props(q)} /></PrivacyProvider>);
  const listCalls = () => shell.invoke.mock.calls.filter(([c, a]) => c === 'get_t_statistics' && (a as { query: { pageSize: number } }).query.pageSize !== 200).map(([, a]) => (a as { query: Record<string, unknown> }).query);
  return { shell, rerender, listCalls };
}

afterEach(() => vi.useRealTimers());

describe('TStatisticsPanel', () => {
  it('lists the rows with costs counted once and returns to page 1 when the page query changes', async () => {
    const { rerender, listCalls } = setup({
      get_securities: () => securities,
      get_t_statistics: () => ({ overview, rows: [row(7)], total: 60 }),
    });
    const tr = await screen.findByText('浦发银行');
    const cells = within(tr.closest('tr')!).getAllByRole('cell').map((c) => c.textContent);
    expect(cells.slice(4, 7)).toStrictEqual(['¥270.00', '-¥0.270 / 股', '¥30.00占比 10.0%']);
    expect(screen.getByText('交易摩擦损耗').closest('[data-stat-card]')!.textContent).toContain('¥30.00(10.00%)');
    fireEvent.click(screen.getByRole('button', { name: '下一页' }));
    fireEvent.click(screen.getByRole('button', { name: '下一页' }));
    await waitFor(() => expect(screen.getByText('共 60 条，当前第 3 / 3 页')).toBeTruthy());
    rerender({ startDate: '2024-01-01' });
    await waitFor(() => expect(screen.getByText('共 60 条，当前第 1 / 3 页')).toBeTruthy());
    expect(listCalls().at(-1)).toMatchObject({ startDate: '2024-01-01', page: 1, pageSize: 20, timeScope: 'TRADE_DATE' });
    expect(listCalls().filter((c) => c.startDate === '2024-01-01').map((c) => c.page)).toStrictEqual([1]);
  });

  it('chooses on leaving the field only a security with T rows, and "清空筛选" resets the filters', async () => {
    const { listCalls } = setup({
      get_securities: () => securities,
      get_t_statistics: (a) => ((a.query as { pageSize: number }).pageSize === 200 ? { overview, rows: [row(7)], total: 1 } : { overview, rows: [], total: 0 }),
    });
    const input = screen.getByRole('combobox', { name: '做T标的' });
    await screen.findByText('暂无符合条件的数据，可尝试放宽顶部时段或结果筛选');
    vi.useFakeTimers();
    fireEvent.change(input, { target: { value: '600519' } });
    fireEvent.blur(input);
    await act(async () => { vi.advanceTimersByTime(130); });
    expect((input as HTMLInputElement).value).toBe('600519');
    expect(listCalls().at(-1)!.securityId).toBeNull();
    fireEvent.change(input, { target: { value: 'pfyh' } });
    fireEvent.blur(input);
    await act(async () => { vi.advanceTimersByTime(130); });
    vi.useRealTimers();
    expect((input as HTMLInputElement).value).toBe('600000 浦发银行');
    fireEvent.click(screen.getByRole('button', { name: '盈利' }));
    await waitFor(() => expect(listCalls().at(-1)).toMatchObject({ securityId: 1, pnlRange: 'PROFIT', page: 1 }));
    fireEvent.click(screen.getByRole('button', { name: '清空筛选 (2)' }));
    await waitFor(() => expect(listCalls().at(-1)).toMatchObject({ securityId: null, pnlRange: 'ALL', sequenceType: 'ALL' }));
    expect((input as HTMLInputElement).value).toBe('');
  });

  it('fills the drawer only from the newest request; an open cycle shows its cash, not a result', async () => {
    const pending = new Map<number, (v: unknown) => void>();
    setup({
      get_securities: () => securities,
      get_t_statistics: () => ({ overview, rows: [row(7, { name: '甲' }), row(8, { name: '乙', cycleStatus: 'CLOSED', basePositionQuantity: 0 })], total: 2 }),
      get_t_statistics_detail: (a) => new Promise((resolve) => pending.set(a.cycleId as number, resolve)),
    });
    fireEvent.click(await screen.findByText('甲'));
    fireEvent.click(screen.getByTestId('drawer-backdrop'));
    fireEvent.click(screen.getByText('乙'));
    expect(screen.getByText('正在加载详情...')).toBeTruthy();
    await act(async () => { pending.get(8)!({ ...detail(8), summary: row(8, { cycleStatus: 'CLOSED', basePositionQuantity: 0, closeDate: '2024-03-01' }), tradeCycleDetail: { totalBuyAmount: '1', totalSellAmount: '2', buyCount: 1, sellCount: 1, netProfit: '1' } }); });
    await act(async () => { pending.get(7)!(detail(7)); });
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('[data-t-detail]')!.getAttribute('data-t-detail')).toBe('8');
    expect(within(dialog).getByText(/该持仓周期已全部清仓结清/).textContent).toBe('💡 该持仓周期已全部清仓结清，做T累计为该周期增厚净利润 ¥270.00。');
    expect((within(dialog).getByRole('button', { name: '只看该证券' }) as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.querySelector('[data-cycle-net]')!.textContent).toBe('周期净收益：¥1.00');
    expect(within(dialog).getByRole('tab', { selected: true }).textContent).toBe('配对相关记录 0');

    fireEvent.click(within(dialog).getByRole('button', { name: '关闭' }));
    fireEvent.click(screen.getByText('甲'));
    await act(async () => { pending.get(7)!(detail(7)); });
    expect(screen.getByRole('dialog').querySelector('[data-cycle-net]')!.textContent).toBe('买卖净现金流（持仓中）：-¥105,398.18');
  });
});
