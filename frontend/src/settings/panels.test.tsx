import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';
import { resetSecretStoreForTests } from '../auth/loginPreferences';

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));

const { MasterPasswordPanel, passwordFieldsError } = await import('./MasterPasswordPanel');
const { WebDavPanel, resetWebDavMemoryForTests } = await import('./WebDavPanel');
const { isSealedName, restorePassword, sizeText } = await import('./webdavRules');

beforeEach(() => {
  localStorage.clear();
  resetSecretStoreForTests();
  resetWebDavMemoryForTests();
});
afterEach(cleanup);

const dialog = () => within(screen.getByRole('dialog'));

describe('the master-password panel', () => {
  it.each([
    ['setup', { oldPassword: '', newPassword: '12345', confirm: '12345' }, '主密码长度不能少于 6 位'],
    ['setup', { oldPassword: '', newPassword: '      ', confirm: '      ' }, null],
    ['setup', { oldPassword: '', newPassword: '密码密码密码', confirm: '密码密码密码' }, null],
    ['setup', { oldPassword: '', newPassword: '123456', confirm: '123457' }, '两次输入的密码不一致'],
    ['change', { oldPassword: '', newPassword: '123456', confirm: '123456' }, '请输入当前旧主密码'],
    ['change', { oldPassword: 'old', newPassword: '123', confirm: '123' }, '新密码长度不能少于 6 位'],
    ['change', { oldPassword: 'old', newPassword: '123456', confirm: '12345x' }, '两次输入的新密码不一致'],
    ['disable', { oldPassword: '', newPassword: '', confirm: '' }, '请输入当前主密码进行身份验证'],
  ] as const)('%s %j: %s', (kind, fields, refusal) => {
    expect(passwordFieldsError(kind, fields)).toBe(refusal);
  });

  it('shows the back end\'s refusal in the open dialog, empties the fields on reopening, and reads truthfully once set', async () => {
    const shell = installFakeShell();
    let set = false;
    shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'get_vault_status') return { isEncrypted: set, rememberCredential: set, isUnlocked: true, updatedAt: null };
      if (cmd === 'setup_master_password') {
        if (String(args.password).trim().length < 6) throw { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 主密码长度至少 6 位' };
        set = true;
      }
      return null;
    });
    render(<MasterPasswordPanel />);
    expect((await screen.findByText('未设置主密码')).textContent).toBe('未设置主密码');
    expect(document.body.textContent).not.toMatch(/零知识|已加密保护|强加密/);
    fireEvent.click(screen.getByRole('button', { name: '设置主密码' }));
    fireEvent.change(dialog().getByPlaceholderText('设置主密码...'), { target: { value: '      ' } });
    fireEvent.change(dialog().getByPlaceholderText('再次输入主密码...'), { target: { value: '      ' } });
    fireEvent.click(dialog().getByRole('button', { name: '确认设置主密码' }));
    expect((await dialog().findByRole('alert')).textContent).toBe('主密码长度至少 6 位');

    fireEvent.click(dialog().getByRole('button', { name: '取消' }));
    fireEvent.click(screen.getByRole('button', { name: '设置主密码' }));
    expect((dialog().getByPlaceholderText('设置主密码...') as HTMLInputElement).value).toBe('');
    expect(dialog().queryByRole('alert')).toBeNull();
    fireEvent.change(dialog().getByPlaceholderText('设置主密码...'), { target: { value: 'master-1' } });
    fireEvent.change(dialog().getByPlaceholderText('再次输入主密码...'), { target: { value: 'master-1' } });
    fireEvent.click(dialog().getByRole('button', { name: '确认设置主密码' }));
    await screen.findByText('主密码已成功设置。');
    expect(shell.invoke).toHaveBeenCalledWith('setup_master_password', { password: 'master-1', remember: true });
    expect((await screen.findByText('已设置主密码')).textContent).toBe('已设置主密码');
    expect(document.querySelector('[data-vault-status]')!.textContent).toBe('当前配置：已设置主密码 (已记住本机凭据)');
    expect(screen.getByText('主密码在启动时校验身份；账本数据库文件本身并未加密。')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '修改主密码' }));
    fireEvent.change(dialog().getByPlaceholderText('输入当前密码以核验身份...'), { target: { value: 'master-1' } });
    fireEvent.change(dialog().getByPlaceholderText('输入新主密码...'), { target: { value: 'master-2' } });
    fireEvent.change(dialog().getByPlaceholderText('再次输入新主密码...'), { target: { value: 'master-2' } });
    fireEvent.click(dialog().getByRole('button', { name: '确认修改' }));
    await screen.findByText('主密码已成功修改！');
    expect(shell.invoke).toHaveBeenCalledWith('change_master_password', { oldPassword: 'master-1', newPassword: 'master-2' });

    fireEvent.click(screen.getByRole('button', { name: '取消主密码' }));
    expect(dialog().getByText('关闭后启动时不再校验主密码。')).toBeTruthy();
  });
});

