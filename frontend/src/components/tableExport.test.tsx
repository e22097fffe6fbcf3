import { afterEach, describe, expect, it, type Mock } from 'vitest';
import type { SaveDialogOptions } from '../lib/shell';
import { act, renderHook } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';
import { exportStamp, folderOf, useTableExport } from './tableExport';
import { EXPORT_COLUMNS, EXPORT_COLUMN_KINDS } from '../pages/transactions/transactionRules';
import { BATCH_EXPORT_COLUMNS, BATCH_EXPORT_COLUMN_KINDS, TICKER_EXPORT_COLUMNS, TICKER_EXPORT_COLUMN_KINDS } from '../pages/clearance/clearanceRules';

const request = { sheetName: '交易记录', columns: ['交易时间'], rows: [['2024-03-01 09:31:00']] };

function setup(savePath: string | null) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'get_default_export_directory') return '/home/u/导出';
    if (cmd === 'export_custom_table_data') return (args.input as { exportPath: string }).exportPath;
    return null;
  });
  const save = shell.dialog.save as unknown as Mock<(options: SaveDialogOptions) => Promise<string | null>>;
  save.mockResolvedValue(savePath);
  return { shell, save };
}

afterEach(() => localStorage.clear());

describe('table export', () => {
  it('stamps local time and cuts the folder at the last separator', () => {
    expect(exportStamp(new Date(2024, 0, 5, 9, 30, 15))).toBe('20240105_093015');
    expect(folderOf('/home/u/out/a.xlsx')).toBe('/home/u/out');
    expect(folderOf('C:\\out\\a.xlsx')).toBe('C:\\out');
  });

  it('proposes the exports folder, remembers the chosen one per user and proposes it next time', async () => {
    const { save } = setup('/data/reports/交易记录.xlsx');
    const { result } = renderHook(() => useTableExport('u1'));
    await act(() => result.current.exportSlice(request));
    const first = save.mock.calls[0]![0] as { title: string; defaultPath: string; filters: unknown };
    expect(first.title).toBe('导出交易记录');
    expect(first.defaultPath).toMatch(/^\/home\/u\/导出\/交易记录_\d{8}_\d{6}\.xlsx$/);
    expect(first.filters).toEqual([{ name: 'Excel文件', extensions: ['xlsx'] }]);
    expect(result.current.exportSuccessPath).toBe('/data/reports/交易记录.xlsx');
    expect(localStorage.getItem('export.lastDirectory.u1')).toBe('/data/reports');
    await act(() => result.current.exportSlice({ ...request, defaultFileName: 'x.xlsx' }));
    expect((save.mock.calls[1]![0] as { defaultPath: string }).defaultPath).toBe('/data/reports/x.xlsx');
    // Another user has no folder of their own yet.
    const other = renderHook(() => useTableExport('u2'));
    await act(() => other.result.current.exportSlice({ ...request, defaultFileName: 'x.xlsx' }));
    expect((save.mock.calls[2]![0] as { defaultPath: string }).defaultPath).toBe('/home/u/导出/x.xlsx');
  });

  it('sends the columns\' kinds only when the page names them, one per column on every page', async () => {
    const { shell } = setup('/data/a.xlsx');
    const { result } = renderHook(() => useTableExport('u1'));
    await act(() => result.current.exportSlice(request));
    expect((shell.invoke.mock.calls.find((c) => c[0] === 'export_custom_table_data')![1] as { input: object }).input).not.toHaveProperty('columnKinds');
    await act(() => result.current.exportSlice({ ...request, columns: ['代码', '价格'], rows: [['000001', '9.95']], columnKinds: ['TEXT', 'NUMBER'] }));
    const sent = shell.invoke.mock.calls.filter((c) => c[0] === 'export_custom_table_data').at(-1)![1] as { input: { columnKinds: string[] } };
    expect(sent.input.columnKinds).toEqual(['TEXT', 'NUMBER']);
    for (const [columns, kinds] of [[EXPORT_COLUMNS, EXPORT_COLUMN_KINDS], [BATCH_EXPORT_COLUMNS, BATCH_EXPORT_COLUMN_KINDS], [TICKER_EXPORT_COLUMNS, TICKER_EXPORT_COLUMN_KINDS]] as const) {
      expect(kinds).toHaveLength(columns.length);
      // Codes and dates stay text.
      columns.forEach((c, i) => { if (/代码|日期|时间/.test(c)) expect(kinds[i]).toBe('TEXT'); });
    }
  });

  it('alerts on no rows, writes nothing when cancelled and ignores a second click while running', async () => {
    const { shell, save } = setup(null);
    const { result } = renderHook(() => useTableExport(null));
    await act(() => result.current.exportSlice({ ...request, rows: [] }));
    expect(shell.dialog.message).toHaveBeenCalledWith('当前筛选条件下暂无数据可导出。');
    expect(save).not.toHaveBeenCalled();

    let answer: (path: string | null) => void = () => {};
    save.mockImplementation(() => new Promise((resolve) => { answer = resolve; }));
    let first: Promise<void> = Promise.resolve();
    await act(async () => {
      first = result.current.exportSlice(request);
      await Promise.resolve();
    });
    await act(() => result.current.exportSlice(request));
    await act(async () => {
      answer(null);
      await first;
    });
    expect(save).toHaveBeenCalledTimes(1);
    expect(shell.invoke).not.toHaveBeenCalledWith('export_custom_table_data', expect.anything());
    expect(result.current.exportSuccessPath).toBeNull();
    expect(result.current.isExporting).toBe(false);
  });

  it('reports a failed write in an alert', async () => {
    const { shell } = setup('/tmp/a.xlsx');
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_default_export_directory') return '/home/u';
      throw { code: 'IO_ERROR', message: '文件写入失败', detail: '文件写入失败' };
    });
    const { result } = renderHook(() => useTableExport('u1'));
    await act(() => result.current.exportSlice(request));
    expect(shell.dialog.message).toHaveBeenCalledWith('导出失败：文件写入失败');
  });
});
