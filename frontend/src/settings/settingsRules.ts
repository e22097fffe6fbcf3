/**
 * The settings dialog's rules, apart from React: what counts as an unsaved change,
 * what a save sends, how an action's failure reads, the progress panel's states, and
 * which backup stays selected.
 */
import { readableFailure } from '../lib/command';
import { userStorageKey } from '../lib/storage';

/** The settings record as the back end answers it: every key it holds, kept as read. */
export type SystemSettings = Record<string, unknown>;

export type TabId = 'general' | 'data' | 'feedback' | 'help';

export interface SettingsEdits {
  autoRefresh: boolean;
  dataDirectory: string;
}

/** The data directory as saved: trimmed, or null for the default folder. */
export function savedDataDirectory(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function settingsSnapshot(edits: SettingsEdits): string {
  return JSON.stringify({ autoRefresh: edits.autoRefresh, dataDirectory: savedDataDirectory(edits.dataDirectory) });
}

export interface DirtyInput {
  edits: SettingsEdits;
  savedSnapshot: string;
  sidebarAutoCollapse: boolean;
  appliedSidebarAutoCollapse: boolean;
  darkMode: boolean;
  appliedDarkMode: boolean;
}

export function isDirty(input: DirtyInput): boolean {
  return (
    settingsSnapshot(input.edits) !== input.savedSnapshot ||
    input.sidebarAutoCollapse !== input.appliedSidebarAutoCollapse ||
    input.darkMode !== input.appliedDarkMode
  );
}

/** The dialog's two edits as a loaded record holds them. */
export function editsFromSettings(settings: SystemSettings): SettingsEdits {
  return {
    autoRefresh: settings.autoRefresh !== false,
    dataDirectory: typeof settings.dataDirectory === 'string' ? settings.dataDirectory : '',
  };
}

/**
 * The record a save sends: the settings exactly as loaded with the dialog's two edits
 * over them, so the keys this dialog does not show (refresh interval, backup schedule,
 * tax brackets, analysis thresholds, holidays) keep their stored values.
 */
export function buildSaveBody(loaded: SystemSettings, edits: SettingsEdits): SystemSettings {
  return { ...loaded, autoRefresh: edits.autoRefresh, dataDirectory: savedDataDirectory(edits.dataDirectory) };
}

const nonBlank = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null);

/** The text of whatever an action failed with. */
export function actionErrorText(error: unknown): string {
  if (typeof error === 'string') return error === '' ? '未知错误' : error;
  if (error instanceof Error) {
    if (error.message !== '') return error.message;
    return error.cause === undefined ? '未知错误' : actionErrorText(error.cause);
  }
  if (error !== null && typeof error === 'object') {
    const record = error as Record<string, unknown>;
    const message = nonBlank(record.message);
    const detail = nonBlank(record.detail);
    const code = nonBlank(record.code);
    if (detail !== null && code !== null) return `${message ?? '请求失败'}(${code})：${detail}`;
    if (detail !== null) return detail;
    if (message !== null) return message;
    if (record.cause !== undefined) return actionErrorText(record.cause);
    try {
      const json = JSON.stringify(error);
      if (json && json !== '{}') return json;
    } catch {
      // not serialisable: nothing more to say
    }
  }
  return '未知错误';
}

export function formatActionError(action: string, error: unknown): string {
  return `${action}失败：${actionErrorText(error)}`;
}

// ---- the progress panel ----

/** The tasks whose task_progress events the panel shows, by the label it shows them under. */
export const TASK_LABELS: Readonly<Record<string, string>> = {
  update_securities: '更新证券信息',
  backup_data: '立即备份数据库',
  restore_data: '从备份恢复',
  reset_databases: '重置数据库',
  move_data_root: '迁移数据目录',
};

export type TaskStatus = 'running' | 'success' | 'error';

export interface TaskProgressState {
  visible: boolean;
  taskName: string;
  percent: number;
  message: string;
  status: TaskStatus;
  /** The event task of the action this dialog started, while the panel shows it. */
  ownTask: string | null;
  /** The reply of that action has arrived: its message stays over the task's late events. */
  replied: boolean;
}

export const HIDDEN_PROGRESS: TaskProgressState = {
  visible: false, taskName: '', percent: 0, message: '', status: 'running', ownTask: null, replied: false,
};

export const SUCCESS_HIDE_MS = 3500;
export const FAILURE_HIDE_MS = 6000;

export const isTaskRunning = (state: TaskProgressState) => state.visible && state.status === 'running';

export function progressStart(taskName: string, message: string, ownTask: string | null = null): TaskProgressState {
  return { visible: true, taskName, percent: 5, message, status: 'running', ownTask, replied: false };
}

export function progressFinish(state: TaskProgressState, ok: boolean, message: string): TaskProgressState {
  return { ...state, visible: true, percent: 100, message, status: ok ? 'success' : 'error', replied: true };
}