describe('the WebDAV panel', () => {
  it.each([
    ['vorlane_backup_20240601.raw.enc', false], ['vorlane_backup_20240601.enc', true], ['vorlane_backup.zip', false],
  ])('%s sealed: %s', (name, sealed) => {
    expect(isSealedName(name)).toBe(sealed);
  });

  it.each([[1536, '1.5 KB'], [0, '0.0 KB'], [1024 * 1024, '1024.0 KB']])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('restores with the typed password, else the configured one, else none', () => {
    const config = { endpoint: 'e', username: 'u', password: 'p', encryptionPassword: ' seal ' };
    expect(restorePassword(' typed ', config)).toBe('typed');
    expect(restorePassword('  ', config)).toBe('seal');
    expect(restorePassword('', { ...config, encryptionPassword: '  ' })).toBeNull();
  });

  function shellWithStore(records: Map<string, number[]>) {
    const shell = installFakeShell();
    shell.store.getRecord.mockImplementation(async (_h, _c, key) => records.get(key) ?? null);
    shell.store.insertRecord.mockImplementation(async (_h, _c, key, bytes) => { records.set(key, bytes); });
    return shell;
  }
  const bytesOf = (value: unknown) => Array.from(new TextEncoder().encode(JSON.stringify(value)));

  it('keeps the address per user in local storage and everything else in the user\'s secret record', async () => {
    const records = new Map([['webdav-credentials.u-1', bytesOf({ username: 'old-user', password: 'dav-secret', encryptionPassword: 'seal-1' })]]);
    shellWithStore(records);
    render(<WebDavPanel onRestored={() => {}} />);
    // Typed before the stored record has arrived: what was typed stays, the rest comes from the store.
    fireEvent.change(screen.getByPlaceholderText('坚果云注册邮箱或 NAS 账号'), { target: { value: 'nas-user' } });
    fireEvent.change(screen.getByPlaceholderText(/或 https:\/\/192\.168\.1\.10:5006/), { target: { value: 'http://nas:5005/dav/备份 1' } });
    await waitFor(() => expect((screen.getByPlaceholderText('输入 WebDAV 应用密码...') as HTMLInputElement).value).toBe('dav-secret'));
    fireEvent.click(screen.getByRole('button', { name: '坚果云 Nutstore' }));
    await waitFor(() => expect(JSON.parse(new TextDecoder().decode(Uint8Array.from(records.get('webdav-credentials.u-1')!))))
      .toEqual({ username: 'nas-user', password: 'dav-secret', encryptionPassword: 'seal-1' }));
    expect(JSON.parse(localStorage.getItem('tsl_webdav_config_v1.u-1')!)).toEqual({ endpoint: 'https://dav.jianguoyun.com/dav/' });
    expect(localStorage.getItem('tsl_webdav_config_v1')).toBeNull();
    const everything = Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n');
    expect(everything).not.toMatch(/dav-secret|seal-1|nas-user/);
    // The preset changed the address only.
    expect((screen.getByPlaceholderText('坚果云注册邮箱或 NAS 账号') as HTMLInputElement).value).toBe('nas-user');
  });

  it('uploads raw for a blank encryption password, lists, and restores a sealed snapshot with the configured password', async () => {
    const records = new Map([['webdav-credentials.u-1', bytesOf({ username: ' nas-user ', password: ' p ', encryptionPassword: '   ' })]]);
    localStorage.setItem('tsl_webdav_config_v1.u-1', JSON.stringify({ endpoint: ' http://nas:5005/dav/备份 1 ' }));
    const shell = shellWithStore(records);
    const listing = [
      { name: 'vorlane_backup_20240601_020000.enc', path: '/dav/a.enc', size: 1536, lastModified: 'Sat, 01 Jun 2024 02:00:00 GMT' },
      { name: 'vorlane_backup_20240501_020000.raw.enc', path: '/dav/b.raw.enc', size: 2048, lastModified: null },
    ];
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'upload_webdav_backup') return 'vorlane_backup_20240601_020000.raw.enc';
      if (cmd === 'list_webdav_backups') return listing;
      return null;
    });
    const onRestored = vi.fn();
    render(<WebDavPanel onRestored={onRestored} />);
    await waitFor(() => expect((screen.getByPlaceholderText('坚果云注册邮箱或 NAS 账号') as HTMLInputElement).value).toBe(' nas-user '));
    fireEvent.click(screen.getByRole('button', { name: '立即同步快照到云端' }));
    await screen.findByText('账本快照上传成功！已漫游至远端: vorlane_backup_20240601_020000.raw.enc');
    expect(shell.invoke).toHaveBeenCalledWith('upload_webdav_backup', { endpoint: 'http://nas:5005/dav/备份 1', username: 'nas-user', password: ' p ', encryptionPassword: null });
    await screen.findByText('2 份可用快照');
    const sealed = document.querySelector('[data-remote-item="vorlane_backup_20240601_020000.enc"]')!;
    const raw = document.querySelector('[data-remote-item="vorlane_backup_20240501_020000.raw.enc"]')!;
    expect(sealed.textContent).toContain('密文');
    // The server's HTTP date, shown as local minutes.
    expect(sealed.textContent).toMatch(/大小: 1\.5 KB · 修改时间: 2024-0[56]-\d\d \d\d:00恢复/);
    expect(raw.textContent).not.toContain('密文');

    fireEvent.click(within(raw as HTMLElement).getByRole('button', { name: '恢复此版本' }));
    expect(dialog().queryByPlaceholderText('加密上传时填写的密码...')).toBeNull();
    fireEvent.click(dialog().getByRole('button', { name: '取消' }));

    fireEvent.change(screen.getByPlaceholderText(/独立密码端到端加密/), { target: { value: ' seal-1 ' } });
    fireEvent.click(within(sealed as HTMLElement).getByRole('button', { name: '恢复此版本' }));
    const typed = dialog().getByPlaceholderText('加密上传时填写的密码...') as HTMLInputElement;
    expect(typed.value).toBe(' seal-1 ');
    fireEvent.change(typed, { target: { value: '' } });
    fireEvent.click(dialog().getByRole('button', { name: '确认恢复覆盖' }));
    await waitFor(() => expect(onRestored).toHaveBeenCalledTimes(1));
    expect(shell.invoke).toHaveBeenCalledWith('restore_webdav_backup', {
      endpoint: 'http://nas:5005/dav/备份 1', username: 'nas-user', password: ' p ', fileName: 'vorlane_backup_20240601_020000.enc', encryptionPassword: 'seal-1',
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('tells an unread list from an empty one, says when a refresh failed, and clears old red lines once the server answers', async () => {
    const records = new Map([['webdav-credentials.u-1', bytesOf({ username: 'u', password: 'p', encryptionPassword: 'seal' })]]);
    localStorage.setItem('tsl_webdav_config_v1.u-1', JSON.stringify({ endpoint: 'http://127.0.0.1:1/dav/' }));
    const shell = shellWithStore(records);
    let answer: 'fail' | 'list' = 'list';
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'upload_webdav_backup') throw { code: 'NETWORK', message: '网络错误', detail: '网络错误: 连接被拒绝' };
      if (cmd === 'list_webdav_backups') {
        if (answer === 'fail') throw { code: 'NETWORK', message: '网络错误', detail: '网络错误: 连接被拒绝' };
        return [{ name: 'vorlane_backup_20240601_020000.enc', path: '/dav/a.enc', size: 1024, lastModified: null }];
      }
      return null;
    });
    const onRestored = vi.fn();
    render(<WebDavPanel onRestored={onRestored} />);
    const count = () => document.querySelector('[data-remote-count]')!.textContent;
    expect(count()).toBe('尚未读取');
    expect(document.body.textContent).not.toContain('远端暂无备份');
    await waitFor(() => expect((screen.getByPlaceholderText('输入 WebDAV 应用密码...') as HTMLInputElement).value).toBe('p'));

    fireEvent.click(screen.getByRole('button', { name: '刷新远端快照' }));
    await screen.findByText('1 份可用快照');
    answer = 'fail';
    fireEvent.click(screen.getByRole('button', { name: '刷新远端快照' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^获取远端快照失败: .*连接被拒绝/);
    expect(count()).toBe('读取失败');
    expect(document.querySelector('[data-remote-item]')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '立即同步快照到云端' }));
    await screen.findByText(/^上传失败: /);
    answer = 'list';
    fireEvent.click(screen.getByRole('button', { name: '刷新远端快照' }));
    await screen.findByText('1 份可用快照');
    expect(document.body.textContent).not.toMatch(/上传失败|获取远端快照失败/);

    // Enter in the password field confirms the restore.
    fireEvent.click(screen.getByRole('button', { name: '恢复此版本' }));
    const typed = dialog().getByPlaceholderText('加密上传时填写的密码...') as HTMLInputElement;
    fireEvent.submit(typed.form!);
    await waitFor(() => expect(onRestored).toHaveBeenCalledTimes(1));
    expect(shell.invoke).toHaveBeenCalledWith('restore_webdav_backup', expect.objectContaining({ fileName: 'vorlane_backup_20240601_020000.enc', encryptionPassword: 'seal' }));
  });

  it('an incomplete connection is refused without a call', async () => {
    const shell = shellWithStore(new Map());
    render(<WebDavPanel onRestored={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '测试连通性' }));
    expect(screen.getByText('请先填写服务器地址、用户名及密码')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '立即同步快照到云端' }));
    expect(screen.getByText('请先完整配置 WebDAV 连接信息')).toBeTruthy();
    expect(shell.invoke).not.toHaveBeenCalled();
  });
});
