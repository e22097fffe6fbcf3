import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { PrivacyProvider } from '../../components/privacy';
import { installFakeShell } from '../../test/fakeShell';
import { TransactionsPage } from './TransactionsPage';
import type { Transaction } from './transactionRules';

vi.mock('../../auth/AuthProvider', () => ({ useAuth: () => ({ user: { id: 'u1' } }) }));

function txn(over: Partial<Transaction>): Transaction {
  return {
    id: 1, platformId: 1, securityId: 11, txnDate: '2024-03-08T09:35:00', txnType: 'BUY', price: '12.50', quantity: 200, amount: '2505.00',
    feeTotal: '5.00', feeCommission: '5.00', feeTax: '0', tradeTax: '0', dividendWithholdingTax: '0', feeTransfer: '0', feeOther: '0', note: null, ...over,
  };
}

const buy = txn({});
const sale = txn({ id: 2, txnType: 'SELL', txnDate: '2024-03-08T14:00:00', price: '12.80', quantity: 100, amount: '1273.36', feeTotal: '6.64', feeTax: '1.64', tradeTax: '1.64', note: '日内' });

function setup() {
  const shell = installFakeShell();
  let finishWhole: (rows: Transaction[]) => void = () => {};
  const whole = new Promise<Transaction[]>((resolve) => { finishWhole = resolve; });
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    switch (cmd) {
      case 'get_platforms': return [{ id: 1, name: '券商乙', balance: '10000' }];
      case 'get_securities': return [{ id: 11, code: '000001', name: '平安银行', market: 'SZ', secType: 'STOCK' }, { id: 12, code: '600000', name: '浦发银行', market: 'SH', secType: 'STOCK' }];
      case 'get_transactions': return args.query ? [sale] : whole;
      case 'get_tags': return [];
      case 'get_transaction_tags': return [];
      case 'get_holdings': return [];
      case 'get_trade_reference_price': return '12.80';
      case 'parse_clipboard_text': return { totalRows: 0, validCount: 0, invalidCount: 0, duplicateCount: 0, rows: [] };
      default: return null;
    }
  });
  const page = (isActive: boolean) => (
    <PrivacyProvider>
      <TransactionsPage isActive={isActive} jumpPayload={null} onJumpConsumed={() => {}} />
    </PrivacyProvider>
  );
  const { rerender } = render(page(true));
  return { shell, finishWhole, show: (isActive: boolean) => rerender(page(isActive)) };
}

const bodyRows = () => [...document.querySelectorAll('tbody tr[data-transaction-id]')].map((tr) => (tr as HTMLElement).dataset.transactionId);

