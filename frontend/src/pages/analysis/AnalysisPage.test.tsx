import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../../components/privacy';
import { installFakeShell } from '../../test/fakeShell';
import { AnalysisPage, type AnalysisPageProps, type JournalEditorSlotProps, type SubTabSlotProps } from './AnalysisPage';
import { analysisMemory, resetAnalysisMemory } from './analysisRules';
import { todayText } from '../../components/transactionEntryRules';
import { invokeCommand } from '../../lib/command';

vi.mock('./AnalysisChart', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./AnalysisChart')>()),
  AnalysisChart: ({ name, option }: { name: string; option: { series?: { name: string }[] } }) => (
    <div data-chart={name}>{(option.series ?? []).map((s) => s.name).join(',')}</div>
  ),
}));

const metrics = {
  startAsset: '100000', endAsset: '116000', totalProfit: '16000', cumulativeReturn: '0.16', annualizedReturn: '0.3',
  maxDrawdown: '0.05', maxDrawdownDays: 4, maxRecoveryDays: null, sharpeRatio: '2', sortinoRatio: '3', calmarRatio: '5',
};
const trend = [
  { date: '2024-02-29', totalAsset: '100000', totalProfit: '0', dailyProfit: '-300', dailyReturnRate: '-0.003' },
  // A Saturday with a value (a correction booked on the weekend).
  { date: '2024-03-02', totalAsset: '116000', totalProfit: '16000', dailyProfit: '16012.4', dailyReturnRate: '0.16' },
  { date: '2024-03-05', totalAsset: '116100', totalProfit: '16100', dailyProfit: '100', dailyReturnRate: '0.001' },
];
const breakdown = [
  { date: '2024-03-02', totalProfit: '16012.4', accounts: [{ platformId: 1, platformName: '券商甲', dailyProfit: '16000' }, { platformId: 2, platformName: '券商乙', dailyProfit: '12.4' }] },
  { date: '2024-03-05', totalProfit: '100', accounts: [{ platformId: 2, platformName: '券商乙', dailyProfit: '100' }] },
];
const journals = [{ id: 9, date: '2024-03-05', title: '耐心持有', contentMd: '# x', moodScore: 4 }];

type Replies = Record<string, unknown>;
const fullReplies: Replies = {
  get_platforms: [{ id: 1, name: '券商甲' }, { id: 2, name: '券商乙' }],
  get_performance_metrics: metrics,
  get_asset_trend: trend,
  get_daily_pnl_multi_account_breakdown: breakdown,
  get_trade_journals: journals,
  get_performance_notes: [{ platformId: 0, date: '2024-03-05', note: 'x' }, { platformId: 1, date: '2024-03-02', note: 'y' }],
  get_drawdown: [{ date: '2024-03-02', drawdown: '0' }],
  get_cumulative_return_vs_benchmarks: { series: [], benchmarks: [] },
};

function setup(replies: Replies = fullReplies, props: AnalysisPageProps = {}) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd in replies) {
      const r = replies[cmd];
      return typeof r === 'function' ? (r as () => unknown)() : r;
    }
    throw { code: 'DB_ERROR', message: '数据库错误', detail: 'no such table' };
  });
  const view = render(<PrivacyProvider><AnalysisPage {...props} /></PrivacyProvider>);
  const rerender = (next: AnalysisPageProps) => view.rerender(<PrivacyProvider><AnalysisPage {...next} /></PrivacyProvider>);
  return { shell, rerender };
}

/** Chooses an account in the filter bar's "交易账户" chip. */
async function chooseAccount(name: string) {
  fireEvent.click(within(document.querySelector('[data-filter-chip="platformId"]')!).getAllByRole('button')[0]!);
  const editor = await waitFor(() => document.querySelector('[data-filter-editor="platformId"]') as HTMLElement);
  fireEvent.click(within(editor).getByRole('option', { name }));
}

/** Applies a quick period of the "统计时段" chip. */
function choosePeriod(label: string) {
  fireEvent.click(within(document.querySelector('[data-filter-chip="dateRange"]')!).getAllByRole('button')[0]!);
  const editor = document.querySelector('[data-filter-editor="dateRange"]') as HTMLElement;
  fireEvent.click(within(editor).getByRole('button', { name: label }));
}

