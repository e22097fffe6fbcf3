import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';

vi.mock('../auth/AuthProvider', () => ({
  useAuth: () => ({ user: { id: 'u-1', email: 'a@example.com' }, isOffline: false, signOut: async () => {} }),
}));

const { SettingsDialog } = await import('./SettingsDialog');

const STORED = {
  autoRefresh: true, refreshIntervalSecs: 5, backupKeep: 3, backupIntervalDays: 7, dividendTaxShortHoldingMaxDays: 60,
  analysisHighSinglePositionShare: 0.7, holidayPauseDates: ['2024-10-01'], dataDirectory: null,
};
const BACKUPS = [
  { timestamp: '20240601_020000', month: '2024-06', securitiesFile: 's', financeFile: 'f' },
  { timestamp: '20240501_020000', month: '2024-05', securitiesFile: 's', financeFile: 'f' },
];

function shellAnswering(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    const answer = answers[cmd];
    if (answer) return answer(args);
    if (cmd === 'get_system_settings') return STORED;
    if (cmd === 'list_available_backups_cmd') return BACKUPS;
    if (cmd === 'get_vault_status') return { isEncrypted: false, rememberCredential: false, isUnlocked: true, updatedAt: null };
    return null;
  });
  return shell;
}

function renderDialog(props: Partial<Parameters<typeof SettingsDialog>[0]> = {}) {
  const callbacks = {
    onClose: vi.fn(), onAppDataChanged: vi.fn(), onSidebarAutoCollapseChange: vi.fn(), onDarkModeChange: vi.fn(),
    onCheckUpdate: vi.fn(async () => {}),
  };
  render(<SettingsDialog isOpen sidebarAutoCollapse={false} darkMode {...callbacks} {...props} />);
  return callbacks;
}

const saveButton = () => screen.getByRole('button', { name: '保存设置' }) as HTMLButtonElement;
const switchOf = (label: string) => screen.getByRole('switch', { name: label });
const action = (label: string) => document.querySelector(`[data-action="${label}"]`) as HTMLButtonElement;

afterEach(cleanup);

