import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';
import { PRICE_ALERT_EVENT, type FiredAlert, type PriceAlert } from '../app/shellRules';
import { PriceAlertDialog } from './PriceAlertDialog';

const stored0: PriceAlert = {
  id: 'alert_1_aaaaa', securityId: 1, code: '600000', name: '浦发银行', alertType: 'STOP_LOSS', targetPrice: '9.50', enabled: true,
  triggered: false, lastTriggeredAt: null,
};
const holdings = [
  { securityId: 1, code: '600000', name: '浦发银行', currentPrice: '10.12' },
  { securityId: 2, code: '000001', name: '平安银行', currentPrice: '11.30' },
];

/** A shell whose alert list lives in memory, with the saves it received. */
function alertShell(initial: PriceAlert[]) {
  const shell = installFakeShell();
  const state = { stored: initial, saves: [] as PriceAlert[][], failSaves: false };
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'get_price_alerts') return state.stored;
    if (cmd === 'save_price_alerts') {
      if (state.failSaves) throw { code: 'IO', message: '写入失败', detail: null };
      state.stored = args.alerts as PriceAlert[];
      state.saves.push(state.stored);
    }
    return null;
  });
  return state;
}

const message = () => document.querySelector('[data-alert-message]')!.textContent;
const listIds = () => [...document.querySelectorAll('[data-alert-id]')].map((e) => e.getAttribute('data-alert-id'));
const priceField = () => screen.getByLabelText('警戒价格 (元)') as HTMLInputElement;
const addButton = () => screen.getByRole('button', { name: '添加' }) as HTMLButtonElement;

describe('the price-alert dialog', () => {
  it('keeps a firing that happened after opening when an alert is added, and lists the new one first', async () => {
    const state = alertShell([stored0]);
    render(<PriceAlertDialog isOpen onClose={() => {}} holdings={holdings} initialSecurity={{ ...holdings[1]!, currentPrice: '11.300' }} />);
    await waitFor(() => expect(listIds()).toEqual(['alert_1_aaaaa']));
    expect((screen.getByLabelText('目标股票标的') as HTMLSelectElement).value).toBe('2');
    expect(priceField().value).toBe('11.300');

    // The shell's check fires the stored alert while the dialog is open.
    state.stored = [{ ...stored0, triggered: true, lastTriggeredAt: '2026-12-16T01:00:00.000Z' }];
    fireEvent.change(screen.getByLabelText('预警触发类型'), { target: { value: 'TAKE_PROFIT' } });
    fireEvent.change(priceField(), { target: { value: '12.5' } });
    fireEvent.click(addButton());
    expect(addButton().disabled).toBe(true);
    await waitFor(() => expect(message()).toBe('已为 平安银行 成功创建止盈预警！'));
    expect(state.saves).toHaveLength(1);
    expect(state.saves[0]!.map((a) => [a.code, a.targetPrice, a.triggered])).toEqual([['000001', '12.50', false], ['600000', '9.50', true]]);
    expect(listIds()).toEqual([state.saves[0]![0]!.id, 'alert_1_aaaaa']);
    expect(screen.getByText('已触发警报')).toBeTruthy();
    expect(screen.getByText('当前活跃价格警戒列表 (2)')).toBeTruthy();
  });

  it.each(['', '0', '-1'])('refuses the level %j on its message line without saving', async (text) => {
    const state = alertShell([]);
    render(<PriceAlertDialog isOpen onClose={() => {}} holdings={holdings} />);
    await screen.findByText('暂无设置价格预警，请在上表单中为持仓标的设定止损/止盈防线');
    fireEvent.change(priceField(), { target: { value: text } });
    fireEvent.click(addButton());
    expect(message()).toBe('请输入有效的目标警戒价格');
    expect(state.saves).toHaveLength(0);
  });

  it('without holdings refuses to add, and tests with the demonstration security', async () => {
    alertShell([]);
    const fired: FiredAlert[] = [];
    const onFired = (e: Event) => fired.push((e as CustomEvent<FiredAlert>).detail);
    window.addEventListener(PRICE_ALERT_EVENT, onFired);
    render(<PriceAlertDialog isOpen onClose={() => {}} holdings={[]} />);
    fireEvent.change(priceField(), { target: { value: '5' } });
    fireEvent.click(addButton());
    expect(message()).toBe('未选定有效标的');
    fireEvent.change(priceField(), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '测试完整提醒' }));
    window.removeEventListener(PRICE_ALERT_EVENT, onFired);
    expect(fired).toMatchObject([{ securityName: '演示标的', securityCode: '000001', targetPrice: '18.88', alertType: 'STOP_LOSS' }]);
  });

  it('applies the row actions to the stored list, and a failed save says so and shows what is stored', async () => {
    const state = alertShell([{ ...stored0, triggered: true, lastTriggeredAt: '2026-12-16T01:00:00.000Z' }, { ...stored0, id: 'alert_2_bbbbb' }]);
    render(<PriceAlertDialog isOpen onClose={() => {}} holdings={holdings} />);
    await waitFor(() => expect(listIds()).toHaveLength(2));
    const row = (id: string) => within(document.querySelector(`[data-alert-id="${id}"]`) as HTMLElement);

    fireEvent.click(row('alert_1_aaaaa').getByRole('button', { name: '重置' }));
    await waitFor(() => expect(state.saves).toHaveLength(1));
    expect(state.stored[0]).toMatchObject({ triggered: false, lastTriggeredAt: null });
    await waitFor(() => expect(screen.queryByText('已触发警报')).toBeNull());

    fireEvent.click(row('alert_2_bbbbb').getByRole('switch'));
    await waitFor(() => expect(state.stored[1]!.enabled).toBe(false));
    await waitFor(() => expect(row('alert_2_bbbbb').getByRole('switch').textContent).toBe('已暂停'));

    state.failSaves = true;
    fireEvent.click(row('alert_1_aaaaa').getByLabelText('删除此预警'));
    await waitFor(() => expect(message()).toBe('保存预警失败'));
    expect(listIds()).toEqual(['alert_1_aaaaa', 'alert_2_bbbbb']);

    fireEvent.change(priceField(), { target: { value: '8' } });
    fireEvent.click(addButton());
    await waitFor(() => expect(addButton().disabled).toBe(false));
    expect(message()).toBe('保存预警失败');
    expect(listIds()).toEqual(['alert_1_aaaaa', 'alert_2_bbbbb']);
  });

  it('stores the chosen sound and reloads it at the next opening', async () => {
    alertShell([]);
    const { rerender } = render(<PriceAlertDialog isOpen onClose={() => {}} holdings={holdings} />);
    fireEvent.change(screen.getByLabelText('提示音效：'), { target: { value: 'chime' } });
    expect(window.localStorage.getItem('securities_price_alert_sound_preset')).toBe('chime');
    rerender(<PriceAlertDialog isOpen={false} onClose={() => {}} holdings={holdings} />);
    window.localStorage.setItem('securities_price_alert_sound_preset', 'digital');
    rerender(<PriceAlertDialog isOpen onClose={() => {}} holdings={holdings} />);
    await act(async () => {});
    expect((screen.getByLabelText('提示音效：') as HTMLSelectElement).value).toBe('digital');
  });

  it('clears the success text after three seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      alertShell([]);
      render(<PriceAlertDialog isOpen onClose={() => {}} holdings={holdings} />);
      fireEvent.click(addButton());
      await waitFor(() => expect(message()).toBe('已为 浦发银行 成功创建止损预警！'));
      await act(async () => { vi.advanceTimersByTime(3100); });
      expect(message()).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });
});
