import { AlertCircle, AlertTriangle, CheckCircle2 } from 'lucide-react';
import { VirtualSpacerRow } from '../../components/VirtualSpacer';
import { useVirtualRows } from '../../components/virtualRows';
import { joinClassNames } from '../../lib/classNames';
import { rowStatus, type ImportParsedRow } from './importRules';

const ROW_HEIGHT = 32;

const dash = (value: string | null | undefined) => (value === null || value === undefined || value === '' ? '-' : value);

/**
 * The preview rows of both import dialogs: a fixed header over a scrolling body that
 * renders only the rows in view, so a statement of thousands of rows opens at once.
 */
export function ImportPreviewTable({ rows, headers, lastCell, emptyText, className }: {
  rows: readonly ImportParsedRow[];
  /** Nine column titles, status first. */
  headers: readonly string[];
  lastCell: (row: ImportParsedRow) => string;
  emptyText?: string;
  className?: string;
}) {
  const { listRef, window: view } = useVirtualRows(rows.length, { rowHeight: ROW_HEIGHT, overscan: 10, fallbackRows: 40 });
  return (
    <div className={joinClassNames('overflow-auto rounded-md border border-border', className)} data-import-preview="">
      <table className="w-full table-fixed border-collapse text-xs">
        <colgroup>
          {[44, 140, 90, 72, 100, 64, 72, 64, 0].map((w, i) => <col key={i} style={w ? { width: w } : undefined} />)}
        </colgroup>
        <thead className="sticky top-0 z-10 bg-card text-muted-foreground shadow-[0_1px_0_hsl(var(--border))]">
          <tr className="h-8 text-left">
            {headers.map((h, i) => <th key={h} className={joinClassNames('px-2 font-medium', i === 0 && 'text-center', (i === 6 || i === 7) && 'text-right')}>{h}</th>)}
          </tr>
        </thead>
        <tbody ref={listRef}>
          <VirtualSpacerRow height={view.padTop} colSpan={9} />
          {rows.slice(view.start, view.end).map((row) => {
            const status = rowStatus(row);
            return (
              <tr
                key={row.rowIndex}
                data-import-row={row.rowIndex}
                data-status={status}
                style={{ height: ROW_HEIGHT }}
                className={joinClassNames('whitespace-nowrap border-b border-border/60', status === 'invalid' && 'bg-destructive/10 text-red-600 dark:text-red-400', status === 'duplicate' && 'bg-amber-500/10 text-amber-600 dark:text-amber-400')}
              >
                <td className="px-2 text-center">
                  {status === 'ok' && <CheckCircle2 className="inline h-4 w-4 text-emerald-500" aria-label="正常" />}
                  {status === 'duplicate' && (
                    <span title="在数据库中找到重复记录"><AlertTriangle className="inline h-4 w-4 text-amber-500" aria-label="在数据库中找到重复记录" /></span>
                  )}
                  {status === 'invalid' && (
                    <span title={row.errorMsg ?? ''}><AlertCircle className="inline h-4 w-4 text-destructive" aria-label={row.errorMsg ?? ''} /></span>
                  )}
                </td>
                <td className="truncate px-2">{dash(row.txnDate)}</td>
                <td className="truncate px-2">{dash(row.platformName)}</td>
                <td className="truncate px-2 font-mono">{dash(row.securityCode)}</td>
                <td className="truncate px-2">{dash(row.securityName)}</td>
                <td className="truncate px-2">{dash(row.txnTypeLabel)}</td>
                <td className="truncate px-2 text-right font-mono">{row.price ?? ''}</td>
                <td className="truncate px-2 text-right font-mono">{row.quantity ?? ''}</td>
                <td className="truncate px-2" title={lastCell(row)}>{lastCell(row)}</td>
              </tr>
            );
          })}
          <VirtualSpacerRow height={view.padBottom} colSpan={9} />
          {rows.length === 0 && emptyText && (
            <tr><td colSpan={9} className="py-6 text-center text-muted-foreground">{emptyText}</td></tr>
          )}
        </tbody>
      </table>
    </div>
  );
}
