// What the statement import dialogs decide on their own: which files they take, which
// preview rows they send, the texts of the preview and the result, the failed-row list,
// and which account pasted rows without one go to. Parsing, checking and recording are
// the back end's.
import { commandErrorText } from '../../lib/command';
import { getShell, readShellClipboardText } from '../../lib/shell';

/** One preview row as the back end replies it; rows are sent back unchanged, every key included. */
export interface ImportParsedRow {
  rowIndex: number;
  txnDate: string | null;
  platformName: string | null;
  securityCode: string | null;
  securityName: string | null;
  txnTypeLabel: string | null;
  price: string | null;
  quantity: string | number | null;
  note: string | null;
  isValid: boolean;
  isDuplicate: boolean;
  errorMsg: string | null;
  [key: string]: unknown;
}

export interface ImportPreview {
  totalRows: number;
  validCount: number;
  invalidCount: number;
  duplicateCount: number;
  rows: ImportParsedRow[];
}

/** A row the back end was sent and did not record, with its reason. */
export interface ImportFailedRow {
  rowIndex: number;
  txnDate: string;
  securityCode: string;
  txnType: string;
  reason: string;
}

export interface ImportResult {
  successCount: number;
  failedCount: number;
  createdPlatforms: string[];
  /** In the order the rows were sent; absent from an older back end. */
  failedRows?: ImportFailedRow[];
}

/** The workbook and text kinds the statement reader opens. */
export const IMPORT_EXTENSIONS = ['xlsx', 'xlsm', 'xls', 'xlsb', 'ods', 'csv'] as const;
export const IMPORT_FILE_FILTER = { name: 'Excel / CSV 数据文件', extensions: [...IMPORT_EXTENSIONS] };
export const IMPORT_FORMATS_TEXT = '支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式文件';
export const IMPORT_REFUSED_TEXT = '仅支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式的数据文件';

export function isImportFile(path: string): boolean {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return false;
  return (IMPORT_EXTENSIONS as readonly string[]).includes(path.slice(dot + 1).toLowerCase());
}

export function fileDisplayName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/** The rows sent: valid ones, and of those the duplicates only when they are not skipped. */
export function selectImportRows(rows: readonly ImportParsedRow[], skipDuplicates: boolean): ImportParsedRow[] {
  return rows.filter((r) => r.isValid && !(skipDuplicates && r.isDuplicate));
}

export type RowStatus = 'ok' | 'duplicate' | 'invalid';

export function rowStatus(row: ImportParsedRow): RowStatus {
  if (!row.isValid) return 'invalid';
  return row.isDuplicate ? 'duplicate' : 'ok';
}

/** The wizard's last preview cell. */
export function wizardLastCell(row: ImportParsedRow, skipDuplicates: boolean): string {
  switch (rowStatus(row)) {
    case 'invalid': return row.errorMsg ?? '';
    case 'duplicate': return skipDuplicates ? '系统将跳过此行' : '重复但强制导入';
    default: return row.note || '-';
  }
}

/** The clipboard dialog's hint cell. */
export function clipboardHintCell(row: ImportParsedRow): string {
  if (row.errorMsg) return row.errorMsg;
  return row.isDuplicate ? '库中已有相同记录' : '正常';
}

/**
 * The text a failed import call shows: the one failure sentence every page shows
 * (`commandErrorText`), or the step's own fallback when the rejection carries no text.
 */
export function importErrorText(reason: unknown, fallback: string): string {
  return commandErrorText(reason, fallback);
}

export type ResultLine = { label: string; value: string; tone?: 'error' };

/** The wizard's result lines; the failed count shows whenever rows were refused. */
export function wizardResultLines(result: ImportResult): ResultLine[] {
  const lines: ResultLine[] = [{ label: '成功导入交易笔数：', value: `${result.successCount} 笔` }];
  if (result.failedCount > 0) lines.push({ label: '导入失败笔数：', value: `${result.failedCount} 笔（未写入）`, tone: 'error' });
  if (result.createdPlatforms.length > 0) lines.push({ label: '自动新建券商平台：', value: result.createdPlatforms.join(', ') });
  lines.push({ label: '数据关联刷新：', value: '交易周期与持仓表已重新同步' });
  return lines;
}

