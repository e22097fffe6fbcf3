import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';
import { normaliseManifest, type UpdateManifest } from '../lib/update';
import { UpdateDialog } from './UpdateDialog';

const manifest = (extra: Record<string, unknown> = {}): UpdateManifest =>
  normaliseManifest({ latestVersion: '0.7.2', minCompatibleVersion: '0.7.0', downloadUrl: 'https://a/pkg', backupDownloadUrls: ['', 'https://b/pkg'], ...extra })!;
const step = () => document.querySelector('[data-update-dialog]')?.getAttribute('data-update-dialog') ?? null;

describe('the update dialog', () => {
  it('downloads from every source with progress, then a refused hand-over shows its text and the program runs on', async () => {
    const shell = installFakeShell();
    let finish: (path: string) => void = () => {};
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'download_update_package') return new Promise((r) => { finish = r; });
      if (cmd === 'launch_installer_and_exit') throw { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '安装包签名校验失败: /tmp/u/pkg' };
      return null;
    });
    render(<UpdateDialog isOpen onClose={() => {}} currentVersion="0.7.1" remoteInfo={manifest({ releaseDate: '2026-12-15' })} isForceUpdate={false} />);
    expect(screen.getByText('发现新版本可用')).toBeTruthy();
    expect(screen.getByText('当前系统版本: v0.7.1')).toBeTruthy();
    expect(screen.getByText(/发布时间: 2026-12-15/)).toBeTruthy();

    fireEvent.click(screen.getByText('立即升级'));
    expect(step()).toBe('downloading');
    expect(shell.invoke).toHaveBeenCalledWith('download_update_package', { urls: ['https://a/pkg', 'https://b/pkg'] });
    expect(screen.queryByLabelText('稍后提醒')).toBeNull();
    act(() => shell.__dispatch('update_download_progress', { status: 'downloading', downloaded: 1536, total: 0, percent: 1.25, speedBytesPerSec: 2 * 1048576 }));
    expect(screen.getByText('正在下载最新安装包 (1.3%)')).toBeTruthy();
    expect(screen.getByText('1.5 KB · 2.00 MB/s')).toBeTruthy();
    expect((document.querySelector('[data-progress-bar]') as HTMLElement).style.width).toBe('3%');
    act(() => shell.__dispatch('update_download_progress', { status: 'downloading', downloaded: 2097152, total: 4194304, percent: 50 }));
    expect(screen.getByText('2.0 MB / 4.0 MB · 0 KB/s')).toBeTruthy();

    await act(async () => finish('/tmp/u/pkg'));
    expect(step()).toBe('ready_to_install');
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByText('立即安装'));
      expect(step()).toBe('installing');
      expect(shell.invoke).not.toHaveBeenCalledWith('launch_installer_and_exit', expect.anything());
      await act(async () => { await vi.advanceTimersByTimeAsync(200); });
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(step()).toBe('error'));
    expect(shell.invoke).toHaveBeenCalledWith('launch_installer_and_exit', { filePath: '/tmp/u/pkg' });
    expect(document.querySelector('[data-update-error]')!.textContent).toBe('启动安装程序失败：安装包签名校验失败');
    expect(screen.getByText('重试下载')).toBeTruthy();
  });

  it('without a download address says so at once', () => {
    installFakeShell();
    render(<UpdateDialog isOpen onClose={() => {}} currentVersion="0.7.1" remoteInfo={manifest({ downloadUrl: '' })} isForceUpdate={false} />);
    fireEvent.click(screen.getByText('立即升级'));
    expect(document.querySelector('[data-update-error]')!.textContent).toBe('未找到有效的新版本下载地址');
  });

  it.each([
    ['min_compatible', '您当前版本过低，升级后方可使用。'],
    ['flag', '该版本包含紧急关键更新，升级后方可继续使用。'],
  ] as const)('forced (%s): no close, Escape and the backdrop do nothing, quitting is offered', (reason, text) => {
    const shell = installFakeShell();
    const onClose = vi.fn();
    render(<UpdateDialog isOpen onClose={onClose} currentVersion="0.7.1" remoteInfo={manifest()} isForceUpdate forceReason={reason} />);
    expect(screen.getByText('必须升级新版本')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByLabelText('稍后提醒')).toBeNull();
    expect(screen.queryByText('稍后升级')).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(document.querySelector('[data-update-dialog]')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('退出程序'));
    expect(shell.invoke).toHaveBeenCalledWith('exit_application', {});
  });

  it('starts again at the offer after closing', () => {
    installFakeShell();
    const props = { onClose: () => {}, currentVersion: '0.7.1', remoteInfo: manifest({ downloadUrl: '' }), isForceUpdate: false };
    const { rerender } = render(<UpdateDialog isOpen {...props} />);
    fireEvent.click(screen.getByText('立即升级'));
    expect(step()).toBe('error');
    rerender(<UpdateDialog isOpen={false} {...props} />);
    rerender(<UpdateDialog isOpen {...props} />);
    expect(step()).toBe('prompt');
  });
});