describe('the settings dialog', () => {
  it('saves the stored settings with its edits, then polls at the stored interval and applies the switches', async () => {
    const shell = shellAnswering({ save_system_settings: (args) => args.input });
    const cb = renderDialog();
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('get_system_settings', {}));
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(switchOf('深色模式'));
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(switchOf('深色模式'));
    expect(saveButton().disabled).toBe(true);

    fireEvent.click(switchOf('侧边栏自动收起'));
    expect(switchOf('侧边栏自动收起').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(saveButton());
    await waitFor(() => expect(cb.onSidebarAutoCollapseChange).toHaveBeenCalledWith(true));
    expect(shell.invoke).toHaveBeenCalledWith('save_system_settings', { input: STORED });
    expect(shell.invoke).toHaveBeenCalledWith('start_price_polling', { input: { intervalSecs: 5 } });
    expect(shell.invoke).not.toHaveBeenCalledWith('restart_application', {});
    expect(cb.onDarkModeChange).not.toHaveBeenCalled();
    expect(saveButton().disabled).toBe(true);
  });

  it('after a failed load says so and does not save, so no default can overwrite the stored settings', async () => {
    shellAnswering({ get_system_settings: () => { throw { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: trailing characters at line 1 column 9' }; } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderDialog();
    expect((await screen.findByRole('alert')).textContent).toBe('加载系统设置失败：trailing characters at line 1 column 9');
    fireEvent.click(switchOf('启用实时行情自动刷新'));
    expect(saveButton().disabled).toBe(true);
  });

  it('reopened on another tab, shows that tab from its first commit, never the one it was closed on', async () => {
    shellAnswering({});
    const props = { onClose: vi.fn(), onAppDataChanged: vi.fn(), onSidebarAutoCollapseChange: vi.fn(), onDarkModeChange: vi.fn(), onCheckUpdate: vi.fn(async () => {}) };
    const dialog = (isOpen: boolean, defaultTab: 'help' | 'general') => (
      <SettingsDialog isOpen={isOpen} defaultTab={defaultTab} sidebarAutoCollapse={false} darkMode {...props} />
    );
    const loaded = () => waitFor(() => expect(document.querySelector('[data-settings-tab]')!.getAttribute('data-loaded')).toBe('true'));
    const { rerender } = render(dialog(true, 'help'));
    await loaded();
    rerender(dialog(false, 'general'));
    // Every value the tab attribute takes while the dialog opens again: an earlier one
    // shows as the old value of a change.
    const seen = new Set<string | null>();
    const observer = new MutationObserver(() => {});
    observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-settings-tab'], attributeOldValue: true });
    rerender(dialog(true, 'general'));
    for (const record of observer.takeRecords()) seen.add(record.oldValue);
    observer.disconnect();
    seen.add(document.querySelector('[data-settings-tab]')!.getAttribute('data-settings-tab'));
    expect([...seen]).toEqual(['general']);
    await loaded();
  });

  it('keeps the save disabled when a later opening fails to load, so the earlier record is not written back', async () => {
    let fail = false;
    shellAnswering({ get_system_settings: () => { if (fail) throw '设置文件损坏'; return STORED; } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const props = { onClose: vi.fn(), onAppDataChanged: vi.fn(), onSidebarAutoCollapseChange: vi.fn(), onDarkModeChange: vi.fn(), onCheckUpdate: vi.fn(async () => {}) };
    const { rerender } = render(<SettingsDialog isOpen sidebarAutoCollapse={false} darkMode {...props} />);
    // The stored hours and schedule are what the texts say.
    await waitFor(() => expect(document.body.textContent).toContain('09:30-11:30, 13:00-15:00'));
    rerender(<SettingsDialog isOpen={false} sidebarAutoCollapse={false} darkMode {...props} />);
    fail = true;
    rerender(<SettingsDialog isOpen sidebarAutoCollapse={false} darkMode {...props} />);
    expect((await screen.findByRole('alert')).textContent).toBe('加载系统设置失败：设置文件损坏');
    fireEvent.click(switchOf('启用实时行情自动刷新'));
    expect(saveButton().disabled).toBe(true);
  });

  it('chooses the new backup after 立即备份数据库 and says the stored schedule', async () => {
    let list = BACKUPS;
    shellAnswering({
      list_available_backups_cmd: () => list,
      run_backup_now: () => {
        list = [{ timestamp: '20240701_090000', month: '2024-07', securitiesFile: 's', financeFile: 'f' }, ...BACKUPS];
        return '/b/2024-07';
      },
    });
    renderDialog({ defaultTab: 'data' });
    const select = screen.getByLabelText('选择恢复备份') as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe('20240601_020000'));
    expect(document.body.textContent).toContain('每周自动备份、保留最近 3 份');
    fireEvent.change(select, { target: { value: '20240501_020000' } });
    fireEvent.click(action('立即备份数据库'));
    await waitFor(() => expect(select.value).toBe('20240701_090000'));
  });

  it('moves the data folder: progress by the move\'s events, the restart alert awaited, then the restart', async () => {
    let finishSave: (v: unknown) => void = () => {};
    const shell = shellAnswering({ save_system_settings: (args) => new Promise((r) => { finishSave = () => r(args.input); }) });
    renderDialog({ defaultTab: 'data' });
    const field = await screen.findByPlaceholderText('留空表示使用系统默认数据目录');
    await waitFor(() => expect(document.querySelector('[data-backup-path]')!.textContent).toContain('/home/u/.config/com.vorlane.desk/users/u-1/backups'));
    fireEvent.change(field, { target: { value: '/mnt/新目录' } });
    expect(document.querySelector('[data-backup-path]')!.textContent).toBe('当前备份路径: /mnt/新目录/users/u-1/backups');
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    fireEvent.click(saveButton());
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('save_system_settings', expect.anything()));
    act(() => shell.__dispatch('task_progress', { task: 'move_data_root', percent: 42, message: '已复制 4.2 MB / 10.0 MB' }));
    expect(screen.getByRole('status').textContent).toContain('迁移数据目录');
    expect(screen.getByRole('status').textContent).toContain('42%');
    expect(action('立即备份数据库').disabled).toBe(true);
    let closeAlert: () => void = () => {};
    shell.dialog.message.mockImplementationOnce(() => new Promise<void>((r) => { closeAlert = r; }));
    await act(async () => finishSave(null));
    expect(shell.dialog.message).toHaveBeenCalledWith('数据目录已变更，应用将立即重启以使数据库连接切换到新目录。');
    expect(shell.invoke.mock.calls.map((c) => c[0])).not.toContain('restart_application');
    await act(async () => closeAlert());
    expect(shell.invoke).toHaveBeenLastCalledWith('restart_application', {});
    expect(shell.invoke.mock.calls.find((c) => c[0] === 'save_system_settings')![1]).toEqual({ input: { ...STORED, dataDirectory: '/mnt/新目录' } });
  });

  it('a backup begun elsewhere blocks the maintenance actions until its 100 % event; other tasks are not shown', async () => {
    const shell = shellAnswering({});
    renderDialog({ defaultTab: 'data' });
    await waitFor(() => expect((screen.getByLabelText('选择恢复备份') as HTMLSelectElement).value).toBe('20240601_020000'));
    act(() => shell.__dispatch('task_progress', { task: 'analysis_recalculate', percent: 30, message: 'x' }));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => shell.__dispatch('task_progress', { task: 'backup_data', percent: 20, message: '正在复制证券库' }));
    for (const label of ['更新证券信息', '立即备份数据库', '从备份恢复', '数据库完整性检查']) expect(action(label).disabled).toBe(true);
    expect((screen.getByLabelText('选择恢复备份') as HTMLSelectElement).disabled).toBe(true);
    act(() => shell.__dispatch('task_progress', { task: 'backup_data', percent: 100, message: '备份完成' }));
    expect(action('立即备份数据库').disabled).toBe(false);
  });

  it('restores only after a yes, and the reply\'s message stays over the late events of its task', async () => {
    const shell = shellAnswering({ restore_from_backup_timestamp_cmd: () => '/b/2024-05' });
    const cb = renderDialog({ defaultTab: 'data' });
    const select = screen.getByLabelText('选择恢复备份') as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe('20240601_020000'));
    fireEvent.change(select, { target: { value: '20240501_020000' } });
    fireEvent.click(action('从备份恢复'));
    await waitFor(() => expect(shell.dialog.confirm).toHaveBeenCalledWith('确定要从备份快照 [20240501_020000] 恢复数据吗？\n恢复将覆盖当前运行库，请确认已做好最新备份。'));
    expect(shell.invoke.mock.calls.map((c) => c[0])).not.toContain('restore_from_backup_timestamp_cmd');

    shell.dialog.confirm.mockResolvedValueOnce(true);
    fireEvent.click(action('从备份恢复'));
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('恢复成功：/b/2024-05'));
    expect(shell.invoke).toHaveBeenCalledWith('restore_from_backup_timestamp_cmd', { timestamp: '20240501_020000' });
    expect(cb.onAppDataChanged).toHaveBeenCalledTimes(1);
    act(() => shell.__dispatch('task_progress', { task: 'restore_data', percent: 95, message: '修复近期数据' }));
    expect(screen.getByRole('status').textContent).toContain('恢复成功：/b/2024-05');
  });

  it('a finished task leaves after 3.5 s, a failed one after 6 s, and the close button hides it at once', async () => {
    const shell = shellAnswering({ check_database_integrity: () => { throw '数据库已锁定'; } });
    renderDialog({ defaultTab: 'data' });
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('list_available_backups_cmd', {}));
    vi.useFakeTimers();
    try {
      act(() => shell.__dispatch('task_progress', { task: 'update_securities', percent: 100, message: '同步完成' }));
      act(() => vi.advanceTimersByTime(3499));
      expect(screen.getByRole('status').textContent).toContain('同步完成');
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByRole('status')).toBeNull();

      fireEvent.click(action('数据库完整性检查'));
      await act(async () => {});
      expect(document.querySelector('[data-task-message]')!.textContent).toBe('完整性检查失败：数据库已锁定');
      act(() => vi.advanceTimersByTime(5999));
      expect(screen.queryByRole('status')).not.toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByRole('status')).toBeNull();

      act(() => shell.__dispatch('task_progress', { task: 'reset_databases', percent: 100, message: '数据库重置完成' }));
      fireEvent.click(screen.getByRole('button', { name: '关闭提示' }));
      expect(screen.queryByRole('status')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('with no backups the restore row is inert and the select says so', async () => {
    shellAnswering({ list_available_backups_cmd: () => [] });
    renderDialog({ defaultTab: 'data' });
    await screen.findByText('暂无可用完整备份');
    await waitFor(() => expect(action('从备份恢复').disabled).toBe(true));
  });

  it('an action\'s failure ends the panel in error with the action\'s name', async () => {
    shellAnswering({ run_backup_now: () => { throw { code: 'DB_ERROR', message: '数据库错误', detail: 'disk full' }; } });
    renderDialog({ defaultTab: 'data' });
    fireEvent.click(action('立即备份数据库'));
    await waitFor(() => expect(document.querySelector('[data-task-status]')!.getAttribute('data-task-status')).toBe('error'));
    expect(document.querySelector('[data-task-message]')!.textContent).toBe('备份数据失败：数据读写失败，请稍后重试: disk full');
  });

  it('the hidden reset: five badge clicks, then only the exact code lets it run', async () => {
    const shell = shellAnswering({});
    renderDialog({ defaultTab: 'data' });
    const badge = document.querySelector('[data-version-badge]') as HTMLButtonElement;
    for (let i = 0; i < 4; i += 1) fireEvent.click(badge);
    expect(screen.queryByText('⚠️ 高级开发者维护（危险区域）')).toBeNull();
    fireEvent.click(badge);
    expect(badge.textContent).toBe('v0.7.1 🛠️');
    fireEvent.click(action('重置数据库'));
    const confirm = screen.getByRole('button', { name: '确认彻底重置' }) as HTMLButtonElement;
    const input = screen.getByPlaceholderText('在此输入 ZVHRV-LCS-IHQD');
    fireEvent.change(input, { target: { value: 'ZVHRV-LCS' } });
    expect(confirm.disabled).toBe(true);
    fireEvent.change(input, { target: { value: ' ZVHRV-LCS-IHQD ' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('reset_all_databases', {}));
  });

  it('the update row waits for the shell\'s check', async () => {
    shellAnswering({});
    let answer: () => void = () => {};
    const onCheckUpdate = vi.fn(() => new Promise<void>((r) => { answer = r; }));
    renderDialog({ onCheckUpdate });
    const row = screen.getByRole('button', { name: '检查新版本' }) as HTMLButtonElement;
    fireEvent.click(row);
    expect(row.disabled).toBe(true);
    fireEvent.click(row);
    expect(onCheckUpdate).toHaveBeenCalledTimes(1);
    await act(async () => answer());
    expect(row.disabled).toBe(false);
  });
});
