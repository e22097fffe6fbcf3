import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';
import { MarketIndexTicker } from './MarketIndexTicker';
import { changeDirection, changeText, indexHighlights, localTimeText, percentText, type MarketIndex } from './marketIndexRules';

const idx = (code: string, name: string, market: string, change = '1.5', changePercent = '0.45', current = '3321.456'): MarketIndex =>
  ({ code, name, market, current, change, changePercent, updatedAt: '2026-12-16 09:40:00' });
const NINE = [
  idx('000001', '上证指数', 'CN'), idx('399001', '深证成指', 'CN', '-20.1', '-0.19', '10456.7'), idx('399006', '创业板指', 'CN'),
  idx('000688', '科创50', 'CN'), idx('HSI', '恒生指数', 'HK', '0', '0', '19876.5'), idx('HSTECH', '恒生科技', 'HK'),
  idx('IXIC', '纳斯达克', 'US', '-88.2', '-0.51', '17234.1'), idx('INX', '标普500', 'US'), idx('DJI', '道琼斯', 'US'),
];

describe('the market-index rules', () => {
  it('picks Shanghai, Hang Seng and Nasdaq, leaving out one that is missing', () => {
    expect(indexHighlights(NINE).map((i) => i.code)).toEqual(['000001', 'HSI', 'IXIC']);
    expect(indexHighlights(NINE.filter((i) => i.market !== 'HK')).map((i) => i.code)).toEqual(['000001', 'IXIC']);
    expect(indexHighlights([idx('sh000001x', '其他', 'CN'), idx('X', '上证50', 'CN')]).map((i) => i.code)).toEqual(['sh000001x']);
  });

  it.each([
    [NINE[0]!, 'rise', '+0.45%', '+1.50'],
    [NINE[1]!, 'fall', '-0.19%', '-20.10'],
    [NINE[4]!, 'flat', '0.00%', '0.00'],
    // The sign follows the points of change, not the percent.
    [idx('X', 'x', 'US', '0', '0.004'), 'flat', '0.00%', '0.00'],
  ] as const)('%#: %s, %s, %s', (i, dir, pct, chg) => {
    expect([changeDirection(i), percentText(i), changeText(i)]).toEqual([dir, pct, chg]);
  });

  it('writes the time of day with two digits each', () => {
    expect(localTimeText(new Date(2026, 11, 16, 9, 5, 7))).toBe('09:05:07');
  });
});

describe('the market-index strip', () => {
  it('starts collapsed, remembers expanding, draws nothing without indices and keeps the list when a refresh fails', async () => {
    const shell = installFakeShell();
    shell.invoke.mockResolvedValueOnce([]);
    const first = render(<MarketIndexTicker />);
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('get_market_indices', {}));
    expect(first.container.innerHTML).toBe('');
    first.unmount();

    shell.invoke.mockResolvedValueOnce(NINE);
    const { unmount } = render(<MarketIndexTicker />);
    await screen.findByText('全球主要指数');
    expect(document.querySelector('[data-market-ticker]')!.getAttribute('data-market-ticker')).toBe('collapsed');
    expect([...document.querySelectorAll('[data-highlight]')].map((e) => e.textContent)).toEqual(['上证指数3321.46+0.45%', '恒生指数19876.500.00%', '纳斯达克17234.10-0.51%']);
    expect(screen.getByText(/^更新于 \d\d:\d\d:\d\d$/)).toBeTruthy();

    fireEvent.click(screen.getByTitle('点击展开全量大盘指数'));
    expect(window.localStorage.getItem('sec_market_index_ticker_collapsed')).toBe('false');
    expect(document.querySelectorAll('[data-index-card]')).toHaveLength(9);
    const hsi = document.querySelector('[data-index-card="HSI"]')!;
    expect(hsi.textContent).toBe('港股恒生指数0.00%19,876.500.00');
    expect(hsi.querySelector('[aria-label]')).toBeNull();
    expect(document.querySelector('[data-index-card="399001"] [aria-label="下跌"]')).toBeTruthy();
    unmount();

    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.invoke.mockResolvedValueOnce(NINE).mockRejectedValueOnce('行情服务不可用');
    render(<MarketIndexTicker />);
    await waitFor(() => expect(document.querySelectorAll('[data-index-card]')).toHaveLength(9));
    fireEvent.click(screen.getByLabelText('刷新最新指数'));
    await waitFor(() => expect(logged).toHaveBeenCalledWith('获取大盘指数失败:', expect.anything()));
    logged.mockRestore();
    expect(document.querySelectorAll('[data-index-card]')).toHaveLength(9);
  });
});