/** The panel after one task_progress payload; the same object when the event is not shown. */
export function progressFromEvent(state: TaskProgressState, payload: unknown): TaskProgressState {
  if (payload === null || typeof payload !== 'object') return state;
  const { task, percent, message } = payload as Record<string, unknown>;
  if (typeof task !== 'string' || !Object.hasOwn(TASK_LABELS, task)) return state;
  if (state.visible && state.replied && state.ownTask === task) return state;
  const value = Math.max(0, Math.min(100, Number(percent) || 0));
  const own = state.visible && state.ownTask === task;
  return {
    visible: true,
    taskName: TASK_LABELS[task]!,
    percent: value,
    // A step's failure arrives in the line as the back end wrote it (a source's id, the HTTP
    // library's English): it reads as every other failure does.
    message: typeof message === 'string' && message.trim() !== '' ? readableFailure(message) : '',
    status: value >= 100 ? 'success' : 'running',
    ownTask: own ? task : null,
    replied: false,
  };
}

/** How long a finished panel stays, or null while it runs. */
export function hideDelay(state: TaskProgressState): number | null {
  if (!state.visible || state.status === 'running') return null;
  return state.status === 'success' ? SUCCESS_HIDE_MS : FAILURE_HIDE_MS;
}

// ---- backups, maintenance ----

export interface LocalBackupItem {
  timestamp: string;
  month: string;
  securitiesFile: string;
  financeFile: string;
}

/** The selection after a list load: kept while listed, else the newest, else none. */
export function pickBackup(list: readonly LocalBackupItem[], selected: string): string {
  if (list.some((b) => b.timestamp === selected)) return selected;
  return list[0]?.timestamp ?? '';
}

/** Where backups are written: the data root (the field, else the default folder), then the user's backups folder. */
export function backupPathText(dataDirectory: string, defaultRoot: string, userId: string | null | undefined): string {
  const root = dataDirectory.trim() || defaultRoot;
  return `${root.replace(/[\\/]+$/, '')}/users/${userStorageKey(userId)}/backups`;
}

export interface IntegrityReport {
  securitiesOk: boolean;
  securitiesMessage: string;
  financeOk: boolean;
  financeMessage: string;
}

export function integrityOutcome(report: IntegrityReport): { ok: boolean; message: string } {
  const text = `证券库: ${report.securitiesMessage}; 理财库: ${report.financeMessage}`;
  const ok = report.securitiesOk === true && report.financeOk === true;
  return { ok, message: ok ? `检查通过：${text}` : `发现潜在异常：${text}` };
}

export const RESET_CODE = 'ZVHRV-LCS-IHQD';
export const resetCodeMatches = (typed: string) => typed.trim() === RESET_CODE;

export const UNLOCK_CLICKS = 5;

/** One click on the version badge: the new count and whether the maintenance area is unlocked. */
export function badgeClick(count: number, unlocked: boolean): { count: number; unlocked: boolean } {
  if (unlocked) return { count: 0, unlocked: true };
  const next = count + 1;
  return next >= UNLOCK_CLICKS ? { count: 0, unlocked: true } : { count: next, unlocked: false };
}

/** Securities written by a list update: the new ones and the changed ones. */
export function writtenSecurities(reply: unknown): number {
  if (reply === null || typeof reply !== 'object') return 0;
  const { inserted, updated } = reply as Record<string, unknown>;
  return (Number(inserted) || 0) + (Number(updated) || 0);
}

/** The newest backup of a list (timestamps "YYYYMMDD_HHMMSS" sort as text), or empty. */
export function newestBackup(list: readonly LocalBackupItem[]): string {
  return list.reduce((best, b) => (b.timestamp > best ? b.timestamp : best), '');
}

function storedText(settings: SystemSettings | null, key: string, fallback: string): string {
  const value = settings?.[key];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

function storedCount(settings: SystemSettings | null, key: string, fallback: number): number {
  const value = Number(settings?.[key]);
  return Number.isInteger(value) && value > 0 ? value : fallback;
}

/** The trading sessions the price polling follows, as stored ("09:30-11:30, 13:00-15:00"). */
export function pollingHoursText(settings: SystemSettings | null): string {
  const at = (key: string, fallback: string) => storedText(settings, key, fallback);
  return `${at('morningStart', '09:30')}-${at('morningEnd', '11:30')}, ${at('afternoonStart', '13:00')}-${at('afternoonEnd', '15:00')}`;
}

/** The stored backup schedule in words: "每月自动备份、保留最近 12 份". */
export function backupPolicyText(settings: SystemSettings | null): string {
  const days = storedCount(settings, 'backupIntervalDays', 30);
  const keep = storedCount(settings, 'backupKeep', 12);
  const every = days === 1 ? '每天' : days === 7 ? '每周' : days === 30 ? '每月' : `每 ${days} 天`;
  return `${every}自动备份、保留最近 ${keep} 份`;
}

/** How the policy sentence opens: a schedule the user set is no longer the system's default. */
export function backupPolicyLead(settings: SystemSettings | null): string {
  return backupPolicyText(settings) === backupPolicyText(null) ? '系统默认采用' : '当前采用';
}

/** A server's modification time (an HTTP date) as local "YYYY-MM-DD HH:MM"; an unreadable one as it came. */
export function localMinuteText(httpDate: string): string {
  const at = new Date(httpDate);
  if (Number.isNaN(at.getTime())) return httpDate;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
}
