import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Modal } from './Modal';
import { TransactionEntryForm } from './TransactionEntryForm';
import type { EntryPlatform, EntrySecurity } from './transactionEntryRules';
import { PrivacyProvider } from './privacy';
import { installFakeShell } from '../test/fakeShell';

const platforms: EntryPlatform[] = [
  { id: 1, name: '券商A', balance: '500', commissionRateStock: '0.0003', minFee: '5', taxRate: '0.0005', transferFeeRateSh: '0.00001' },
  { id: 2, name: '券商B', balance: '0', commissionRateStock: '0.0003', minFee: '5', taxRate: '0.0005' },
];
const securities: EntrySecurity[] = [
  { id: 11, code: '600000', name: '浦发银行', pinyinAbbr: 'pfyh', market: 'SH', secType: 'STOCK' },
  { id: 12, code: '600036', name: '招商银行', pinyinAbbr: 'zsyh', market: 'SH', secType: 'STOCK' },
];

function renderInModal(props: Partial<Parameters<typeof TransactionEntryForm>[0]> = {}) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) =>
    cmd === 'get_holdings' ? [{ platformId: 1, securityId: 11, quantity: 300 }] : null,
  );
  const onClose = vi.fn();
  const onSubmit = vi.fn();
  render(
    <PrivacyProvider>
      <Modal isOpen onClose={onClose} title="快捷买入">
        <TransactionEntryForm platforms={platforms} securities={securities} onSubmit={onSubmit} onCancel={onClose} {...props} />
      </Modal>
    </PrivacyProvider>,
  );
  return { onClose, onSubmit };
}

const field = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const submit = () => fireEvent.click(screen.getByRole('button', { name: '确认添加' }));

