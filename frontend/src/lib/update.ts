/**
 * The update check: whether a newer version exists and whether it must be installed.
 *
 * The manifest's address is the back end's setting; the page asks the back end for
 * it (`get_update_manifest`), which replies null when this build names no manifest,
 * else the status and body of one GET. Everything else is decided here.
 */
import { commandErrorText, readableFailure } from './command';
import { getAppVersion, rawInvoke } from './shell';

/** The version this page was built as, for when the shell cannot say. */
export const APP_VERSION = '0.7.1';
export const CHECK_TIMEOUT_MS = 6000;
export const DEFAULT_RELEASE_NOTES = '优化已知问题并提升稳定性。';

export interface UpdateManifest {
  latestVersion: string;
  minCompatibleVersion: string;
  releaseNotes: string;
  downloadUrl: string;
  backupDownloadUrls: string[];
  forceUpdate: boolean;
  releaseDate?: string;
}

export type ForceReason = 'min_compatible' | 'flag';

export type UpdateCheckResult =
  | { type: 'up_to_date'; currentVersion: string }
  | { type: 'optional_update'; currentVersion: string; manifest: UpdateManifest }
  | { type: 'force_update'; currentVersion: string; manifest: UpdateManifest; reason: ForceReason }
  | { type: 'error'; message: string }
  /** This build names no manifest: there is nothing to check, and nothing is said. */
  | { type: 'unconfigured' };

/** The back end's reply to `get_update_manifest`. */
export type ManifestReply = { status: number; body: string } | null;

/** Compares two version texts: 1, 0 or -1. "v0.7.1" equals "0.7.1"; "0.8" equals "0.8.0". */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.trim().replace(/^[vV]/, '').trim().split('.').map((p) => {
    const digits = /^\d+/.exec(p.trim());
    return digits ? Number.parseInt(digits[0], 10) : 0;
  });
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

/** The manifest with every default applied; null when it names no latest version. */
export function normaliseManifest(raw: unknown): UpdateManifest | null {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const m = raw as Record<string, unknown>;
  if (!nonBlank(m.latestVersion)) return null;
  const latestVersion = m.latestVersion.trim();
  return {
    latestVersion,
    minCompatibleVersion: nonBlank(m.minCompatibleVersion) ? m.minCompatibleVersion.trim() : latestVersion,
    releaseNotes: nonBlank(m.releaseNotes) ? m.releaseNotes : DEFAULT_RELEASE_NOTES,
    downloadUrl: typeof m.downloadUrl === 'string' ? m.downloadUrl.trim() : '',
    backupDownloadUrls: Array.isArray(m.backupDownloadUrls) ? m.backupDownloadUrls.filter((u): u is string => typeof u === 'string') : [],
    forceUpdate: m.forceUpdate === true,
    ...(nonBlank(m.releaseDate) ? { releaseDate: m.releaseDate } : {}),
  };
}

/** What a manifest means for the running version. */
export function judgeManifest(manifest: UpdateManifest, currentVersion: string): UpdateCheckResult {
  if (compareVersions(manifest.latestVersion, currentVersion) <= 0) return { type: 'up_to_date', currentVersion };
  if (compareVersions(currentVersion, manifest.minCompatibleVersion) < 0) {
    return { type: 'force_update', currentVersion, manifest, reason: 'min_compatible' };
  }
  if (manifest.forceUpdate) return { type: 'force_update', currentVersion, manifest, reason: 'flag' };
  return { type: 'optional_update', currentVersion, manifest };
}

export const UNREADABLE_MANIFEST_TEXT = '版本服务器返回的内容不是有效的版本信息';

const networkError = (text: string): UpdateCheckResult => ({ type: 'error', message: `网络异常，无法连接至版本服务器: ${text}` });

export interface UpdateCheckDeps {
  fetchManifest: () => Promise<ManifestReply>;
  currentVersion: () => Promise<string>;
  timeoutMs: number;
}

const defaultDeps: UpdateCheckDeps = {
  fetchManifest: () => rawInvoke<ManifestReply>('get_update_manifest'),
  currentVersion: () => getAppVersion(),
  timeoutMs: CHECK_TIMEOUT_MS,
};

