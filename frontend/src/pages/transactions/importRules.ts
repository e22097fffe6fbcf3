// What the statement import dialogs decide on their own: which files they take, which
// preview rows they send, the texts of the preview and the result, and how a long
// statement is recorded in pieces. Parsing, checking and recording are the back end's.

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

export interface ImportResult {
  successCount: number;
  failedCount: number;
  createdPlatforms: string[];
}

/** The workbook and text kinds the statement reader opens. */
export const IMPORT_EXTENSIONS = ['xlsx', 'xlsm', 'xls', 'xlsb', 'ods', 'csv'] as const;
export const IMPORT_FILE_FILTER = { name: 'Excel / CSV 数据文件', extensions: [...IMPORT_EXTENSIONS] };
export const IMPORT_FORMATS_TEXT = '支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式文件';
export const IMPORT_REFUSED_TEXT = '仅支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式的数据文件';

/** Rows recorded per `execute_import_transactions`, so a long statement shows progress. */
export const IMPORT_CHUNK_SIZE = 500;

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

function nonBlank(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

/**
 * The text a failed import call shows. A parse rejection carries only the kind's label
 * ("参数错误") as `message` and the reason in `detail`, so the detail comes first; the
 * execute command rejects with a plain text.
 */
export function importErrorText(reason: unknown, fallback: string): string {
  if (reason instanceof Error) return nonBlank(reason.message) ?? fallback;
  const text = nonBlank(reason);
  if (text !== null) return text;
  if (reason !== null && typeof reason === 'object') {
    const record = reason as Record<string, unknown>;
    return nonBlank(record.detail) ?? nonBlank(record.message) ?? fallback;
  }
  return fallback;
}

export interface ChunkedImport {
  result: ImportResult;
  /** The rejection of the chunk that stopped the run, or undefined when every chunk went in. */
  error?: unknown;
}

/**
 * Records `rows` in order, `chunkSize` per call, adding up the replies; a rejected chunk
 * stops the run with the counts of the chunks before it. `onProgress` gets the rows done.
 */
export async function executeInChunks(
  rows: readonly ImportParsedRow[],
  send: (chunk: ImportParsedRow[]) => Promise<ImportResult>,
  onProgress: (done: number, total: number) => void = () => {},
  chunkSize = IMPORT_CHUNK_SIZE,
): Promise<ChunkedImport> {
  const result: ImportResult = { successCount: 0, failedCount: 0, createdPlatforms: [] };
  onProgress(0, rows.length);
  for (let start = 0; start < rows.length; start += chunkSize) {
    const chunk = rows.slice(start, start + chunkSize);
    let reply: ImportResult;
    try {
      reply = await send(chunk);
    } catch (error) {
      return { result, error };
    }
    result.successCount += Number(reply?.successCount ?? 0);
    result.failedCount += Number(reply?.failedCount ?? 0);
    for (const name of reply?.createdPlatforms ?? []) if (!result.createdPlatforms.includes(name)) result.createdPlatforms.push(name);
    onProgress(start + chunk.length, rows.length);
  }
  return { result };
}

/** The error of a run stopped by a rejected chunk, with what the chunks before it recorded. */
export function chunkFailureText({ result, error }: ChunkedImport, fallback: string): string {
  const so = result.successCount + result.failedCount > 0 ? `（此前已写入 ${result.successCount} 笔，失败 ${result.failedCount} 笔）` : '';
  return importErrorText(error, fallback) + so;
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
  return `成功导入 ${result.successCount} 笔交易${failed}，持仓和周期已自动同步。`;
}

/** Whether a paste with this element focused is meant for the page rather than a text field. */
export function isPasteTarget(element: Element | null): boolean {
  if (!element || !(element instanceof HTMLElement)) return true;
  if (element.isContentEditable || element.closest('[contenteditable]:not([contenteditable="false"])')) return false;
  const tag = element.tagName;
  return tag !== 'INPUT' && tag !== 'TEXTAREA' && tag !== 'SELECT';
}

/** The clipboard's text, or empty when the web view refuses the read. */
export async function readClipboardText(): Promise<string> {
  try {
    return (await navigator.clipboard?.readText()) ?? '';
  } catch (error) {
    console.warn('读取剪贴板失败:', error);
    return '';
  }
}