export function clipboardResultText(result: ImportResult): string {
  const failed = result.failedCount > 0 ? `，另有 ${result.failedCount} 笔未能写入` : '';
  const created = result.createdPlatforms.length > 0 ? `，新建券商平台：${result.createdPlatforms.join(', ')}` : '';
  return `成功导入 ${result.successCount} 笔交易${failed}${created}，持仓和周期已自动同步。`;
}

const TYPE_LABELS: Record<string, string> = { BUY: '买入', SELL: '卖出', DIVIDEND: '现金分红', DIVIDEND_STOCK: '送红股' };

/** A type code as the preview labels it; an unknown code as it came. */
export function typeLabel(code: string): string {
  return TYPE_LABELS[code] ?? code;
}

export const FAILED_ROW_HEADERS = ['行号', '交易日期', '代码', '类型', '原因'];

/** The cells of one failed row, as the list shows and copies them. */
export function failedRowCells(row: ImportFailedRow): string[] {
  const dashed = (v: string) => (v.trim() === '' ? '-' : v);
  return [String(row.rowIndex), dashed(row.txnDate), dashed(row.securityCode), dashed(typeLabel(row.txnType)), row.reason];
}

/**
 * The failed rows as tab-separated lines under a header line, which a spreadsheet or a
 * message keeps in columns. The count alone is all an older back end replies.
 */
export function failedRowsText(result: ImportResult): string {
  const rows = result.failedRows ?? [];
  return [FAILED_ROW_HEADERS, ...rows.map(failedRowCells)].map((cells) => cells.join('\t')).join('\n');
}

/** An account as `get_platforms` replies it; only what the clipboard dialog reads. */
export interface ImportAccount {
  name: string;
  isDefault?: boolean;
}

/** The name pasted rows without an account get when none is chosen and none exists. */
export const DEFAULT_PASTE_ACCOUNT = '默认券商';

/**
 * The account offered first for pasted rows that name none: the one marked default,
 * else the first, else the name a new account would get.
 */
export function initialPasteAccount(accounts: readonly ImportAccount[]): string {
  return (accounts.find((a) => a.isDefault) ?? accounts[0])?.name ?? DEFAULT_PASTE_ACCOUNT;
}

/** The choices for rows that name no account: every account, then the new one unless it exists. */
export function pasteAccountChoices(accounts: readonly ImportAccount[]): { value: string; label: string }[] {
  const choices = accounts.map((a) => ({ value: a.name, label: a.name }));
  if (!accounts.some((a) => a.name === DEFAULT_PASTE_ACCOUNT)) {
    choices.push({ value: DEFAULT_PASTE_ACCOUNT, label: `${DEFAULT_PASTE_ACCOUNT}（新建）` });
  }
  return choices;
}

/** Whether a paste with this element focused is meant for the page rather than a text field. */
export function isPasteTarget(element: Element | null): boolean {
  if (!element || !(element instanceof HTMLElement)) return true;
  if (element.isContentEditable || element.closest('[contenteditable]:not([contenteditable="false"])')) return false;
  const tag = element.tagName;
  return tag !== 'INPUT' && tag !== 'TEXTAREA' && tag !== 'SELECT';
}

/**
 * The clipboard's text as Ctrl+V would paste it, or empty when there is none. The shell
 * reads whatever text form the clipboard's owner offers; the web view's own read asks
 * only for text/plain, which most X programs do not offer, so it serves only outside
 * the shell.
 */
export async function readClipboardText(): Promise<string> {
  if (getShell()) {
    try {
      return await readShellClipboardText();
    } catch (error) {
      console.warn('读取剪贴板失败:', error);
      return '';
    }
  }
  try {
    return (await navigator.clipboard?.readText()) ?? '';
  } catch (error) {
    console.warn('读取剪贴板失败:', error);
    return '';
  }
}
