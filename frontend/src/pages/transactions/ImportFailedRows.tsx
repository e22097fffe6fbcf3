import { useState } from 'react';
import { joinClassNames } from '../../lib/classNames';
import { FAILED_ROW_HEADERS, failedRowCells, failedRowsText, type ImportResult } from './importRules';
import { ERROR_TEXT, plainButton } from './ImportWizard';

/**
 * The rows an import could not record, each with its row number, date, code, type and
 * the back end's reason, and a button that copies the list as tab-separated lines (the
 * list is also plain selectable text). Nothing when every row went in.
 */
export function ImportFailedRows({ result, className }: { result: ImportResult; className?: string }) {
  const [copied, setCopied] = useState<'done' | 'failed' | null>(null);
  const rows = result.failedRows ?? [];
  if (rows.length === 0) return null;

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(failedRowsText(result));
      setCopied('done');
    } catch (error) {
      console.warn('复制失败行失败:', error);
      setCopied('failed');
    }
  };

  return (
    <div className={joinClassNames('text-left', className)} data-import-failed-rows="">
      <div className="mb-1 flex items-center justify-between gap-2">
        <span className={joinClassNames('font-medium', ERROR_TEXT)}>未写入的行（{rows.length} 行）</span>
        <span className="flex items-center gap-2">
          {copied && <span className="text-xs text-muted-foreground">{copied === 'done' ? '已复制' : '复制失败，请手动选择文本'}</span>}
          <button type="button" className={plainButton} onClick={() => void copy()}>复制列表</button>
        </span>
      </div>
      <div className="max-h-48 overflow-auto rounded-md border border-border">
        <table className="w-full table-fixed border-collapse select-text text-xs">
          <colgroup>
            {[52, 140, 72, 72, 0].map((w, i) => <col key={i} style={w ? { width: w } : undefined} />)}
          </colgroup>
          <thead className="sticky top-0 bg-card text-muted-foreground">
            <tr className="h-7 text-left">{FAILED_ROW_HEADERS.map((h) => <th key={h} className="px-2 font-medium">{h}</th>)}</tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={`${row.rowIndex}-${i}`} className="border-t border-border/60 align-top" data-failed-row={row.rowIndex}>
                {failedRowCells(row).map((cell, c) => (
                  <td key={c} className={joinClassNames('px-2 py-1', c === 4 ? 'break-all' : 'truncate')}>{cell}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