const calls = (shell: ReturnType<typeof installFakeShell>, cmd: string) => shell.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);
const day = (date: string) => document.querySelector(`[data-day="${date}"]`) as HTMLElement;

afterEach(() => {
  resetAnalysisMemory();
});

describe('AnalysisPage', () => {
  it('still renders when every command fails: no cards, empty charts and calendar, no alert', async () => {
    const { shell } = setup({});
    await waitFor(() => expect(calls(shell, 'get_daily_pnl_multi_account_breakdown')).toHaveLength(1));
    await waitFor(() => expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(false));
    expect(shell.invoke.mock.calls).toHaveLength(18);
    expect(document.querySelector('[data-metric-cards]')).toBeNull();
    expect(document.querySelector('[data-headline]')).toBeNull();
    expect(screen.getByText('评级:').textContent).toBe('评级: --');
    expect(screen.getByText(/暂无走势数据/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '累计收益率 vs 指数' }));
    expect(screen.getByText('暂无基准收益对比数据（请检查是否已校准历史盈亏）')).toBeTruthy();
    expect(shell.dialog.message).not.toHaveBeenCalled();
    expect(screen.queryByRole('combobox', { name: '日历账户' })).toBeNull();
  });

  it('shows the headline and the cards, and masks the amounts in privacy mode', async () => {
    setup();
    await waitFor(() => expect(document.querySelector('[data-headline]')?.textContent).toBe('累计净盈亏:+¥16,000.00|当前总资产:¥116,000.00'));
    const cards = [...document.querySelectorAll('[data-stat-card]')].map((c) => c.textContent);
    expect(cards).toHaveLength(7);
    expect(cards[3]).toBe('历史最大回撤5.00%回撤 4天 / 未修复');
    expect(screen.getByText(/回撤修复周期/).textContent).toBe('回撤修复周期: 未修复/创新高');
    fireEvent.keyDown(window, { key: 'h', ctrlKey: true });
    await waitFor(() => expect(document.querySelector('[data-headline]')?.textContent).toBe('累计净盈亏:****|当前总资产:****'));
    expect(day('2024-03-05').textContent).toContain('****');
    expect(document.querySelector('[data-calendar-footer]')!.textContent).toBe('2024年03月月度净收益****');
  });

  it('shows the first screen before the other sub-tabs\' analyses have answered', async () => {
    let answer!: (v: unknown) => void;
    const holdingDays = new Promise((r) => { answer = r; });
    const { shell } = setup({ ...fullReplies, get_holding_days_analysis: () => holdingDays });
    await waitFor(() => expect(document.querySelector('[data-headline]')?.textContent).toBe('累计净盈亏:+¥16,000.00|当前总资产:¥116,000.00'));
    expect(document.querySelectorAll('[data-stat-card]')).toHaveLength(7);
    await waitFor(() => expect(day('2024-03-05')?.textContent).toContain('100'));
    // The trade analyses go out once the first screen's replies are in, and the page reads as loading until they answer.
    await waitFor(() => expect(calls(shell, 'get_holding_days_analysis')).toHaveLength(1));
    expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(true);
    await act(async () => { answer({ buckets: [] }); await holdingDays; });
    await waitFor(() => expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(false));
    expect(document.querySelector('[data-headline]')?.textContent).toContain('¥116,000.00');
  });

  it('shows the stored figures and sends every sub-tab\'s requests while the benchmark line is still out, then draws it', async () => {
    let answer!: (v: unknown) => void;
    const benchmark = new Promise((r) => { answer = r; });
    const { shell } = setup({ ...fullReplies, get_cumulative_return_vs_benchmarks: () => benchmark, get_holding_days_analysis: { buckets: [] } });
    await waitFor(() => expect(document.querySelector('[data-headline]')?.textContent).toBe('累计净盈亏:+¥16,000.00|当前总资产:¥116,000.00'));
    await waitFor(() => expect(day('2024-03-05')?.textContent).toContain('100'));
    await waitFor(() => expect(calls(shell, 'get_holding_days_analysis')).toHaveLength(1));
    expect(calls(shell, 'get_trading_time_slot_analysis')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: '累计收益率 vs 指数' }));
    expect(screen.getByText('暂无基准收益对比数据（请检查是否已校准历史盈亏）')).toBeTruthy();
    expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(true);

    await act(async () => {
      answer({
        accountTotalReturn: '0.16',
        benchmarks: [{ code: 'sh000300', name: '沪深300', totalReturn: '0.02', alpha: '0.14' }],
        series: trend.map((t) => ({ date: t.date, accountReturn: '0', benchmarkReturns: { sh000300: '0' } })),
      });
      await benchmark;
    });
    await waitFor(() => expect(document.querySelector('[data-chart="benchmark"]')?.textContent).toContain('沪深300'));
    await waitFor(() => expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(false));
    expect(document.querySelector('[data-headline]')?.textContent).toContain('¥116,000.00');
  });

  it('drops the replies of a load once a later one has started', async () => {
    let releaseFirst!: (v: unknown) => void;
    const slow = new Promise((r) => { releaseFirst = r; });
    let n = 0;
    const { shell } = setup({ ...fullReplies, get_performance_metrics: () => (n++ === 0 ? slow : { ...metrics, totalProfit: '-20' }) });
    await waitFor(() => expect(calls(shell, 'get_platforms')).toHaveLength(1));
    await chooseAccount('券商乙');
    await waitFor(() => expect(document.querySelector('[data-headline]')?.textContent).toContain('-¥20.00'));
    await act(async () => { releaseFirst(metrics); await slow; });
    expect(document.querySelector('[data-headline]')?.textContent).toContain('-¥20.00');
    expect(calls(shell, 'get_tilt_index').at(-1)).toStrictEqual({ platformId: 2 });
    expect(analysisMemory.filter.platformId).toBe(2);
  });

  it('filters through the bar: a quick period and an account make the query, "全部时间" and the clear button undo them', async () => {
    const { shell } = setup();
    await waitFor(() => expect(calls(shell, 'get_asset_trend')).toHaveLength(1));
    choosePeriod('近 7 天');
    await chooseAccount('券商乙');
    const week = new Date();
    week.setDate(week.getDate() - 7);
    await waitFor(() => expect(calls(shell, 'get_asset_trend').at(-1)).toStrictEqual({ query: { platformId: 2, startDate: todayText(week), endDate: todayText() } }));
    expect(document.querySelector('[data-filter-chip="dateRange"]')!.textContent).toContain(`${todayText(week)} ~ ${todayText()}`);
    expect(document.querySelector('[data-filter-chip="platformId"]')!.textContent).toContain('交易账户:券商乙');
    choosePeriod('全部时间');
    fireEvent.click(within(document.querySelector('[data-filter-chip="platformId"]')!).getByTitle('清空交易账户'));
    await waitFor(() => expect(calls(shell, 'get_asset_trend').at(-1)).toStrictEqual({ query: {} }));
    expect(analysisMemory.filter).toStrictEqual({});
  });

  it('reads the account list on every show, on "刷新分析" and when an account changes, not only once', async () => {
    let accounts = [{ id: 1, name: '券商甲' }];
    const { shell, rerender } = setup({ ...fullReplies, get_platforms: () => accounts, create_platform: () => ({ id: 3 }) });
    await waitFor(() => expect(calls(shell, 'get_platforms')).toHaveLength(1));
    const options = async () => {
      fireEvent.click(within(document.querySelector('[data-filter-chip="platformId"]')!).getAllByRole('button')[0]!);
      const editor = await waitFor(() => document.querySelector('[data-filter-editor="platformId"]') as HTMLElement);
      const names = within(editor).getAllByRole('option').map((o) => o.textContent);
      fireEvent.keyDown(document, { key: 'Escape' });
      return names;
    };
    expect(await options()).toStrictEqual(['券商甲']);

    accounts = [...accounts, { id: 2, name: '新开户' }];
    fireEvent.click(screen.getByRole('button', { name: '刷新分析' }));
    await waitFor(async () => expect(await options()).toStrictEqual(['券商甲', '新开户']));

    // Hidden and shown again (another tab was in front).
    accounts = [...accounts, { id: 4, name: '第三户' }];
    rerender({ isActive: false });
    rerender({ isActive: true });
    await waitFor(async () => expect(await options()).toContain('第三户'));

    // Created elsewhere in the window while the page is shown.
    const before = calls(shell, 'get_platforms').length;
    accounts = [...accounts, { id: 3, name: '导入户' }];
    await act(async () => { await invokeCommand('create_platform', { input: { name: '导入户' } }); });
    await waitFor(() => expect(calls(shell, 'get_platforms')).toHaveLength(before + 1));
    await waitFor(async () => expect(await options()).toContain('导入户'));
  });

  it('grades nothing and shows no cards for metrics of no stored day', async () => {
    setup({ ...fullReplies, get_performance_metrics: { ...metrics, sampleDays: 0, totalProfit: '0', maxDrawdown: '0' } });
    await waitFor(() => expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(false));
    expect(document.querySelector('[data-metric-cards]')).toBeNull();
    expect(document.querySelector('[data-headline]')).toBeNull();
    expect(screen.getByText('评级:').textContent).toBe('评级: --');
  });

  it('recalculates up to today without an end date, reloads, and alerts a failure', async () => {
    let fail = false;
    const { shell } = setup({ ...fullReplies, recalculate_pnl: () => { if (fail) throw '开始日期不能晚于结束日期'; return {}; } });
    await waitFor(() => expect(calls(shell, 'get_asset_trend')).toHaveLength(1));
    fireEvent.click(await screen.findByRole('button', { name: '重新校准盈亏' }));
    await waitFor(() => expect(calls(shell, 'get_asset_trend')).toHaveLength(2));
    expect(calls(shell, 'recalculate_pnl')).toStrictEqual([{ input: { endDate: todayText(), mode: 'overwrite' } }]);

    fail = true;
    choosePeriod('今年以来');
    await waitFor(() => expect(calls(shell, 'get_asset_trend')).toHaveLength(3));
    await waitFor(() => expect(screen.getByRole('button', { name: '重新校准盈亏' }).hasAttribute('disabled')).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: '重新校准盈亏' }));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith('重算盈亏失败: 开始日期不能晚于结束日期'));
    expect(calls(shell, 'recalculate_pnl')[1]).toStrictEqual({ input: { startDate: `${new Date().getFullYear()}-01-01`, endDate: todayText(), mode: 'overwrite' } });
    expect(calls(shell, 'get_asset_trend')).toHaveLength(3);
  });

  it('opens the journal editor by Ctrl+J only while shown, and by a day click with that day\'s journal', async () => {
    const opened: JournalEditorSlotProps[] = [];
    const Editor = (p: JournalEditorSlotProps) => { if (p.isOpen) opened.push(p); return null; };
    const { rerender } = setup(fullReplies, { isActive: false, journalEditor: Editor });
    await waitFor(() => expect(day('2024-03-05')).toBeTruthy());
    fireEvent.keyDown(window, { key: 'j', ctrlKey: true });
    expect(opened).toHaveLength(0);
    rerender({ isActive: true, journalEditor: Editor });
    fireEvent.keyDown(window, { key: 'J', metaKey: true });
    expect(opened.at(-1)).toMatchObject({ initialDate: todayText(), initialJournal: null });
    fireEvent.click(day('2024-03-05'));
    expect(opened.at(-1)).toMatchObject({ initialDate: '2024-03-05', initialJournal: { id: 9 } });
    fireEvent.click(day('2024-03-06'));
    expect(opened.at(-1)).toMatchObject({ initialDate: '2024-03-06', initialJournal: null });
    expect(screen.getByRole('button', { name: '写今日复盘日记' }).hasAttribute('disabled')).toBe(false);
  });

  it('waits with the buttons of the dialogs still to come, and holds a place for the sub-tabs', async () => {
    setup();
    await screen.findByRole('button', { name: '重新校准盈亏' });
    for (const name of ['导出复盘报告', '写今日复盘日记']) {
      const b = screen.getByRole('button', { name });
      expect(b.hasAttribute('disabled')).toBe(true);
      expect(b.getAttribute('title')).toBe('该功能即将上线');
    }
    fireEvent.click(screen.getByRole('tab', { name: '日内做T诊断' }));
    expect(document.querySelector('[data-subtab-content="tStatistics"]')!.textContent).toBe('日内做T诊断正在完善中...');
    await waitFor(() => expect(document.querySelector('[data-notes-badge]')?.textContent).toBe('2'));
  });

  it('drops a sub-tab\'s content when another is chosen and keeps the page\'s choices', async () => {
    const seen: SubTabSlotProps[] = [];
    const Journal = (p: SubTabSlotProps) => { seen.push(p); return <div data-subtab-content="journal">{p.data.journals.length} 篇</div>; };
    setup(fullReplies, { subTabs: { journal: Journal } });
    await waitFor(() => expect(day('2024-03-05')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: '收益率 (%)' }));
    fireEvent.click(screen.getByRole('tab', { name: /交易日记沉淀/ }));
    expect(document.querySelector('[data-calendar-card]')).toBeNull();
    expect(screen.getByText('1 篇')).toBeTruthy();
    expect(analysisMemory.subTab).toBe('journal');
    expect(typeof seen.at(-1)!.deleteJournal).toBe('function');
    fireEvent.click(screen.getByRole('tab', { name: '资产概览与日历' }));
    expect(screen.getByRole('button', { name: '收益率 (%)' }).getAttribute('aria-pressed')).toBe('true');
    expect(analysisMemory.calendarValueType).toBe('rate');
  });

  it('deletes a journal by date after the question, reloads, and alerts a failure', async () => {
    let props!: SubTabSlotProps;
    const Journal = (p: SubTabSlotProps) => { props = p; return null; };
    analysisMemory.subTab = 'journal';
    let fail = false;
    const { shell } = setup({ ...fullReplies, delete_trade_journal: () => { if (fail) throw 'database is locked'; return null; } }, { subTabs: { journal: Journal } });
    await waitFor(() => expect(calls(shell, 'get_asset_trend')).toHaveLength(1));
    await act(() => props.deleteJournal('2024-03-05'));
    expect(shell.dialog.confirm).toHaveBeenCalledWith('确定删除 2024-03-05 的复盘日记吗？');
    expect(calls(shell, 'delete_trade_journal')).toHaveLength(0);
    shell.dialog.confirm.mockResolvedValue(true);
    await act(() => props.deleteJournal('2024-03-05'));
    expect(calls(shell, 'delete_trade_journal')).toStrictEqual([{ date: '2024-03-05' }]);
    await waitFor(() => expect(calls(shell, 'get_asset_trend')).toHaveLength(2));
    fail = true;
    await act(() => props.deleteJournal('2024-03-05'));
    expect(shell.dialog.message).toHaveBeenCalledWith('删除日记失败: database is locked');
    expect(calls(shell, 'get_asset_trend')).toHaveLength(2);
  });
});