/** Reads the manifest and judges it; never rejects. */
export async function checkForUpdate(deps: Partial<UpdateCheckDeps> = {}): Promise<UpdateCheckResult> {
  const { fetchManifest, currentVersion, timeoutMs } = { ...defaultDeps, ...deps };
  let timer: ReturnType<typeof setTimeout> | undefined;
  let reply: ManifestReply;
  try {
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`请求超时 (${timeoutMs / 1000} 秒)`)), timeoutMs);
    });
    reply = await Promise.race([fetchManifest(), timeout]);
  } catch (error) {
    return networkError(commandErrorText(error));
  } finally {
    clearTimeout(timer);
  }
  if (reply === null || reply === undefined) return { type: 'unconfigured' };
  if (!(reply.status >= 200 && reply.status < 300)) return { type: 'error', message: `检查版本失败 (HTTP ${reply.status})` };
  let body: unknown;
  try {
    body = JSON.parse(reply.body);
  } catch {
    // The server answered: what it sent is no manifest, which is not a network failure,
    // and the parser's English says nothing to the person.
    return { type: 'error', message: UNREADABLE_MANIFEST_TEXT };
  }
  const manifest = normaliseManifest(body);
  if (!manifest) return { type: 'error', message: '获取到的远程版本数据格式不完整' };
  const version = await currentVersion().catch(() => APP_VERSION);
  return judgeManifest(manifest, version || APP_VERSION);
}

/**
 * What the settings' own check says for a result that opens no update dialog; null for
 * an offer (the dialog says it).
 */
export function updateCheckAnswer(result: UpdateCheckResult): string | null {
  switch (result.type) {
    case 'optional_update':
    case 'force_update':
      return null;
    case 'up_to_date':
      return `当前软件已是最新版本 (v${result.currentVersion})`;
    case 'error':
      return `检查新版本失败: ${result.message}`;
    default:
      return '检查新版本失败: 此版本未配置更新服务地址';
  }
}

const MB = 1024 * 1024;

/** "0 B", KB below a mebibyte, else MB; one decimal. */
export function formatBytes(n: unknown): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0 B';
  return n < MB ? `${(n / 1024).toFixed(1)} KB` : `${(n / MB).toFixed(1)} MB`;
}

/** "0 KB/s", KB/s with one decimal below a mebibyte per second, else MB/s with two. */
export function formatSpeed(bytesPerSecond: unknown): string {
  const n = bytesPerSecond;
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0 KB/s';
  return n < MB ? `${(n / 1024).toFixed(1)} KB/s` : `${(n / MB).toFixed(2)} MB/s`;
}

// --- the dialog's steps ------------------------------------------------------------

export type UpdateStep = 'prompt' | 'downloading' | 'ready_to_install' | 'installing' | 'error';

export interface DownloadProgress {
  downloaded: number;
  total: number;
  percent: number;
  speedBytesPerSec: number;
  filePath: string;
  status: string;
}

export interface UpdateDialogState {
  step: UpdateStep;
  progress: DownloadProgress;
  error: string;
}

export const initialUpdateDialogState = (): UpdateDialogState => ({
  step: 'prompt',
  progress: { downloaded: 0, total: 0, percent: 0, speedBytesPerSec: 0, filePath: '', status: 'downloading' },
  error: '',
});

export type UpdateDialogAction =
  | { type: 'reset' }
  | { type: 'progress'; payload: unknown }
  | { type: 'no_url' }
  | { type: 'download_started' }
  | { type: 'download_done'; path: string }
  | { type: 'download_failed'; reason: unknown }
  | { type: 'installing' }
  | { type: 'install_returned' }
  | { type: 'install_failed'; reason: unknown };

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function updateDialogReducer(state: UpdateDialogState, action: UpdateDialogAction): UpdateDialogState {
  switch (action.type) {
    case 'reset':
      return initialUpdateDialogState();
    case 'progress': {
      const p = (action.payload ?? {}) as Record<string, unknown>;
      const status = typeof p.status === 'string' ? p.status : 'downloading';
      const progress: DownloadProgress = {
        downloaded: num(p.downloaded), total: num(p.total), percent: num(p.percent), speedBytesPerSec: num(p.speedBytesPerSec),
        filePath: typeof p.filePath === 'string' ? p.filePath : '', status,
      };
      if (status === 'completed') return { ...state, progress, step: 'ready_to_install' };
      if (status === 'error') {
        return { ...state, progress, step: 'error', error: nonBlank(p.errorMessage) ? readableFailure(p.errorMessage) : '下载安装包失败，请检查网络后重试。' };
      }
      return { ...state, progress };
    }
    case 'no_url':
      return { ...state, step: 'error', error: '未找到有效的新版本下载地址' };
    case 'download_started':
      return { ...state, step: 'downloading', error: '' };
    case 'download_done':
      return { ...state, step: 'ready_to_install', progress: { ...state.progress, filePath: action.path, percent: 100 } };
    case 'download_failed':
      return { ...state, step: 'error', error: commandErrorText(action.reason) };
    case 'installing':
      return { ...state, step: 'installing' };
    case 'install_returned':
      return { ...state, step: 'ready_to_install' };
    case 'install_failed':
      return { ...state, step: 'error', error: `启动安装程序失败：${commandErrorText(action.reason)}` };
  }
}

/** The sources of a download, the first one first, blanks dropped. */
export function downloadSources(manifest: UpdateManifest): string[] {
  return [manifest.downloadUrl, ...manifest.backupDownloadUrls].map((u) => u.trim()).filter((u) => u !== '');
}
