import { useCallback, useRef, useState } from 'react';
import { invokeCommand, commandErrorText } from '../lib/command';
import { saveFileDialog, showAlert } from '../lib/shell';
import { readLastExportDirectory, writeLastExportDirectory } from '../lib/storage';

/** Whether a column's cells are written as text or, for figures, as number cells. */
export type ExportColumnKind = 'TEXT' | 'NUMBER';

/**
 * What a list page hands over to save what it shows: texts in column order, and which
 * columns hold figures (quantities, prices, amounts, P&L, rates): their plain decimal
 * texts, and percent texts such as "12.34%", become number cells; a "-" stays text.
 * Codes, dates and names are text. Without kinds every column is text.
 */
export interface ExportRequest {
  sheetName: string;
  defaultFileName?: string;
  columns: string[];
  rows: string[][];
  columnKinds?: ExportColumnKind[];
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as 20240105_093015. */
export function exportStamp(now: Date): string {
  return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}_${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

export function exportFileName(request: ExportRequest, now: Date): string {
  return request.defaultFileName || `${request.sheetName}_${exportStamp(now)}.xlsx`;
}

/** The folder of a chosen path: the text before its last "/" or "\". */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(0, cut);
}

export const NO_ROWS_TEXT = '当前筛选条件下暂无数据可导出。';

/**
 * One export: asks for a file (proposing the user's last folder, else the exports
 * folder), has the back end write the workbook and returns the written path, or
 * null when nothing was written (no rows, cancelled, failed: the user was told).
 */
export async function runTableExport(request: ExportRequest, userId: string | null | undefined, now: Date = new Date()): Promise<string | null> {
  if (request.rows.length === 0) {
    showAlert(NO_ROWS_TEXT);
    return null;
  }
  try {
    const fileName = exportFileName(request, now);
    const defaultFolder = await invokeCommand<string>('get_default_export_directory');
    const folder = readLastExportDirectory(userId) ?? defaultFolder;
    const chosen = await saveFileDialog({
      title: `导出${request.sheetName}`,
      defaultPath: `${folder}/${fileName}`,
      filters: [{ name: 'Excel文件', extensions: ['xlsx'] }],
    });
    if (!chosen) return null;
    writeLastExportDirectory(userId, folderOf(chosen));
    return await invokeCommand<string>('export_custom_table_data', {
      input: {
        sheetName: request.sheetName, fileName, exportPath: chosen, columns: request.columns, rows: request.rows,
        ...(request.columnKinds ? { columnKinds: request.columnKinds } : {}),
      },
    });
  } catch (error) {
    console.error(`导出${request.sheetName}失败:`, error);
    showAlert(`导出失败：${commandErrorText(error)}`);
    return null;
  }
}

/** A page's export state: the running flag, the last written path (for the success dialog) and `exportSlice`. */
export function useTableExport(userId: string | null | undefined) {
  const [isExporting, setExporting] = useState(false);
  const [exportSuccessPath, setExportSuccessPath] = useState<string | null>(null);
  // The flag as of now, not as of the last render: a second click during the dialog is ignored.
  const running = useRef(false);

  const exportSlice = useCallback(
    async (request: ExportRequest) => {
      if (request.rows.length === 0) {
        showAlert(NO_ROWS_TEXT);
        return;
      }
      if (running.current) return;
      running.current = true;
      setExporting(true);
      try {
        const written = await runTableExport(request, userId);
        if (written) setExportSuccessPath(written);
      } finally {
        running.current = false;
        setExporting(false);
      }
    },
    [userId],
  );

  return { isExporting, exportSuccessPath, setExportSuccessPath, exportSlice };
}