describe('TransactionEntryForm', () => {
  it('shows its own checks on the message line instead of a native required bubble', () => {
    const { onSubmit } = renderInModal();
    expect(document.querySelector('[required]')).toBeNull();
    submit();
    expect(screen.getByRole('status').textContent).toBe('请选择交易平台');
    fireEvent.change(field(/交易平台/), { target: { value: '1' } });
    fireEvent.change(field(/证券搜索/), { target: { value: '600' } });
    expect(screen.getByRole('status').textContent).toBe('存在多个证券匹配该关键词，请输入更完整的代码/名称/拼音进行区分');
    submit();
    expect(screen.getByRole('status').textContent).toBe('匹配到多只证券，请输入更完整的代码/名称/拼音后再提交');
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('keeps the suggestion list open when the field is left and entered again before its delayed close', () => {
    vi.useFakeTimers();
    try {
      renderInModal();
      const input = field(/证券搜索/);
      fireEvent.blur(input);
      fireEvent.focus(input);
      fireEvent.change(input, { target: { value: 'yh' } });
      act(() => { vi.advanceTimersByTime(500); });
      expect(within(screen.getByRole('listbox')).getAllByRole('option')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('closes only the suggestion list on Escape, then the dialog; arrows and Enter pick', () => {
    const { onClose } = renderInModal();
    const input = field(/证券搜索/);
    fireEvent.change(input, { target: { value: 'yh' } });
    expect(within(screen.getByRole('listbox')).getAllByRole('option')).toHaveLength(2);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.change(input, { target: { value: 'y' } });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(input.value).toBe('600036 招商银行');
  });

  it('keeps a typed price when the reference price arrives later', async () => {
    let answer: (v: string) => void = () => {};
    const onResolveReferencePrice = vi.fn(() => new Promise<string>((r) => (answer = r)));
    renderInModal({ onResolveReferencePrice });
    fireEvent.change(field(/证券搜索/), { target: { value: '600000' } });
    expect(onResolveReferencePrice).toHaveBeenCalledWith(11);
    fireEvent.change(field(/成交价格/), { target: { value: '9.5' } });
    await act(async () => answer('10.20'));
    expect(field(/成交价格/).value).toBe('9.5');
  });

  it('warns a buy beyond the balance and still submits', async () => {
    const { onSubmit } = renderInModal();
    fireEvent.change(field(/交易平台/), { target: { value: '1' } });
    fireEvent.change(field(/证券搜索/), { target: { value: '600000' } });
    fireEvent.change(field(/成交价格/), { target: { value: '10' } });
    expect(field(/手续费/).value).toBe('5.00');
    expect(field(/净额变动/).value).toBe('-1005.01');
    expect(screen.getByRole('alert').textContent).toContain('（差额 ¥505.01）。 记录创建后平台余额将为负数（-¥505.01）');
    submit();
    expect(onSubmit).toHaveBeenCalledWith({ platformId: 1, securityId: 11, txnDate: expect.any(String), txnType: 'BUY', price: '10.0000', quantity: 100 });
  });

  it('proposes the held quantity for a cash dividend, refuses 0 and books the exact per-share price', async () => {
    const { onSubmit } = renderInModal({ initialValues: { platformId: 1, securityId: 11, securityKeyword: '600000 浦发银行' } });
    fireEvent.change(field(/交易类型/), { target: { value: 'DIVIDEND' } });
    await waitFor(() => expect(field(/成交数量/).value).toBe('300'));
    submit();
    expect(screen.getByRole('status').textContent).toBe('现金分红金额必须大于 0');
    fireEvent.change(field(/成交金额/), { target: { value: '100.00' } });
    expect(field(/成交价格/).value).toBe('0.3333');
    submit();
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ txnType: 'DIVIDEND', price: '0.33333', quantity: 300 }));
  });

  it('a quick buy\'s row price gives way to the next security\'s reference price, a typed one does not', async () => {
    const onResolveReferencePrice = vi.fn(async (id: number) => (id === 12 ? '35.10' : '10.11'));
    renderInModal({ onResolveReferencePrice, initialValues: { platformId: 1, securityId: 11, securityKeyword: '600000 浦发银行', price: '10.80' } });
    await waitFor(() => expect(onResolveReferencePrice).toHaveBeenCalledWith(11));
    // The row's own security's reference price leaves the row price as it is.
    await act(async () => {});
    expect(field(/成交价格/).value).toBe('10.80');
    const search = document.getElementById('txn-security') as HTMLInputElement;
    fireEvent.change(search, { target: { value: '600036' } });
    await waitFor(() => expect(field(/成交价格/).value).toBe('35.10'));
    fireEvent.change(field(/成交价格/), { target: { value: '36' } });
    fireEvent.change(search, { target: { value: '600000' } });
    await act(async () => {});
    expect(field(/成交价格/).value).toBe('36');
  });

  it('refuses a sale above the held quantity before sending it', async () => {
    const { onSubmit } = renderInModal({ initialValues: { platformId: 1, securityId: 11, securityKeyword: '600000 浦发银行', txnType: 'SELL', price: '10', quantity: 301 } });
    await act(async () => {});
    submit();
    expect(screen.getByRole('status').textContent).toBe('卖出数量超出当前持仓');
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(field(/成交数量/), { target: { value: '300' } });
    submit();
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ txnType: 'SELL', quantity: 300 }));
  });

  it('an edit opens with what is stored: a cash dividend\'s amount, a sale that closed its position', async () => {
    // 550 shares of 600036 paid 110.00; the holdings list no longer has the sold 600000 at all.
    const dividend = renderInModal({
      submitLabel: '确认添加',
      initialValues: { platformId: 1, securityId: 12, securityKeyword: '600036 招商银行', txnType: 'DIVIDEND', price: '0.2', quantity: 550, amount: '110.00' },
      storedTrade: { platformId: 1, securityId: 12, txnType: 'DIVIDEND', quantity: 550 },
    });
    await act(async () => {});
    expect(field(/成交金额/).value).toBe('110.00');
    expect(field(/成交数量/).value).toBe('550');
    fireEvent.change(field(/备注/), { target: { value: '到账' } });
    submit();
    expect(dividend.onSubmit).toHaveBeenCalledWith(expect.objectContaining({ txnType: 'DIVIDEND', price: '0.2000', quantity: 550, note: '到账' }));
  });

  it('counts an edited sale back into the holding it is checked against', async () => {
    const { onSubmit } = renderInModal({
      initialValues: { platformId: 1, securityId: 12, securityKeyword: '600036 招商银行', txnType: 'SELL', price: '35', quantity: 100 },
      storedTrade: { platformId: 1, securityId: 12, txnType: 'SELL', quantity: 100 },
    });
    await act(async () => {});
    fireEvent.change(field(/成交数量/), { target: { value: '101' } });
    submit();
    expect(screen.getByRole('status').textContent).toBe('卖出数量超出当前持仓');
    fireEvent.change(field(/成交数量/), { target: { value: '100' } });
    submit();
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ txnType: 'SELL', quantity: 100 }));
  });

  it('takes the only account, and hides its balance in privacy mode', async () => {
    localStorage.setItem('vorlane_privacy_mode', 'true');
    try {
      const { onSubmit } = renderInModal({ platforms: platforms.slice(0, 1), initialValues: { securityKeyword: '600000', price: '10', quantity: 1000 } });
      await act(async () => {});
      expect((document.getElementById('txn-platform') as HTMLSelectElement).value).toBe('1');
      const label = document.querySelector('label[for="txn-platform"]')!.textContent!;
      expect(label).toContain('可用: ****');
      expect(screen.getByRole('alert').textContent).not.toMatch(/¥\d/);
      submit();
      expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ platformId: 1, securityId: 11 }));
    } finally {
      localStorage.removeItem('vorlane_privacy_mode');
    }
  });

  it('refuses rather than guesses: no account, an empty price, a day that does not exist', async () => {
    const first = renderInModal({ platforms: [] });
    expect(document.querySelector('[data-no-account]')!.textContent).toBe('还没有券商账户：请先在「账户资金 → 添加券商」中创建一个账户');
    submit();
    expect(screen.getByRole('status').textContent).toBe('还没有券商账户：请先在「账户资金 → 添加券商」中创建一个账户');
    expect(first.onSubmit).not.toHaveBeenCalled();
  });

  it('keeps an empty price and a mistyped date as they stand and refuses the save with them', async () => {
    const { onSubmit } = renderInModal({ initialValues: { platformId: 1, securityId: 11, securityKeyword: '600000 浦发银行', txnType: 'BUY' } });
    submit();
    expect(screen.getByRole('status').textContent).toBe('请填写成交价格');
    fireEvent.change(field(/成交价格/), { target: { value: '45.81' } });
    fireEvent.change(field(/交易日期/), { target: { value: '2026-02-30' } });
    fireEvent.blur(field(/交易日期/));
    expect(field(/交易日期/).value).toBe('2026-02-30');
    // Marked as the field's own border shows it: the form's border colour gives way.
    expect(field(/交易日期/).className).toContain('border-red-500');
    expect(field(/交易日期/).className).not.toContain('border-border');
    submit();
    expect(screen.getByRole('status').textContent).toBe('交易日期“2026-02-30”不是有效的日期，请按 YYYY-MM-DD 填写');
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(field(/交易日期/), { target: { value: '2026-02-27' } });
    submit();
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ txnDate: '2026-02-27', price: '45.8100' }));
  });

  it('shows an edited sale\'s stored charges, the withheld dividend tax among them, until a figure they depend on changes', () => {
    renderInModal({
      submitLabel: '确认保存',
      initialValues: {
        platformId: 1, securityId: 11, securityKeyword: '600000 浦发银行', txnType: 'SELL', price: '18.00', quantity: 1000, txnDate: '2026-03-02',
        storedFigures: { fees: '5.00', tradeTax: '9.00', transfer: '0.18', withheld: '22.00', net: '17963.82' },
      },
    });
    const shown = () => [field(/手续费/).value, field(/印花税/).value, field(/过户费/).value, screen.queryByLabelText(/红利代扣税/) && field(/红利代扣税/).value, field(/净额变动/).value];
    expect(shown()).toEqual(['5.00', '9.00', '0.18', '22.00', '17963.82']);
    fireEvent.change(field(/成交价格/), { target: { value: '18.50' } });
    // An estimate at the account's rates from here on: 18,500 less 5.55, 9.25 and 0.19.
    expect(shown()).toEqual(['5.55', '9.25', '0.19', null, '18485.01']);
  });
});