describe('the P&L calendar', () => {
  it('opens on the latest month, shows a Saturday\'s value and "休市" on other weekend days, and totals the month', async () => {
    setup();
    await waitFor(() => expect(document.querySelector('[data-period-label]')?.textContent).toBe('2024年03月'));
    expect(day('2024-03-02').textContent).toBe('02+1.60万');
    expect(day('2024-03-02').querySelector('[title]')!.getAttribute('title')).toBe('+16,012.40 元');
    expect(day('2024-03-03').textContent).toBe('03休市');
    expect(day('2024-03-04').textContent).toBe('04--');
    expect(document.querySelector('[data-calendar-footer]')!.textContent).toBe('2024年03月月度净收益+16,112.40');
    expect(within(day('2024-03-05')).getByTitle('已撰写复盘手记')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '上一月' }));
    expect(document.querySelector('[data-period-label]')?.textContent).toBe('2024年02月');
    expect(day('2024-02-29').textContent).toBe('29-300');
  });

  it('stays on the month the user shows when a later load brings newer months', async () => {
    let n = 0;
    const later = [...trend, { date: '2024-05-06', totalAsset: '1', totalProfit: '1', dailyProfit: '1', dailyReturnRate: '0' }];
    setup({ ...fullReplies, get_asset_trend: () => (n++ === 0 ? trend : later) });
    await waitFor(() => expect(document.querySelector('[data-period-label]')?.textContent).toBe('2024年03月'));
    fireEvent.click(screen.getByRole('button', { name: '上一月' }));
    await chooseAccount('券商甲');
    await waitFor(() => expect(n).toBe(2));
    await waitFor(() => expect(document.querySelector('[data-analysis-page]')!.hasAttribute('data-loading')).toBe(false));
    expect(document.querySelector('[data-period-label]')?.textContent).toBe('2024年02月');
  });

  it('shows the hover card of a day with its accounts and journal, and hides it on leave', async () => {
    setup();
    await waitFor(() => expect(day('2024-03-05')).toBeTruthy());
    fireEvent.mouseEnter(day('2024-03-02'));
    const card = () => document.querySelector('[data-hover-card]');
    expect(card()!.textContent).toBe('2024-03-02+16,012.40账户贡献明细:券商甲+¥16,000.00券商乙+¥12.40点击唤起当日复盘手记');
    fireEvent.mouseLeave(day('2024-03-02'));
    expect(card()).toBeNull();
    fireEvent.mouseEnter(day('2024-03-05'));
    expect(card()!.textContent).toContain('“耐心持有”点击唤起');
    fireEvent.mouseEnter(day('2024-03-04'));
    expect(card()).toBeNull();
  });

  it('switches the account for amounts only, and a month click shows that month in the daily grid', async () => {
    setup();
    await waitFor(() => expect(day('2024-03-05')).toBeTruthy());
    const select = screen.getByRole('combobox', { name: '日历账户' });
    expect(select.getAttribute('title')).toBe('局部切换日历账户，仅刷新日历视图');
    fireEvent.change(select, { target: { value: '1' } });
    expect(day('2024-03-02').textContent).toBe('02+1.60万');
    expect(day('2024-03-05').textContent).toBe('050');
    fireEvent.click(screen.getByRole('button', { name: '收益率 (%)' }));
    expect(day('2024-03-05').textContent).toBe('05+0.10%');
    fireEvent.click(screen.getByRole('button', { name: '金额 (元)' }));

    fireEvent.click(screen.getByRole('button', { name: '月视图' }));
    expect(document.querySelector('[data-period-label]')?.textContent).toBe('2024年');
    expect(document.querySelector('[data-month="3"]')!.textContent).toBe('3月+1.60万');
    fireEvent.click(screen.getByRole('button', { name: '下一年' }));
    fireEvent.click(document.querySelector('[data-month="7"]')!);
    expect(document.querySelector('[data-period-label]')?.textContent).toBe('2025年07月');
    expect(screen.getByRole('button', { name: '日视图' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('picks a year and a month in the period picker, and closes on a press outside the header', async () => {
    setup();
    await waitFor(() => expect(document.querySelector('[data-period-label]')?.textContent).toBe('2024年03月'));
    const label = () => document.querySelector('[data-period-label]') as HTMLElement;
    fireEvent.click(label());
    expect(screen.getByText('年份')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^\d{4}年$/ }).map((b) => b.textContent)).toStrictEqual(
      Array.from({ length: 15 }, (_, i) => `${2017 + i}年`),
    );
    fireEvent.click(screen.getByRole('button', { name: '2022年' }));
    expect(label().textContent).toBe('2022年03月');
    fireEvent.click(screen.getByRole('button', { name: '11月' }));
    expect(label().textContent).toBe('2022年11月');
    expect(screen.queryByText('年份')).toBeNull();
    fireEvent.click(label());
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText('年份')).toBeNull();
  });

  it('applies a month jump made before the cells arrived instead of moving to the latest month', async () => {
    let release!: (v: unknown) => void;
    const late = new Promise((r) => { release = r; });
    analysisMemory.calendarGranularity = 'monthly';
    setup({ ...fullReplies, get_asset_trend: () => late });
    await waitFor(() => expect(document.querySelector('[data-month="1"]')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: '上一年' }));
    const year = new Date().getFullYear() - 1;
    fireEvent.click(document.querySelector('[data-month="2"]')!);
    await act(async () => { release(trend); await late; });
    await waitFor(() => expect(day(`${year}-02-01`)).toBeTruthy());
    expect(document.querySelector('[data-period-label]')?.textContent).toBe(`${year}年02月`);
  });
});
