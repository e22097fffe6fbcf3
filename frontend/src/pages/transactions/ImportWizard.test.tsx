import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { installFakeShell } from '../../test/fakeShell';
import { DRAG_DROP_EVENT } from '../../lib/shell';
import { ClipboardImportDialog } from './ClipboardImportDialog';
import { ImportWizard } from './ImportWizard';
import type { ImportParsedRow, ImportPreview } from './importRules';

function row(rowIndex: number, over: Partial<ImportParsedRow> = {}): ImportParsedRow {
  return {
    rowIndex, txnDate: '2024-01-15', platformName: '华泰证券', securityCode: '600519', securityName: '贵州茅台', txnTypeLabel: '买入',
    price: '1650.5', quantity: '100', note: null, isValid: true, isDuplicate: false, errorMsg: null, ...over,
  };
}

function previewOf(rows: ImportParsedRow[]): ImportPreview {
  return {
    totalRows: rows.length,
    validCount: rows.filter((r) => r.isValid).length,
    invalidCount: rows.filter((r) => !r.isValid).length,
    duplicateCount: rows.filter((r) => r.isValid && r.isDuplicate).length,
    rows,
  };
}

function Harness({ onSuccess }: { onSuccess: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>打开向导</button>
      <ImportWizard isOpen={open} onClose={() => setOpen(false)} onSuccess={onSuccess} />
    </>
  );
}

function setup(preview: ImportPreview | (() => never)) {
  const shell = installFakeShell();
  const onSuccess = vi.fn();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'parse_import_file') return typeof preview === 'function' ? preview() : preview;
    return { successCount: 0, failedCount: 0, createdPlatforms: [] };
  });
  render(<Harness onSuccess={onSuccess} />);
  return { shell, onSuccess };
}

const dialog = () => screen.getByRole('dialog');
const drop = (shell: ReturnType<typeof installFakeShell>, path: string) =>
  act(() => shell.__dispatch(DRAG_DROP_EVENT, { type: 'drop', paths: [path] }));

async function toPreview(shell: ReturnType<typeof installFakeShell>) {
  fireEvent.click(screen.getByText('下一步 (选择文件)'));
  await waitFor(() => expect(shell.listen).toHaveBeenCalledWith(DRAG_DROP_EVENT, expect.any(Function)));
  drop(shell, '/home/u/交割单.XLSX');
  fireEvent.click(screen.getByText('数据解析与预检'));
  await waitFor(() => expect(screen.getByText('确认提交并导入')).toBeTruthy());
}

