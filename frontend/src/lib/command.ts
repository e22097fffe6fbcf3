import { noteCommandDone } from './ledgerChanges';
import { getShell, NOT_DESKTOP_TEXT } from './shell';

/** True when the page runs inside the desktop shell, i.e. its bridge is present. */
export function isDesktopShell(): boolean {
  return getShell() !== null;
}

function nonBlankText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
}

// The label of a failure's kind says nothing the sentence after it does not ("参数错误:
// 原主密码输入错误", "操作被拒绝: 该券商账户下存在 5 笔交易记录，无法删除"), and a failure
// passed up through several layers carries it once per layer. The back end's code keeps
// the kind for callers that branch on it.
const KIND_LABEL = /(?:参数错误|网络错误|权限不足|操作被拒绝)\s*[:：]\s*/g;
// The ids of the sources a sync tried ("SSE_STOCK: "): internal names, not the person's.
const SOURCE_ID = /(^|[\s:：;；,，(（])[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\s*[:：]\s*/g;
// The HTTP library's own English for a connection that never answered.
const NETWORK_FAILURE =
  /(Failed to connect|Could not resolve|Couldn't (?:connect|resolve)|Connection (?:refused|timed out|reset)|Operation timed out|Timeout was reached|timed out after|Recv failure|Send failure|Empty reply from server|SSL (?:connect )?error|Network is unreachable|No route to host)/i;
const NETWORK_SENTENCE = '网络连接失败，请检查网络后重试';
// The system's English for a refused file operation.
const PERMISSION_FAILURE = /(Permission denied|Operation not permitted|Read-only file system)/i;
const PERMISSION_SENTENCE = '没有文件读写权限，请检查目录权限';
const HTTP_STATUS = /HTTP\s*(?:状态码)?\s*[:：]?\s*(\d{3})\b/;
const STATUS_SENTENCES: Record<string, string> = {
  '401': '身份认证失败：账号或应用密码错误 (HTTP 401)',
  '403': '没有访问权限 (HTTP 403)',
};
// An absolute path as a clause of its own, at the end or before the cause: the person needs
// the failure, not the file the program was at ("安装包签名校验失败: /run/user/0/vorlane-x/pkg.tar.gz",
// "读取设置文件失败: /home/a/.config/x/settings.json: Is a directory").
const TRAILING_PATH = /\s*[:：]\s*\/[^\s:：;；,，]*(?=$|[;；,，。]|\s*[:：])/g;
// The system's English for other refused file operations, with the sentence for each.
const FILE_FAILURES: [RegExp, string][] = [
  [/Is a directory/i, '该路径是一个文件夹，不是文件'],
  [/Not a directory/i, '路径中有一段不是文件夹'],
  [/No such file or directory/i, '文件或文件夹不存在'],
  [/No space left on device|Disk quota exceeded/i, '磁盘空间不足'],
];
// Which download source failed, and the "last error" of a list of sources: the program's
// bookkeeping ("所有升级源均下载失败，最后错误: 源 [#2] 安装包校验失败: ...").
const SOURCE_INDEX = /源\s*\[#\d+\]\s*/g;
const LAST_ERROR = /[，,]\s*最后错误\s*[:：]\s*/g;
// The back end's fixed texts of a database or analysis failure, which carry no cause, and of
// a date that did not read, which carries only the text.
const DATABASE_FAILURE = /数据库错误/g;
const DATABASE_SENTENCE = '数据读写失败，请稍后重试';
const ANALYSIS_FAILURE = /数据分析错误/g;
const ANALYSIS_SENTENCE = '统计分析失败，请稍后重试';
const DATE_FAILURE = /时间解析失败(?:\s*[:：]\s*(.*?))?\s*$/;
const CHECKSUM_FAILURE = /安装包校验失败\s*[:：]\s*SHA-256 与升级清单不符/g;
const CHECKSUM_SENTENCE = '安装包校验失败：下载的文件与升级清单不符，可能已损坏，请重新下载';
const SEPARATORS = /[\s:：;；,，]+$/;

function firstClause(text: string): string {
  const at = text.search(/[:：]/);
  return (at < 0 ? text : text.slice(0, at)).replace(/[，,]\s*最后错误$/, '').replace(SEPARATORS, '').trim();
}

/**
 * The one sentence a person reads for a failure text: without the argument label, the
 * sources' ids, paths or the HTTP library's English. A connection that failed says so in
 * words, after the action it broke ("股票源全部失败：网络连接失败，请检查网络后重试"), and a
 * refused file operation says it lacked the right; a
 * refused login names itself as the WebDAV test does.
 */
export function readableFailure(raw: string): string {
  let text = raw
    .replace(KIND_LABEL, '').replace(SOURCE_ID, '$1').replace(TRAILING_PATH, '').replace(SOURCE_INDEX, '').replace(LAST_ERROR, '：')
    .replace(DATABASE_FAILURE, DATABASE_SENTENCE).replace(ANALYSIS_FAILURE, ANALYSIS_SENTENCE).replace(CHECKSUM_FAILURE, CHECKSUM_SENTENCE)
    .trim();
  const date = DATE_FAILURE.exec(text);
  if (date) {
    const context = firstClause(text.slice(0, date.index));
    const typed = date[1]?.trim() ?? '';
    const sentence = typed === '' ? '日期或时间无法识别，请按 YYYY-MM-DD 填写' : `无法识别日期“${typed}”，请按 YYYY-MM-DD 填写`;
    return context === '' ? sentence : `${context}：${sentence}`;
  }
  const network = NETWORK_FAILURE.exec(text);
  if (network) {
    const context = firstClause(text.slice(0, network.index));
    return context === '' || /请求失败/.test(context) ? NETWORK_SENTENCE : `${context}：${NETWORK_SENTENCE}`;
  }
  for (const [pattern, sentence] of [[PERMISSION_FAILURE, PERMISSION_SENTENCE] as const, ...FILE_FAILURES]) {
    const found = pattern.exec(text);
    if (!found) continue;
    const context = firstClause(text.slice(0, found.index));
    return context === '' ? sentence : `${context}：${sentence}`;
  }
  const status = HTTP_STATUS.exec(text);
  const statusSentence = status ? STATUS_SENTENCES[status[1]!] : undefined;
  if (statusSentence && !text.includes(statusSentence)) return statusSentence;
  text = text.replace(SEPARATORS, '');
  return text === '' ? '未知错误' : text;
}

/**
 * One readable sentence for whatever a command rejected with: an Error, a plain
 * message text, or a CommandError object { code, message, detail }. The message
 * is the short label of the failure kind and the detail the full text, so both
 * are used when they differ; then `readableFailure` words it for the person.
 * `fallback` stands for a rejection that carries no text at all.
 * Every page shows failures through this one function.
 */
export function commandErrorText(reason: unknown, fallback = '未知错误'): string {
  const raw = rawFailureText(reason);
  return raw === null ? fallback : readableFailure(raw);
}

function rawFailureText(reason: unknown): string | null {
  if (reason instanceof Error) return nonBlankText(reason.message);
  const text = nonBlankText(reason);
  if (text !== null) return text;
  if (reason !== null && typeof reason === 'object') {
    const record = reason as Record<string, unknown>;
    const message = nonBlankText(record.message);
    const detail = nonBlankText(record.detail);
    // The back end's detail already starts with its label ("参数错误: 卖出数量超出当前持仓"):
    // the label is not put before it a second time.
    if (message !== null && detail !== null) {
      if (detail === message || detail.startsWith(`${message}:`) || detail.startsWith(`${message}：`)) return detail;
      return `${message}: ${detail}`;
    }
    if (message !== null) return message;
    if (detail !== null) return detail;
  }
  return null;
}

/**
 * Calls an application command. Every failure arrives as an Error whose
 * message is commandErrorText of the rejection; the original value is kept as
 * its cause.
 */
export async function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = getShell();
  if (!shell) throw new Error(NOT_DESKTOP_TEXT);
  try {
    const reply = (await shell.invoke(cmd, args)) as T;
    noteCommandDone(cmd);
    return reply;
  } catch (reason) {
    throw new Error(commandErrorText(reason), { cause: reason });
  }
}
