import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  askConfirm,
  currentWindowLabel,
  DRAG_REGION_ATTRIBUTE,
  getAppDataDir,
  installDragRegions,
  listenEvent,
  NOT_DESKTOP_TEXT,
  notifyShellReady,
  onDragDrop,
  openSecretStore,
  rawInvoke,
  resetShellReadyForTests,
  showAlert,
  windowControls,
} from './shell';
import { installFakeShell } from '../test/fakeShell';

beforeEach(() => resetShellReadyForTests());

describe('outside the desktop shell', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['rawInvoke', () => rawInvoke('get_platforms')],
    ['listenEvent', () => listenEvent('price_update', () => {})],
    ['window controls', () => windowControls.minimize()],
    ['app data folder', () => getAppDataDir()],
    ['secret store', () => openSecretStore('/x')],
  ])('%s rejects with the notice text', async (_name, call) => {
    await expect(call()).rejects.toThrow(NOT_DESKTOP_TEXT);
  });

  it('has no window label and sends no ready signal', () => {
    expect(currentWindowLabel()).toBeNull();
    expect(() => notifyShellReady()).not.toThrow();
  });

  it('falls back to the browser alert and confirm', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    showAlert('保存失败');
    expect(alert).toHaveBeenCalledWith('保存失败');
    await expect(askConfirm('确定删除？')).resolves.toBe(true);
  });
});

describe('inside the desktop shell', () => {
  it('reads the window label without a call', () => {
    installFakeShell('mini');
    expect(currentWindowLabel()).toBe('mini');
  });

  it('hands command rejections to raw callers unchanged', async () => {
    const shell = installFakeShell();
    const rejection = { code: 'DB_ERROR', message: '数据库错误', detail: '数据库错误' };
    shell.invoke.mockRejectedValueOnce(rejection);
    await expect(rawInvoke('get_tags')).rejects.toBe(rejection);
  });

  it('registers listeners before listenEvent returns, so events queued until ready reach them', async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const pending = listenEvent('price_update', (e) => seen.push(e.payload));
    // The shell delivers its queue right after ready(), possibly before the
    // page has awaited anything.
    notifyShellReady();
    shell.__dispatch('price_update', { items: [] });
    expect(seen).toEqual([{ items: [] }]);

    const unlisten = await pending;
    unlisten();
    shell.__dispatch('price_update', { items: [1] });
    expect(seen).toHaveLength(1);
  });

  it('sends ready once per document', () => {
    const shell = installFakeShell();
    notifyShellReady();
    notifyShellReady();
    expect(shell.ready).toHaveBeenCalledTimes(1);
  });

  it('unwraps window-local events to their payload', async () => {
    const shell = installFakeShell();
    const drops: unknown[] = [];
    const sizes: unknown[] = [];
    await onDragDrop((e) => drops.push(e));
    await windowControls.onResized((size) => sizes.push(size));
    shell.__dispatch('vorlane://drag-drop', { type: 'drop', paths: ['/tmp/a.csv'] });
    shell.__dispatch('vorlane://window-resized', { width: 800, height: 600 });
    expect(drops).toEqual([{ type: 'drop', paths: ['/tmp/a.csv'] }]);
    expect(sizes).toEqual([{ width: 800, height: 600 }]);
  });

  it('moves the window from marked elements only and maximises on a double click', () => {
    const shell = installFakeShell();
    document.body.innerHTML = `<header ${DRAG_REGION_ATTRIBUTE}><button>x</button></header>`;
    const uninstall = installDragRegions();
    const header = document.querySelector('header')!;
    const button = document.querySelector('button')!;

    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 }));
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    expect(shell.window.startDragging).toHaveBeenCalledTimes(1);
    expect(shell.window.toggleMaximize).toHaveBeenCalledTimes(1);

    uninstall();
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    expect(shell.window.startDragging).toHaveBeenCalledTimes(1);
    document.body.innerHTML = '';
  });

  it('does not wait for an alert to be closed', () => {
    const shell = installFakeShell();
    shell.dialog.message.mockReturnValueOnce(new Promise(() => {}));
    expect(showAlert('导出失败')).toBeUndefined();
    expect(shell.dialog.message).toHaveBeenCalledWith('导出失败');
  });

  it('answers a confirmation only with a real yes', async () => {
    const shell = installFakeShell();
    shell.dialog.confirm.mockResolvedValueOnce(true).mockResolvedValueOnce(undefined as unknown as boolean);
    await expect(askConfirm('确定？')).resolves.toBe(true);
    await expect(askConfirm('确定？')).resolves.toBe(false);
  });

  it.each([
    ['/home/u/.config/com.vorlane.desk/', '/home/u/.config/com.vorlane.desk'],
    ['/home/u/.config/com.vorlane.desk', '/home/u/.config/com.vorlane.desk'],
    ['C:\\Users\\u\\AppData\\Roaming\\com.vorlane.desk\\\\', 'C:\\Users\\u\\AppData\\Roaming\\com.vorlane.desk'],
  ])('app data folder %j comes without a trailing separator', async (reported, expected) => {
    const shell = installFakeShell();
    shell.app.dataDir.mockResolvedValueOnce(reported);
    await expect(getAppDataDir()).resolves.toBe(expected);
  });

  it('passes secret-store bytes as plain number lists and back', async () => {
    const shell = installFakeShell();
    shell.store.getRecord.mockResolvedValueOnce([123, 125]);
    const store = await openSecretStore('/data/com.vorlane.deskauth-credentials.hold');
    const client = await store.loadClient('auth');
    expect(await client.get('login-preferences')).toEqual(new Uint8Array([123, 125]));
    await client.insert('login-preferences', new TextEncoder().encode('{}'));
    await store.save();
    expect(shell.store.initialize).toHaveBeenCalledWith('/data/com.vorlane.deskauth-credentials.hold');
    expect(shell.store.getRecord).toHaveBeenCalledWith('h1', 'auth', 'login-preferences');
    expect(shell.store.insertRecord).toHaveBeenCalledWith('h1', 'auth', 'login-preferences', [123, 125]);
    expect(shell.store.save).toHaveBeenCalledWith('h1');
  });

  it('rejects loading a missing client so that callers can create it', async () => {
    const shell = installFakeShell();
    shell.store.loadClient.mockRejectedValueOnce('client not found');
    const store = await openSecretStore('/s');
    await expect(store.loadClient('auth')).rejects.toBe('client not found');
    await expect(store.createClient('auth')).resolves.toBeDefined();
  });
});