describe('TransactionsPage', () => {
  it('paints the newest rows first and counts once the whole ledger is in', async () => {
    const { shell, finishWhole } = setup();
    await waitFor(() => expect(bodyRows()).toEqual(['2']));
    expect(shell.invoke).toHaveBeenCalledWith('get_transactions', { query: { limit: 200 } });
    expect(screen.getByText('正在加载全部记录...')).toBeTruthy();
    expect((screen.getByText('导出记录').closest('button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finishWhole([sale, buy]));
    await waitFor(() => expect(bodyRows()).toEqual(['2', '1']));
    expect(screen.getByText('匹配到 2 / 2 条')).toBeTruthy();
    expect(shell.invoke).toHaveBeenCalledWith('get_transaction_tags', { transactionIds: [2, 1] });
  });

  it('lets the rows go while hidden and, shown again, reads the newest rows first, then the whole ledger', async () => {
    const { shell, finishWhole, show } = setup();
    await act(async () => finishWhole([sale, buy]));
    await waitFor(() => expect(bodyRows()).toEqual(['2', '1']));
    const firstRowReads = () => shell.invoke.mock.calls.filter(([c, a]) => c === 'get_transactions' && a?.query).length;
    show(false);
    await waitFor(() => expect(bodyRows()).toEqual([]));
    show(true);
    await waitFor(() => expect(bodyRows()).toEqual(['2', '1']));
    expect(firstRowReads()).toBe(2);
    expect(screen.getByText('匹配到 2 / 2 条')).toBeTruthy();
  });

  it('refills the same rows in place when the search picks a security, each showing its own trade', async () => {
    const { finishWhole } = setup();
    const other = txn({ id: 3, securityId: 12, txnDate: '2024-03-09T10:00:00' });
    await act(async () => finishWhole([other, sale, buy]));
    await waitFor(() => expect(bodyRows()).toEqual(['3', '2', '1']));
    const firstRow = document.querySelector('tbody tr[data-transaction-id]');
    fireEvent.click(document.querySelector('tr[data-transaction-id="3"] button[aria-label="交易操作"]')!);
    expect(screen.getByRole('menu')).toBeTruthy();
    const search = screen.getByLabelText('标的证券');
    fireEvent.change(search, { target: { value: '000001' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    await waitFor(() => expect(bodyRows()).toEqual(['2', '1']));
    expect(screen.getByText('匹配到 2 / 3 条')).toBeTruthy();
    expect(document.querySelector('tbody tr[data-transaction-id]')).toBe(firstRow);
    expect(firstRow!.textContent).toContain('卖出');
    // The open menu was trade 3's: the trade now in its place shows none.
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('saves an edit at the stored time of day', async () => {
    const { shell, finishWhole } = setup();
    await act(async () => finishWhole([sale, buy]));
    await waitFor(() => expect(bodyRows()).toEqual(['2', '1']));
    fireEvent.click(document.querySelector('tr[data-transaction-id="2"] button[aria-label="交易操作"]')!);
    expect(screen.getByRole('menu').textContent).toBe('设置标签买入卖出编辑本条删除本条');
    fireEvent.click(screen.getByRole('menuitem', { name: '编辑本条' }));
    fireEvent.change(document.getElementById('txn-note')!, { target: { value: '日内做T' } });
    fireEvent.click(screen.getByText('确认保存'));
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('update_transaction', expect.anything()));
    const call = shell.invoke.mock.calls.find(([cmd]) => cmd === 'update_transaction')!;
    expect(call[1]).toEqual({ input: expect.objectContaining({ id: 2, txnDate: '2024-03-08 14:00:00', note: '日内做T', txnType: 'SELL', quantity: 100 }) });
  });

  it('reads the securities list once per mount: a refresh keeps it, a save reads it again', async () => {
    const { shell, finishWhole } = setup();
    await act(async () => finishWhole([sale, buy]));
    await waitFor(() => expect(bodyRows()).toEqual(['2', '1']));
    const reads = (cmd: string) => shell.invoke.mock.calls.filter(([c]) => c === cmd).length;
    expect(reads('get_securities')).toBe(1);
    const wholeReads = reads('get_transactions');
    fireEvent.click(screen.getByRole('button', { name: '刷新数据' }));
    await waitFor(() => expect(reads('get_transactions')).toBe(wholeReads + 1));
    await waitFor(() => expect((screen.getByRole('button', { name: '刷新数据' }) as HTMLButtonElement).disabled).toBe(false));
    expect(reads('get_securities')).toBe(1);
    fireEvent.click(document.querySelector('tr[data-transaction-id="2"] button[aria-label="交易操作"]')!);
    fireEvent.click(screen.getByRole('menuitem', { name: '编辑本条' }));
    fireEvent.click(screen.getByText('确认保存'));
    await waitFor(() => expect(reads('get_securities')).toBe(2));
    expect(screen.getByText('匹配到 2 / 2 条')).toBeTruthy();
  });

  it('opens the clipboard import with the text of a paste outside text fields, and leaves a paste in a field alone', async () => {
    const { shell, finishWhole } = setup();
    await act(async () => finishWhole([sale, buy]));
    const paste = (target: EventTarget, text: string) => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(event, 'clipboardData', { value: { getData: (kind: string) => (kind === 'text/plain' ? text : '') } });
      act(() => { target.dispatchEvent(event); });
      return event;
    };
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    expect(paste(field, '2024-03-08 买入 000001 12.50 200').defaultPrevented).toBe(false);
    expect(screen.queryByText('剪贴板快速流水智能提取 (Ctrl+V)')).toBeNull();
    field.blur();
    expect(paste(document.body, '2024-03-08 买入 000001 12.50 200').defaultPrevented).toBe(true);
    // Rows that name no account go to the user's own account, not to a new one.
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('parse_clipboard_text', { text: '2024-03-08 买入 000001 12.50 200', defaultPlatform: '券商乙' }));
    expect(screen.getByText('剪贴板快速流水智能提取 (Ctrl+V)')).toBeTruthy();
    field.remove();
  });

  // The shell reads the desktop clipboard; the web view's own read is not asked.
  it.each([
    ['a failed shell read opens the dialog empty', () => Promise.reject('clipboard unavailable'), ''],
    ['a clipboard without text opens it empty', () => Promise.resolve(''), ''],
    ["the shell's text opens it, parsed", () => Promise.resolve('2024-03-08 买入 000001 12.50 200'), '2024-03-08 买入 000001 12.50 200'],
  ])('the clipboard button: %s', async (_name, readText, text) => {
    const { shell, finishWhole } = setup();
    await act(async () => finishWhole([sale]));
    shell.clipboard.readText.mockImplementation(readText);
    const viewRead = vi.fn(async () => 'not this');
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { readText: viewRead } });
    fireEvent.click(screen.getByText('剪贴板提取'));
    await waitFor(() => expect(screen.getByText('剪贴板快速流水智能提取 (Ctrl+V)')).toBeTruthy());
    // The dialog takes the text in its first effect after opening.
    await waitFor(() => expect((document.getElementById('clipboard-import-text') as HTMLTextAreaElement).value).toBe(text));
    const parsed = shell.invoke.mock.calls.some(([cmd]) => cmd === 'parse_clipboard_text');
    expect(parsed).toBe(text !== '');
    expect(viewRead).not.toHaveBeenCalled();
  });
});