describe('ImportWizard', () => {
  it('keeps the previous file when another kind is dropped, and parses the chosen one', async () => {
    const { shell } = setup(previewOf([row(1)]));
    fireEvent.click(screen.getByText('下一步 (选择文件)'));
    await waitFor(() => expect(shell.listen).toHaveBeenCalled());
    expect(dialog().textContent).toContain('支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式文件');
    act(() => shell.__dispatch(DRAG_DROP_EVENT, { type: 'enter' }));
    expect(dialog().textContent).toContain('释放鼠标即可载入文件');
    drop(shell, '/home/u/statement.xlsb');
    expect(dialog().textContent).toContain('📄 statement.xlsb');
    drop(shell, '/home/u/notes.txt');
    expect(screen.getByRole('alert').textContent).toContain('仅支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式的数据文件');
    expect(dialog().textContent).toContain('📄 statement.xlsb');
    fireEvent.click(screen.getByText('数据解析与预检'));
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('parse_import_file', { filePath: '/home/u/statement.xlsb', defaultPlatform: '默认券商' }));
  });

  it('books the rows a statement leaves without an account into the account chosen, the default one first', async () => {
    const shell = installFakeShell();
    const parsed: unknown[] = [];
    shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'get_platforms') return [{ name: '华泰证券', isDefault: false }, { name: '中信证券', isDefault: true }];
      if (cmd === 'parse_import_file') {
        parsed.push(args);
        return previewOf([row(1, { platformName: String(args.defaultPlatform) }), row(2, { platformName: '文件中的账户' })]);
      }
      return { successCount: 2, failedCount: 0, createdPlatforms: [] };
    });
    render(<Harness onSuccess={() => {}} />);
    fireEvent.click(screen.getByText('下一步 (选择文件)'));
    const select = await waitFor(() => {
      const s = dialog().querySelector<HTMLSelectElement>('[data-import-account]')!;
      expect(s.value).toBe('中信证券');
      return s;
    });
    expect([...select.options].map((o) => o.text)).toEqual(['华泰证券', '中信证券', '默认券商（新建）']);
    fireEvent.change(select, { target: { value: '华泰证券' } });
    drop(shell, '/home/u/交割单.xls');
    fireEvent.click(screen.getByText('数据解析与预检'));
    await waitFor(() => expect(screen.getByText('确认提交并导入')).toBeTruthy());
    expect(parsed).toEqual([{ filePath: '/home/u/交割单.xls', defaultPlatform: '华泰证券' }]);
    const platforms = [...dialog().querySelectorAll('tbody tr')].map((tr) => tr.children[2]?.textContent);
    expect(platforms).toEqual(['华泰证券', '文件中的账户']);
    // The choice outlives a closing, as the options do.
    fireEvent.click(screen.getByText('确认提交并导入'));
    await waitFor(() => expect(screen.getByText('完成并关闭')).toBeTruthy());
    fireEvent.click(screen.getByText('完成并关闭'));
    fireEvent.click(screen.getByText('打开向导'));
    fireEvent.click(screen.getByText('下一步 (选择文件)'));
    await waitFor(() => expect(dialog().querySelector<HTMLSelectElement>('[data-import-account]')!.value).toBe('华泰证券'));
  });

  it('shows the reason of a parse rejection, not its label', async () => {
    const { shell } = setup(() => {
      throw { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 打开 Excel 文件失败: 不是有效的工作簿' };
    });
    fireEvent.click(screen.getByText('下一步 (选择文件)'));
    await waitFor(() => expect(shell.listen).toHaveBeenCalled());
    drop(shell, '/tmp/broken.xlsx');
    fireEvent.click(screen.getByText('数据解析与预检'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('打开 Excel 文件失败: 不是有效的工作簿'));
    expect(screen.getByRole('alert').textContent).not.toContain('参数错误');
    expect(screen.getByText('数据解析与预检')).toBeTruthy();
  });

  it('sends nothing when every valid row is a skipped duplicate, and sends them once skipping is off', async () => {
    const { shell } = setup(previewOf([row(1, { isDuplicate: true }), row(2, { isValid: false, errorMsg: '数量无效' })]));
    await toPreview(shell);
    expect(dialog().textContent).toContain('系统将跳过此行');
    fireEvent.click(screen.getByText('确认提交并导入'));
    expect(screen.getByRole('alert').textContent).toContain('没有符合条件的有效数据可供导入');
    expect(shell.invoke).not.toHaveBeenCalledWith('execute_import_transactions', expect.anything());
    fireEvent.click(screen.getByText('重新选择文件'));
    fireEvent.click(screen.getByLabelText(/自动跳过重复记录/));
    fireEvent.click(screen.getByText('数据解析与预检'));
    await waitFor(() => expect(dialog().textContent).toContain('重复但强制导入'));
    fireEvent.click(screen.getByText('确认提交并导入'));
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('execute_import_transactions', { validRows: [row(1, { isDuplicate: true })], autoCreatePlatform: true }));
  });

  it('records a long statement in one call, keeps the dialog open meanwhile, and lists the failed rows with their reasons', async () => {
    const rows = Array.from({ length: 1200 }, (_, i) => row(i + 1));
    const { shell, onSuccess } = setup(previewOf(rows));
    await toPreview(shell);
    let release: () => void = () => {};
    const calls: number[] = [];
    shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'execute_import_transactions') return null;
      calls.push((args.validRows as unknown[]).length);
      await new Promise<void>((r) => { release = r; });
      return {
        successCount: 1198, failedCount: 2, createdPlatforms: [],
        failedRows: [
          { rowIndex: 4, txnDate: '2026-11-06 14:30:00', securityCode: '601318', txnType: 'SELL', reason: '卖出数量超出当前持仓' },
          { rowIndex: 9, txnDate: '2026-11-07', securityCode: '000001', txnType: 'SELL', reason: '当前证券无可用持仓周期，请先录入买入交易' },
        ],
      };
    });
    fireEvent.click(screen.getByText('确认提交并导入'));
    await waitFor(() => expect(screen.getByText('正在写入 1200 笔…')).toBeTruthy());
    // Escape waits while the rows are being recorded.
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeNull();
    await act(async () => release());
    await waitFor(() => expect(screen.getByText('🎉 批量导入完成！')).toBeTruthy());
    expect(calls).toEqual([1200]);
    expect(onSuccess).toHaveBeenCalledTimes(1);
    const listed = [...document.querySelectorAll('[data-failed-row]')].map((tr) => tr.textContent);
    expect(listed).toEqual([
      '42026-11-06 14:30:00601318卖出卖出数量超出当前持仓',
      '92026-11-07000001卖出当前证券无可用持仓周期，请先录入买入交易',
    ]);
  });

  it('shows the failed count next to the recorded one, and starts afresh after closing with the options kept', async () => {
    const { shell, onSuccess } = setup(previewOf([row(1), row(2, { platformName: '未知券商' })]));
    fireEvent.click(screen.getByText('下一步 (选择文件)'));
    await waitFor(() => expect(shell.listen).toHaveBeenCalled());
    fireEvent.click(screen.getByLabelText(/自动新建未知券商平台/));
    drop(shell, '/home/u/s.csv');
    fireEvent.click(screen.getByText('数据解析与预检'));
    await waitFor(() => expect(screen.getByText('确认提交并导入')).toBeTruthy());
    shell.invoke.mockResolvedValue({ successCount: 1, failedCount: 1, createdPlatforms: [] });
    fireEvent.click(screen.getByText('确认提交并导入'));
    await waitFor(() => expect(screen.getByText('🎉 批量导入完成！')).toBeTruthy());
    expect(shell.invoke).toHaveBeenCalledWith('execute_import_transactions', expect.objectContaining({ autoCreatePlatform: false }));
    const failed = screen.getByText('导入失败笔数：').closest('li')!;
    expect(failed.textContent).toBe('导入失败笔数：1 笔（未写入）');
    expect(failed.className).toContain('text-red-');
    expect(onSuccess).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('完成并关闭'));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByText('打开向导'));
    expect(screen.getByText('下一步 (选择文件)')).toBeTruthy();
    fireEvent.click(screen.getByText('下一步 (选择文件)'));
    expect(dialog().textContent).toContain('点击选择或将 Excel / CSV 文件拖拽至此处');
    expect((screen.getByLabelText(/自动新建未知券商平台/) as HTMLInputElement).checked).toBe(false);
    expect((screen.getByLabelText(/自动跳过重复记录/) as HTMLInputElement).checked).toBe(true);
  });

  it('ends quietly when the template save dialog is cancelled', async () => {
    const { shell } = setup(previewOf([]));
    fireEvent.click(screen.getByText('下载模板'));
    await waitFor(() => expect(shell.dialog.save).toHaveBeenCalledWith({
      title: '保存证券交易导入模板', defaultPath: '证券交易记录导入模板.xlsx', filters: [{ name: 'Excel 工作簿', extensions: ['xlsx'] }],
    }));
    expect(shell.invoke).not.toHaveBeenCalledWith('download_import_template', expect.anything());
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('ClipboardImportDialog', () => {
  it('parses the text it opens with under the default platform and records with creating on', async () => {
    const shell = installFakeShell();
    shell.invoke.mockImplementation(async (cmd: string) =>
      cmd === 'parse_clipboard_text'
        ? previewOf([row(1, { platformName: '默认券商' }), row(2, { isDuplicate: true })])
        : { successCount: 1, failedCount: 1, createdPlatforms: ['默认券商'] });
    const onSuccess = vi.fn();
    render(<ClipboardImportDialog isOpen initialText="2025-01-10 买入 600519 贵州茅台 1650.00 100" onClose={() => {}} onSuccess={onSuccess} />);
    await waitFor(() => expect(screen.getByText('🟢 可入库: 2 笔')).toBeTruthy());
    expect(shell.invoke).toHaveBeenCalledWith('parse_clipboard_text', { text: '2025-01-10 买入 600519 贵州茅台 1650.00 100', defaultPlatform: '默认券商' });
    expect(dialog().textContent).toContain('库中已有相同记录');
    fireEvent.click(screen.getByText('一键确认并录入'));
    await waitFor(() => expect(screen.getByText('🎉 流水提取入库成功！')).toBeTruthy());
    expect(shell.invoke).toHaveBeenCalledWith('execute_import_transactions', { validRows: [row(1, { platformName: '默认券商' })], autoCreatePlatform: true });
    expect(dialog().textContent).toContain('成功导入 1 笔交易，另有 1 笔未能写入，新建券商平台：默认券商，持仓和周期已自动同步。');
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('says the clipboard held no text when it opens empty, until text is typed', async () => {
    const shell = installFakeShell();
    shell.invoke.mockResolvedValue([]);
    render(<ClipboardImportDialog isOpen initialText="" onClose={() => {}} onSuccess={() => {}} />);
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('剪贴板中没有文字'));
    fireEvent.change(screen.getByLabelText(/交易文本/), { target: { value: '2025-01-10 买入 600519 1650.00 100' } });
    expect(screen.queryByRole('status')).toBeNull();
    expect(shell.invoke).not.toHaveBeenCalledWith('parse_clipboard_text', expect.anything());
  });
});
