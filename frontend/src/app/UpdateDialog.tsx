import { useCallback, useEffect, useReducer, useRef } from 'react';
import { useEscapeLayer } from '../components/escapeLayers';
import { useFocusCycle } from '../components/focusCycle';
import { announceLayerOpened } from '../components/layerEvents';
import { createPortal } from 'react-dom';
import { AlertTriangle, CheckCircle2, Download, X } from 'lucide-react';
import { listenEvent, rawInvoke } from '../lib/shell';
import {
  downloadSources, formatBytes, formatSpeed, initialUpdateDialogState, updateDialogReducer, type ForceReason, type UpdateManifest,
} from '../lib/update';

export interface UpdateDialogProps {
  isOpen: boolean;
  onClose: () => void;
  currentVersion: string;
  remoteInfo: UpdateManifest | null;
  isForceUpdate: boolean;
  forceReason?: ForceReason | null;
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The offer of a new version, its download and the hand-over to the installer. */
export function UpdateDialog({ isOpen, onClose, currentVersion, remoteInfo, isForceUpdate, forceReason }: UpdateDialogProps) {
  const [state, dispatch] = useReducer(updateDialogReducer, undefined, initialUpdateDialogState);
  const card = useRef<HTMLDivElement>(null);
  const shown = isOpen && remoteInfo !== null && remoteInfo !== undefined;
  useFocusCycle(shown, card);
  useEffect(() => {
    if (shown) announceLayerOpened();
  }, [shown]);
  // The dialog is the top layer while shown: Escape closes it when it may be closed, and never
  // the settings dialog it may stand over.
  useEscapeLayer(shown, () => {
    if (!isForceUpdate && state.step !== 'downloading') onClose();
  });

  useEffect(() => {
    if (!isOpen) {
      dispatch({ type: 'reset' });
      return undefined;
    }
    const unlisten = listenEvent('update_download_progress', (e) => dispatch({ type: 'progress', payload: e.payload })).catch(() => null);
    return () => void unlisten.then((f) => f?.());
  }, [isOpen]);

  const download = useCallback(async () => {
    if (!remoteInfo || remoteInfo.downloadUrl.trim() === '') {
      dispatch({ type: 'no_url' });
      return;
    }
    dispatch({ type: 'download_started' });
    try {
      const path = await rawInvoke<string>('download_update_package', { urls: downloadSources(remoteInfo) });
      dispatch({ type: 'download_done', path });
    } catch (reason) {
      dispatch({ type: 'download_failed', reason });
    }
  }, [remoteInfo]);

  const install = useCallback(async () => {
    const filePath = state.progress.filePath;
    if (!filePath) return;
    dispatch({ type: 'installing' });
    await wait(150);
    try {
      await rawInvoke('launch_installer_and_exit', { filePath });
      dispatch({ type: 'install_returned' });
    } catch (reason) {
      dispatch({ type: 'install_failed', reason });
    }
  }, [state.progress.filePath]);

  if (!isOpen || !remoteInfo) return null;
  const { step, progress, error } = state;
  const downloading = step === 'downloading';
  const closable = !isForceUpdate && !downloading;
  const subtitle = isForceUpdate
    ? forceReason === 'min_compatible' ? '您当前版本过低，升级后方可使用。' : '该版本包含紧急关键更新，升级后方可继续使用。'
    : `当前系统版本: v${currentVersion}`;
  const button = 'rounded-md px-4 py-2 text-sm font-medium';

  return createPortal(
    <div data-update-dialog={step} className={`fixed inset-0 z-[10001] flex items-center justify-center p-4 ${isForceUpdate ? 'bg-black/80' : 'bg-black/60'}`}>
      <div ref={card} tabIndex={-1} role="dialog" aria-modal="true" aria-labelledby="update-title"
        className="outline-none flex max-h-[90vh] w-full max-w-[32rem] flex-col overflow-hidden rounded-xl border border-border bg-card text-card-foreground shadow-2xl">
        <div className="flex items-start justify-between gap-3 border-b border-border px-5 py-4">
          <div>
            <div className="flex items-center gap-2">
              <h2 id="update-title" className="text-base font-semibold">{isForceUpdate ? '必须升级新版本' : '发现新版本可用'}</h2>
              <span className="rounded bg-primary/15 px-2 py-0.5 text-xs font-medium text-primary">v{remoteInfo.latestVersion}</span>
            </div>
            <p className={`mt-1 text-xs ${isForceUpdate ? 'text-red-600' : 'text-muted-foreground'}`}>{subtitle}</p>
          </div>
          {closable && (
            <button type="button" title="稍后提醒" aria-label="稍后提醒" onClick={onClose}
              className="inline-flex h-8 w-8 items-center justify-center rounded-full text-muted-foreground hover:bg-muted hover:text-foreground">
              <X className="h-4 w-4" aria-hidden />
            </button>
          )}
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4 text-sm">
          {step === 'prompt' && (
            <div className="space-y-3">
              {remoteInfo.releaseDate && (
                <p className="text-xs text-muted-foreground">
                  发布时间: {remoteInfo.releaseDate}<span className="ml-3">最低兼容版本: v{remoteInfo.minCompatibleVersion}</span>
                </p>
              )}
              <div>
                <h3 className="mb-1 font-medium">更新日志说明:</h3>
                <div className="max-h-[12rem] overflow-y-auto whitespace-pre-wrap rounded-md bg-muted/50 p-3 text-muted-foreground">{remoteInfo.releaseNotes}</div>
              </div>
              {isForceUpdate && (
                <p className="flex gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-700 dark:text-amber-400">
                  <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden />
                  跨版本限制提示：您当前无法进行操作。选择升级将开始下载安装包；如暂不升级，可正常点击右下角退出程序。
                </p>
              )}
            </div>
          )}
          {downloading && (
            <div className="space-y-2">
              <p className="font-medium">正在下载最新安装包 ({progress.percent.toFixed(1)}%)</p>
              <p className="font-mono text-xs text-muted-foreground">
                {formatBytes(progress.downloaded)}{progress.total > 0 ? ` / ${formatBytes(progress.total)}` : ''} · {formatSpeed(progress.speedBytesPerSec)}
              </p>
              <div className="h-2 overflow-hidden rounded bg-muted">
                <div data-progress-bar="" className="h-full rounded bg-primary transition-[width]" style={{ width: `${Math.max(3, Math.min(100, progress.percent))}%` }} />
              </div>
              <p className="text-xs text-muted-foreground">请保持网络畅通，下载完成后将自动为您引导安装...</p>
            </div>
          )}
          {step === 'ready_to_install' && (
            <div className="flex gap-3">
              <CheckCircle2 className="h-6 w-6 shrink-0 text-emerald-500" aria-hidden />
              <div>
                <p className="font-medium">新版本安装包已准备就绪！</p>
                <p className="mt-1 text-muted-foreground">点击“立即安装”将启动更新安装程序并退出当前应用。</p>
              </div>
            </div>
          )}
          {step === 'installing' && (
            <div className="space-y-2">
              <p className="font-medium">正在安装新版本…</p>
              <p className="text-muted-foreground">安装程序已在后台运行，完成后将自动启动新版程序。</p>
              <div className="relative h-2 overflow-hidden rounded bg-muted">
                <div className="absolute inset-y-0 w-1/3 rounded bg-primary motion-safe:animate-[update-sweep_2s_linear_infinite]" />
              </div>
              <p className="text-xs text-muted-foreground">请勿手动关闭，应用即将自动退出并完成升级…</p>
            </div>
          )}
          {step === 'error' && (
            <div className="rounded-md border border-red-500/40 bg-red-500/10 p-3">
              <p className="font-medium text-red-600">在线升级遇到错误</p>
              <p data-update-error="" className="mt-1 break-words text-red-600/90">{error || '网络连接超时或远程升级包不可用'}</p>
            </div>
          )}
        </div>

        {step !== 'installing' && (
          <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
            {!isForceUpdate && step === 'prompt' && (
              <button type="button" onClick={onClose} className={`${button} border border-border hover:bg-muted`}>稍后升级</button>
            )}
            {isForceUpdate && !downloading && (
              <button type="button" onClick={() => void rawInvoke('exit_application').catch(() => {})}
                className={`${button} border border-red-500/40 text-red-600 hover:bg-red-500/10`}>退出程序</button>
            )}
            {step === 'prompt' && (
              <button type="button" onClick={() => void download()} className={`${button} inline-flex items-center gap-1 bg-primary text-primary-foreground hover:opacity-90`}>
                <Download className="h-4 w-4" aria-hidden />立即升级
              </button>
            )}
            {step === 'error' && (
              <button type="button" onClick={() => void download()} className={`${button} bg-primary text-primary-foreground hover:opacity-90`}>重试下载</button>
            )}
            {step === 'ready_to_install' && (
              <button type="button" onClick={() => void install()} className={`${button} bg-primary text-primary-foreground hover:opacity-90`}>立即安装</button>
            )}
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
