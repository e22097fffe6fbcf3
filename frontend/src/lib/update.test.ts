// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  checkForUpdate, compareVersions, formatBytes, formatSpeed, initialUpdateDialogState, normaliseManifest, updateDialogReducer,
  type ManifestReply, type UpdateDialogAction,
} from './update';

const reply = (body: unknown, status = 200): ManifestReply => ({ status, body: typeof body === 'string' ? body : JSON.stringify(body) });
const check = (r: ManifestReply | Promise<ManifestReply>, version = '0.7.1') =>
  checkForUpdate({ fetchManifest: () => Promise.resolve(r), currentVersion: async () => version });

describe('versions', () => {
  it.each([
    ['0.7.10', '0.7.9', 1], ['v0.7.1', '0.7.1', 0], ['0.8', '0.8.0', 0], ['V 1.0', '0.9.9', 1], ['0.7.1', '0.7.2', -1],
    ['0.7.1-beta', '0.7.1', 0], ['x.2', '0.2', 0], ['', '0', 0],
  ])('compareVersions(%j, %j) = %i', (a, b, r) => expect(compareVersions(a, b)).toBe(r));
});

describe('the update check', () => {
  it.each([
    ['up to date', { latestVersion: '0.7.1' }, { type: 'up_to_date', currentVersion: '0.7.1' }],
    ['older', { latestVersion: '0.7.0' }, { type: 'up_to_date', currentVersion: '0.7.1' }],
    ['too old to run', { latestVersion: '0.7.2', minCompatibleVersion: '0.7.2' }, { type: 'force_update', reason: 'min_compatible' }],
    ['flagged', { latestVersion: '0.7.2', minCompatibleVersion: '0.7.0', forceUpdate: true }, { type: 'force_update', reason: 'flag' }],
    ['flagged "true" as text', { latestVersion: '0.7.2', minCompatibleVersion: '0.7.1', forceUpdate: 'true' }, { type: 'optional_update' }],
    // Without a minimum the latest version is the minimum.
    ['no minimum', { latestVersion: '0.7.2' }, { type: 'force_update', reason: 'min_compatible' }],
    ['optional', { latestVersion: '0.8.0', minCompatibleVersion: '0.7.0' }, { type: 'optional_update' }],
    ['no latestVersion', { version: '0.8.0' }, { type: 'error', message: '获取到的远程版本数据格式不完整' }],
    ['a list', [], { type: 'error', message: '获取到的远程版本数据格式不完整' }],
  ])('%s', async (_what, body, expected) => {
    expect(await check(reply(body))).toMatchObject(expected);
  });

  it.each([
    ['an HTTP 500', reply('{}', 500), '检查版本失败 (HTTP 500)'],
    // The server answered: a body that is no JSON is no network failure.
    ['an unreadable body', reply('<html>'), /^版本服务器返回的内容不是有效的版本信息$/],
  ])('turns %s into an error', async (_what, r, message) => {
    const result = await check(r);
    expect(result.type).toBe('error');
    expect(result.type === 'error' && result.message).toMatch(message);
  });

  it('says nothing is configured when the build names no manifest, and turns a rejection into a network error', async () => {
    expect(await check(null)).toEqual({ type: 'unconfigured' });
    expect(await checkForUpdate({ fetchManifest: () => Promise.reject('Could not connect to server') })).toEqual({
      type: 'error', message: '网络异常，无法连接至版本服务器: Could not connect to server',
    });
  });

  it('gives up after 6 seconds', async () => {
    vi.useFakeTimers();
    try {
      const pending = checkForUpdate({ fetchManifest: () => new Promise(() => {}) });
      await vi.advanceTimersByTimeAsync(5999);
      let settled = false;
      void pending.then(() => { settled = true; });
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await pending).toEqual({ type: 'error', message: '网络异常，无法连接至版本服务器: 请求超时 (6 秒)' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('fills the defaults of a sparse manifest and keeps only text sources', () => {
    expect(normaliseManifest({ latestVersion: ' 0.8.0 ', backupDownloadUrls: 'https://b' })).toEqual({
      latestVersion: '0.8.0', minCompatibleVersion: '0.8.0', releaseNotes: '优化已知问题并提升稳定性。', downloadUrl: '',
      backupDownloadUrls: [], forceUpdate: false,
    });
    expect(normaliseManifest({ latestVersion: '1', backupDownloadUrls: ['https://b', 3], releaseDate: '2026-12-01' }))
      .toMatchObject({ backupDownloadUrls: ['https://b'], releaseDate: '2026-12-01' });
  });
});

describe('sizes and speeds', () => {
  it.each([
    [0, '0 B', '0 KB/s'], [-5, '0 B', '0 KB/s'], [Number.NaN, '0 B', '0 KB/s'], ['12', '0 B', '0 KB/s'],
    [1536, '1.5 KB', '1.5 KB/s'], [1048575, '1024.0 KB', '1024.0 KB/s'], [1048576, '1.0 MB', '1.00 MB/s'], [5 * 1048576 + 1, '5.0 MB', '5.00 MB/s'],
  ])('%s bytes: %s, %s', (n, bytes, speed) => {
    expect([formatBytes(n), formatSpeed(n)]).toEqual([bytes, speed]);
  });
});

describe('the dialog steps', () => {
  const run = (...actions: UpdateDialogAction[]) => actions.reduce(updateDialogReducer, initialUpdateDialogState());

  it('follows the download to the installer', () => {
    const s = run(
      { type: 'download_started' },
      { type: 'progress', payload: { status: 'downloading', downloaded: 512, total: 0, percent: 12.5, filePath: '' } },
    );
    expect(s.step).toBe('downloading');
    expect(s.progress).toEqual({ downloaded: 512, total: 0, percent: 12.5, speedBytesPerSec: 0, filePath: '', status: 'downloading' });
    expect(updateDialogReducer(s, { type: 'progress', payload: { status: 'completed', percent: 100, filePath: '/t/p' } }).step).toBe('ready_to_install');
    const done = updateDialogReducer(s, { type: 'download_done', path: '/t/pkg.tar.gz' });
    expect([done.step, done.progress.filePath, done.progress.percent]).toEqual(['ready_to_install', '/t/pkg.tar.gz', 100]);
    expect(updateDialogReducer(done, { type: 'installing' }).step).toBe('installing');
    expect(run({ type: 'installing' }, { type: 'install_returned' }).step).toBe('ready_to_install');
    expect(run({ type: 'install_failed', reason: '安装包签名校验失败: 签名不符' })).toMatchObject({
      step: 'error', error: '启动安装程序失败：安装包签名校验失败: 签名不符',
    });
  });

  it('keeps the later of the two texts of a failed download, and a retry clears it', () => {
    const event = { type: 'progress', payload: { status: 'error', errorMessage: 'HTTP 404' } } as const;
    const rejection = { type: 'download_failed', reason: { code: 'NETWORK', message: '所有升级源均下载失败，最后错误: HTTP 404', detail: null } } as const;
    expect(run({ type: 'download_started' }, event, rejection)).toMatchObject({ step: 'error', error: '所有升级源均下载失败：HTTP 404' });
    expect(run({ type: 'download_started' }, rejection, event)).toMatchObject({ step: 'error', error: 'HTTP 404' });
    expect(run({ type: 'progress', payload: { status: 'error' } }).error).toBe('下载安装包失败，请检查网络后重试。');
    expect(run(event, { type: 'download_started' })).toMatchObject({ step: 'downloading', error: '' });
    expect(run({ type: 'no_url' })).toMatchObject({ step: 'error', error: '未找到有效的新版本下载地址' });
    expect(run(event, { type: 'reset' })).toEqual(initialUpdateDialogState());
  });
});
