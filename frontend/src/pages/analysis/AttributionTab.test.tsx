import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import type { SubTabSlotProps } from './AnalysisPage';
import { EMPTY_ANALYSIS_DATA, type AnalysisData } from './analysisRules';
import { AttributionTab } from './AttributionTab';
import { PrivacyProvider } from '../../components/privacy';

vi.mock('./AnalysisChart', () => ({
  AnalysisChart: ({ name }: { name: string }) => <div data-chart={name} />,
}));

const tagMatrix = {
  items: [
    { tagId: 1, tagName: '趋势低吸', category: 'STRATEGY', color: '#3b82f6', totalTrades: 2, winTrades: 2, lossTrades: 0, winRate: '1', profitFactor: '9', expectancy: '300', totalPnl: '600' },
    { tagId: 2, tagName: '放量突破', category: 'BUY_LOGIC', color: '#f59e0b', totalTrades: 2, winTrades: 1, lossTrades: 1, winRate: '0.5', profitFactor: '1.2', expectancy: '40', totalPnl: '80' },
  ],
  summary: { totalTaggedTrades: 4, disciplinedWinRate: null, bestStrategy: '趋势低吸', worstStrategy: null, biggestLossTag: null },
};

function show(data: Partial<AnalysisData>, loading = false) {
  const props: SubTabSlotProps = { data: { ...EMPTY_ANALYSIS_DATA, ...data }, query: {}, loading, openJournalEditor: vi.fn(), deleteJournal: vi.fn() };
  return render(<PrivacyProvider><AttributionTab {...props} /></PrivacyProvider>);
}

describe('AttributionTab', () => {
  it('shows every block\'s empty text without replies, and no outcome cards', () => {
    show({});
    expect(document.querySelector('[data-stat-card]')).toBeNull();
    for (const text of ['暂无行业归因数据', '暂无账户归因数据', '暂无星期统计', '暂无连亏画像', '暂无已清仓周期的持仓天数数据，需有完整买入与清仓记录']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(screen.getByText(/暂无标签量化样本数据/)).toBeTruthy();
    // No tilt reply judges nothing: no calm verdict on data that never came.
    expect(screen.getByText('暂无交易记录，暂不评估交易情绪')).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/心理平稳|状态极佳/);
  });

  it('keeps the tiles and empties chart and ranking under a category without tags', () => {
    show({ tagMatrix, lossStreak: { longestLossStreak: 3, currentLossStreak: 0 } });
    const card = document.querySelector('[data-card="tagMatrix"]') as HTMLElement;
    expect(card.querySelectorAll('[data-tag-row]')).toHaveLength(2);
    fireEvent.change(within(card).getByRole('combobox', { name: '标签分类' }), { target: { value: 'PSYCHOLOGY' } });
    expect(card.querySelectorAll('[data-tag-row]')).toHaveLength(0);
    expect(card.querySelector('[data-chart="tagMatrix"]')).toBeNull();
    expect(within(card).getByText(/暂无标签量化样本数据/)).toBeTruthy();
    expect(card.querySelector('[data-tile="纪律执行胜率"]')!.textContent).toBe('纪律执行胜率--');
    expect(document.querySelector('[data-tile="当前连亏状态"]')!.textContent).toBe('当前连亏状态正常');
    fireEvent.change(within(card).getByRole('combobox', { name: '标签分类' }), { target: { value: 'ALL' } });
  });

  it('masks every amount in privacy mode and keeps rates and counts', () => {
    show({
      tagMatrix,
      outcome: { winRate: '0.5', winCycles: 1, lossCycles: 1, totalCycles: 2, profitLossRatio: '2', averageProfit: '300', maxProfit: '300', maxLoss: '-150' },
      weekday: { closeWeekdays: [{ weekdayIndex: 1, weekdayLabel: '周一', tradeCount: 2, netProfit: '150' }] },
    });
    fireEvent.keyDown(window, { key: 'h', ctrlKey: true });
    const cards = [...document.querySelectorAll('[data-stat-card]')].map((c) => c.textContent);
    expect(cards).toStrictEqual(['交易胜率50.0%盈利 1 笔 / 亏损 1 笔', '盈亏比 (Profit/Loss Ratio)2平均盈利: ****', '最大单笔盈利****', '最大单笔亏损****']);
    const row = document.querySelector('[data-tag-row="1"]')!.textContent!;
    expect(row).toContain('100%');
    expect(row).not.toMatch(/¥/);
    expect(document.querySelector('[data-weekday="周一"]')!.textContent).toBe('周一2 笔****');
  });

  it('shows spinners for the tilt and time-slot panels while the page loads', () => {
    show({ tilt: { score: 80, level: 'TILT' } }, true);
    expect(document.querySelectorAll('[data-loading]')).toHaveLength(2);
  });
});
