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

/**
 * One line of text for whatever a command rejected with: an Error, a plain
 * message text, or a CommandError object { code, message, detail }. The
 * message is the short label of the failure kind and the detail the full
 * text, so both are shown when they differ.
 */
export function commandErrorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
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
  return '未知错误';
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
