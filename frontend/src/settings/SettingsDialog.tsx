import { useCallback, useEffect, useRef, useState } from 'react';
import {
  CircleHelp, Database, Download, Globe, HardDrive, History, LogOut, MessageSquare, RefreshCw,
  Settings, ShieldCheck, Sparkles, TriangleAlert, Trash2, X,
} from 'lucide-react';
import { useAuth } from '../auth/AuthProvider';
import { Modal, MODAL_FOOTER } from '../components/Modal';
import { ExportSuccessDialog } from '../components/ExportSuccessDialog';
import { exportStamp, folderOf } from '../components/tableExport';
import { invokeCommand, commandErrorText } from '../lib/command';
import { askConfirm, getAppDataDir, getShell, listenEvent, saveFileDialog, showAlert } from '../lib/shell';
import { readLastExportDirectory, writeLastExportDirectory } from '../lib/storage';
import { APP_VERSION } from '../lib/update';
import { WEBSITE_URL } from '../lib/website';
import { joinClassNames } from '../lib/classNames';
import { FeedbackTab } from './feedback/FeedbackTab';
import { HelpManual } from './help/HelpManual';
import { MasterPasswordPanel } from './MasterPasswordPanel';
import { WebDavPanel } from './WebDavPanel';
import { ActionRow, Section, SwitchRow, TabButton } from './parts';
import {
  backupPathText, backupPolicyLead, backupPolicyText, badgeClick, buildSaveBody, editsFromSettings, formatActionError, hideDelay, HIDDEN_PROGRESS,
  integrityOutcome, isDirty, isTaskRunning, newestBackup, pickBackup, pollingHoursText, progressFinish, progressFromEvent, progressStart,
  resetCodeMatches, RESET_CODE, savedDataDirectory, settingsSnapshot, writtenSecurities,
  type IntegrityReport, type LocalBackupItem, type SettingsEdits, type SystemSettings, type TabId, type TaskProgressState,
} from './settingsRules';


export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onAppDataChanged: () => void;
  sidebarAutoCollapse: boolean;
  onSidebarAutoCollapseChange: (next: boolean) => void;
  darkMode: boolean;
  onDarkModeChange: (next: boolean) => void;
  defaultTab?: TabId;
  /** The shell's update check with its own alerts; resolves when it has answered. */
  /** The manual update check; resolves with the sentence to show for it, or nothing when it opened the update dialog. */
  onCheckUpdate: () => Promise<string | null | void>;
}

const TAB_LIST: { id: TabId; label: string; icon: typeof Settings }[] = [
  { id: 'general', label: '常规设置', icon: Settings },
  { id: 'data', label: '数据维护', icon: Database },
  { id: 'feedback', label: '用户反馈', icon: MessageSquare },
  { id: 'help', label: '帮助', icon: CircleHelp },
];

const FOOTER_HINTS: Record<TabId, string> = {
  help: '帮助内容会随着功能更新同步调整，建议按目录或搜索快速定位。',
  feedback: '提交反馈或查看历史处理状态；反馈数据将加密传输保存。',
  general: '修改后点击“保存设置”生效；如果只是查看帮助，不会修改任何设置。',
  data: '修改后点击“保存设置”生效；如果只是查看帮助，不会修改任何设置。',
};

const RESTART_TEXT = '数据目录已变更，应用将立即重启以使数据库连接切换到新目录。';

/** A native message the caller waits for: the restart must not come before it was read. */
async function alertAndWait(text: string): Promise<void> {
  const shell = getShell();
  if (!shell) {
    showAlert(text);
    return;
  }
  await shell.dialog.message(text).catch((error: unknown) => console.error('显示提示失败:', error));
}

function TaskProgressPanel({ state, onClose }: { state: TaskProgressState; onClose: () => void }) {
  if (!state.visible) return null;
  const bar = state.status === 'error' ? 'bg-red-500' : state.status === 'success' ? 'bg-emerald-500' : 'bg-primary';
  return (
    <div role="status" data-task-status={state.status} className="mx-5 mt-3 rounded-md border border-border bg-muted/40 px-3 py-2">
      <div className="flex items-center justify-between gap-2 text-sm">
        <span className="font-medium">{state.taskName}</span>
        <span className="flex items-center gap-2 text-xs text-muted-foreground">
          {Math.round(state.percent)}%
          {state.status !== 'running' && (
            <button type="button" title="关闭提示" aria-label="关闭提示" onClick={onClose} className="hover:text-foreground">
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          )}
        </span>
      </div>
      <div className="mt-1.5 h-1.5 overflow-hidden rounded bg-muted">
        <div className={joinClassNames('h-full transition-all', bar)} style={{ width: `${state.percent}%` }} />
      </div>
      <p data-task-message className={joinClassNames('mt-1.5 break-all text-xs', state.status === 'error' ? 'text-red-600' : 'text-muted-foreground')}>{state.message}</p>
    </div>
  );
}

interface TaskSpec<T> {
  label: string;
  start: string;
  ownTask: string | null;
  failureName: string;
  call: () => Promise<T>;
  /** The panel's end for a reply: a success text, or an outcome that may be a failure. */
  done: (reply: T) => string | { ok: boolean; message: string };
}

export function SettingsDialog({
  isOpen, onClose, onAppDataChanged, sidebarAutoCollapse, onSidebarAutoCollapseChange, darkMode, onDarkModeChange,
  defaultTab = 'general', onCheckUpdate,
}: SettingsDialogProps) {
  const { user, isOffline, signOut } = useAuth();
  const [tab, setTab] = useState<TabId>(defaultTab);
  const [openedOn, setOpenedOn] = useState<TabId>(defaultTab);
  // The answer of the last manual update check, shown in the dialog until the next check or opening.
  const [updateAnswer, setUpdateAnswer] = useState<string | null>(null);
  // The tab of an opening is set while rendering it, not by an effect after: the dialog's
  // first commit would otherwise show the tab it was last closed on, and reopened after the
  // first visit's manual it laid out and painted the whole manual before the general tab.
  const [opening, setOpening] = useState({ isOpen, defaultTab });
  if (opening.isOpen !== isOpen || opening.defaultTab !== defaultTab) {
    setOpening({ isOpen, defaultTab });
    if (isOpen) {
      setTab(defaultTab);
      setOpenedOn(defaultTab);
      setUpdateAnswer(null);
    }
  }
  const [edits, setEdits] = useState<SettingsEdits>({ autoRefresh: true, dataDirectory: '' });
  const [loadedSettings, setLoadedSettings] = useState<SystemSettings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [savedSnapshot, setSavedSnapshot] = useState('');
  const [sidebarSwitch, setSidebarSwitch] = useState(sidebarAutoCollapse);
  const [darkSwitch, setDarkSwitch] = useState(darkMode);
  const [applied, setApplied] = useState({ sidebar: sidebarAutoCollapse, dark: darkMode });
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<TaskProgressState>(HIDDEN_PROGRESS);
  const [ownBusy, setOwnBusy] = useState(false);
  const ownBusyRef = useRef(false);
  const [backups, setBackups] = useState<LocalBackupItem[]>([]);
  const [selectedBackup, setSelectedBackup] = useState('');
  const [loadingBackups, setLoadingBackups] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [exportedPath, setExportedPath] = useState<string | null>(null);
  const [badge, setBadge] = useState({ count: 0, unlocked: false });
  const [resetOpen, setResetOpen] = useState(false);
  const [resetTyped, setResetTyped] = useState('');
  const [checkingUpdate, setCheckingUpdate] = useState(false);
  const [defaultRoot, setDefaultRoot] = useState('');
  const selectedRef = useRef(selectedBackup);
  selectedRef.current = selectedBackup;
  const progressRef = useRef(progress);
  progressRef.current = progress;

  const blocked = ownBusy || isTaskRunning(progress);

  // After a backup the new one is the choice: the one chosen before is now an older copy.
  const loadBackups = useCallback(async (chooseNewest = false) => {
    setLoadingBackups(true);
    try {
      const list = await invokeCommand<LocalBackupItem[]>('list_available_backups_cmd');
      const items = Array.isArray(list) ? list : [];
      setBackups(items);
      setSelectedBackup(chooseNewest ? newestBackup(items) : pickBackup(items, selectedRef.current));
    } catch (error) {
      console.error('加载备份列表失败', error);
      setBackups([]);
      setSelectedBackup('');
    } finally {
      setLoadingBackups(false);
    }
  }, []);

  // The display switches follow the props at each opening and whenever the shell applies
  // a change; that alone neither moves the tab nor reads the settings again.
  useEffect(() => {
    if (!isOpen) return;
    setSidebarSwitch(sidebarAutoCollapse);
    setDarkSwitch(darkMode);
    setApplied({ sidebar: sidebarAutoCollapse, dark: darkMode });
  }, [isOpen, sidebarAutoCollapse, darkMode]);

  // Each opening: settings and backups read afresh, and task_progress listened to while
  // the dialog stays open.
  useEffect(() => {
    if (!isOpen) return undefined;
    // Only a task this dialog is still waiting for is known to run on; a panel left from
    // an earlier opening could wait forever for an event sent while the dialog was closed.
    if (!ownBusyRef.current) setProgress(HIDDEN_PROGRESS);
    let alive = true;
    // Nothing is saved before this opening's settings are read: a save sends the record as
    // loaded, and an earlier opening's record would write old values over the file.
    setLoadedSettings(null);
    invokeCommand<SystemSettings>('get_system_settings').then((settings) => {
      if (!alive) return;
      const loaded = settings && typeof settings === 'object' ? settings : {};
      const next = editsFromSettings(loaded);
      setLoadedSettings(loaded);
      setLoadError(null);
      setEdits(next);
      setSavedSnapshot(settingsSnapshot(next));
    }, (error: unknown) => {
      console.error('加载系统设置失败', error);
      if (!alive) return;
      setLoadedSettings(null);
      setLoadError(commandErrorText(error));
    });
    void loadBackups();
    getAppDataDir().then((dir) => alive && setDefaultRoot(dir), () => {});
    const unlisten = listenEvent('task_progress', (e) => {
      if (alive) setProgress((s) => progressFromEvent(s, e.payload));
    }).catch(() => null);
    return () => {
      alive = false;
      void unlisten.then((f) => f?.());
    };
  }, [isOpen, loadBackups]);

  useEffect(() => {
    const delay = hideDelay(progress);
    if (delay === null) return undefined;
    const timer = setTimeout(() => setProgress((s) => (s === progress ? { ...HIDDEN_PROGRESS } : s)), delay);
    return () => clearTimeout(timer);
  }, [progress]);

  const runTask = async <T,>(task: TaskSpec<T>) => {
    if (ownBusyRef.current || isTaskRunning(progressRef.current)) return;
    ownBusyRef.current = true;
    setOwnBusy(true);
    setProgress(progressStart(task.label, task.start, task.ownTask));
    try {
      const outcome = task.done(await task.call());
      const { ok, message } = typeof outcome === 'string' ? { ok: true, message: outcome } : outcome;
      setProgress((s) => progressFinish(s, ok, message));
    } catch (error) {
      setProgress((s) => progressFinish(s, false, formatActionError(task.failureName, error)));
    } finally {
      ownBusyRef.current = false;
      setOwnBusy(false);
    }
  };

  const updateSecurities = () => runTask({
    label: '更新证券信息', start: '正在从远程接口增量同步证券列表...', ownTask: 'update_securities', failureName: '更新证券信息',
    call: () => invokeCommand('update_securities_list'),
    done: (reply) => {
      onAppDataChanged();
      return `更新完成，成功写入 ${writtenSecurities(reply)} 条证券数据`;
    },
  });

  const backupNow = () => runTask({
    label: '立即备份数据库', start: '正在创建数据库备份快照...', ownTask: 'backup_data', failureName: '备份数据',
    call: () => invokeCommand<string>('run_backup_now'),
    done: (folder) => {
      void loadBackups(true);
      return `备份成功：${folder}`;
    },
  });

  const restore = async () => {
    if (blocked) return;
    if (backups.length === 0) {
      showAlert('当前没有可恢复的完整备份。');
      return;
    }
    const timestamp = selectedBackup;
    const question = timestamp ? `确定要从备份快照 [${timestamp}] 恢复数据吗？` : '确定要从最新备份恢复数据吗？';
    if (!(await askConfirm(`${question}\n恢复将覆盖当前运行库，请确认已做好最新备份。`))) return;
    await runTask({
      label: '从备份恢复', start: timestamp ? `正在从备份快照 ${timestamp} 恢复...` : '正在从最新备份恢复...',
      ownTask: 'restore_data', failureName: '恢复数据',
      call: () => (timestamp
        ? invokeCommand<string>('restore_from_backup_timestamp_cmd', { timestamp })
        : invokeCommand<string>('restore_from_latest_backup_cmd')),
      done: (folder) => {
        onAppDataChanged();
        return `恢复成功：${folder}`;
      },
    });
  };

  const checkIntegrity = () => runTask({
    label: '数据库完整性检查', start: '正在校验数据库文件完整性与只读状态...', ownTask: null, failureName: '完整性检查',
    call: () => invokeCommand<IntegrityReport>('check_database_integrity'),
    done: integrityOutcome,
  });

  const resetDatabases = () => runTask({
    label: '重置数据库', start: '正在清理并重新初始化空数据库...', ownTask: 'reset_databases', failureName: '重置数据库',
    call: () => invokeCommand('reset_all_databases'),
    done: () => {
      onAppDataChanged();
      void loadBackups();
      return '数据库已成功重置为空库';
    },
  });

  const exportAll = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      const folder = readLastExportDirectory(user?.id) ?? (await invokeCommand<string>('get_default_export_directory'));
      const chosen = await saveFileDialog({
        title: '保存全部数据',
        defaultPath: `${folder}/全量数据_${exportStamp(new Date())}.xlsx`,
        filters: [{ name: 'Excel文件', extensions: ['xlsx'] }],
      });
      if (!chosen) return;
      writeLastExportDirectory(user?.id, folderOf(chosen));
      setExportedPath(await invokeCommand<string>('export_all_system_data', { exportPath: chosen }));
    } catch (error) {
      showAlert(`导出失败：${commandErrorText(error)}`);
    } finally {
      setExporting(false);
    }
  };

  const fillInstallDirectory = async () => {
    try {
      const dir = await invokeCommand<string>('get_install_directory');
      setEdits((e) => ({ ...e, dataDirectory: dir }));
    } catch (error) {
      console.error('读取安装目录失败', error);
    }
  };

  const dirty = isDirty({
    edits, savedSnapshot, sidebarAutoCollapse: sidebarSwitch, appliedSidebarAutoCollapse: applied.sidebar,
    darkMode: darkSwitch, appliedDarkMode: applied.dark,
  });
  const canSave = dirty && !saving && loadedSettings !== null;

  const save = async () => {
    if (!canSave || loadedSettings === null) return;
    setSaving(true);
    const body = buildSaveBody(loadedSettings, edits);
    const previousDirectory = (JSON.parse(savedSnapshot) as { dataDirectory: string | null }).dataDirectory;
    const moving = savedDataDirectory(edits.dataDirectory) !== previousDirectory;
    if (moving) setProgress(progressStart('迁移数据目录', '正在迁移数据目录...', 'move_data_root'));
    try {
      const saved = await invokeCommand<SystemSettings>('save_system_settings', { input: body });
      if (moving) {
        setProgress((s) => progressFinish(s, true, '数据目录迁移完成'));
        await alertAndWait(RESTART_TEXT);
        await invokeCommand('restart_application');
        return;
      }
      const interval = typeof saved?.refreshIntervalSecs === 'number' && saved.refreshIntervalSecs > 0 ? saved.refreshIntervalSecs : 1;
      if (edits.autoRefresh) await invokeCommand('start_price_polling', { input: { intervalSecs: interval } });
      else await invokeCommand('stop_price_polling');
      setLoadedSettings(saved && typeof saved === 'object' ? saved : body);
      setSavedSnapshot(settingsSnapshot(edits));
      if (sidebarSwitch !== applied.sidebar) onSidebarAutoCollapseChange(sidebarSwitch);
      if (darkSwitch !== applied.dark) onDarkModeChange(darkSwitch);
      setApplied({ sidebar: sidebarSwitch, dark: darkSwitch });
    } catch (error) {
      console.error('保存系统设置失败', error);
      if (moving) setProgress((s) => progressFinish(s, false, formatActionError('迁移数据目录', error)));
      showAlert(formatActionError('保存系统设置', error));
    } finally {
      setSaving(false);
    }
  };

  const cancelEdits = () => {
    try {
      const saved = JSON.parse(savedSnapshot) as { autoRefresh: boolean; dataDirectory: string | null };
      setEdits({ autoRefresh: saved.autoRefresh, dataDirectory: saved.dataDirectory ?? '' });
    } catch {
      // nothing loaded yet: the edits stay
    }
    setSidebarSwitch(applied.sidebar);
    setDarkSwitch(applied.dark);
  };

  const onSignOut = async () => {
    if (!(await askConfirm('确定要退出当前账号吗？'))) return;
    onClose();
    await signOut();
  };

  const openWebsite = () => {
    invokeCommand('open_external_url', { url: WEBSITE_URL }).catch(() => window.open(WEBSITE_URL, '_blank', 'noopener'));
  };

  const checkUpdate = async () => {
    if (checkingUpdate) return;
    setCheckingUpdate(true);
    setUpdateAnswer(null);
    try {
      setUpdateAnswer((await onCheckUpdate()) ?? null);
    } finally {
      setCheckingUpdate(false);
    }
  };

  const confirmReset = () => {
    if (!resetCodeMatches(resetTyped)) return;
    setResetOpen(false);
    setResetTyped('');
    if (!blocked) void resetDatabases();
  };

  const versionText = `v${APP_VERSION}`;
  const loadErrorLine = loadError !== null && (tab === 'general' || tab === 'data') && (
    <p role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-600">加载系统设置失败：{loadError}</p>
  );

  return (
    <>
      <Modal isOpen={isOpen} onClose={onClose} title="系统设置" className="max-w-4xl" contentClassName="p-0">
        <div className="flex h-[70vh] min-h-0">
          <aside className="flex w-44 shrink-0 flex-col gap-1 border-r border-border p-3" role="tablist" aria-label="设置分类">
            {TAB_LIST.map((t) => (
              <TabButton key={t.id} icon={t.icon} label={t.label} active={tab === t.id} onClick={() => setTab(t.id)} />
            ))}
            <div className="mt-auto space-y-1 pt-3">
              <button type="button" title={`访问官方网站: ${WEBSITE_URL}`} onClick={openWebsite}
                className="flex h-8 w-full items-center gap-2 rounded-md px-3 text-xs text-muted-foreground hover:bg-accent hover:text-foreground">
                <Globe className="h-3.5 w-3.5" aria-hidden />官方网站
              </button>
              <button type="button" title="支持在线检测最新版本，并可直接在应用内下载安装升级包。" onClick={() => void checkUpdate()} disabled={checkingUpdate}
                className="flex h-8 w-full items-center gap-2 rounded-md px-3 text-xs text-muted-foreground hover:bg-accent hover:text-foreground disabled:opacity-50">
                <Sparkles className={joinClassNames('h-3.5 w-3.5', checkingUpdate && 'animate-spin')} aria-hidden />检查新版本
              </button>
              {updateAnswer !== null && (
                <p role="status" data-update-answer="" className={joinClassNames('break-words px-3 text-xs', updateAnswer.startsWith('检查新版本失败') ? 'text-red-600' : 'text-muted-foreground')}>
                  {updateAnswer}
                </p>
              )}
              <button type="button" data-version-badge
                title={badge.unlocked ? '高级开发者维护已解锁' : `当前版本: ${versionText} (连续点击5次解锁高级维护)`}
                onClick={() => setBadge((b) => badgeClick(b.count, b.unlocked))}
                className={joinClassNames('mx-3 rounded px-2 py-0.5 font-mono text-xs',
                  badge.unlocked ? 'bg-amber-500/15 text-amber-600' : 'bg-muted text-muted-foreground')}>
                {badge.unlocked ? `${versionText} 🛠️` : versionText}
              </button>
            </div>
          </aside>
          <div className="flex min-w-0 flex-1 flex-col">
            <TaskProgressPanel state={progress} onClose={() => setProgress(HIDDEN_PROGRESS)} />
            <div className="min-h-0 flex-1 space-y-6 overflow-y-auto px-5 py-4" data-settings-tab={tab} data-loaded={loadedSettings !== null && !loadingBackups ? 'true' : undefined}>
              {loadErrorLine}
              {tab === 'general' && (
                <>
                  {user && (
                    <Section title="账号信息">
                      <div className="flex items-center gap-2">
                        <span className="text-sm">{user.email}</span>
                        <span className={joinClassNames('rounded px-2 py-0.5 text-xs', isOffline ? 'bg-amber-500/15 text-amber-600' : 'bg-emerald-500/15 text-emerald-600')}>
                          {isOffline ? '离线模式' : user.app_metadata?.is_local === true ? '本地账号' : '在线'}
                        </span>
                      </div>
                      <p className="text-xs text-muted-foreground">数据与当前本地专属数据库隔离绑定</p>
                      <button type="button" title="退出当前登录账号" onClick={() => void onSignOut()}
                        className="flex items-center gap-2 rounded-md border border-red-500/40 px-3 py-1.5 text-sm text-red-600 hover:bg-red-500/10">
                        <LogOut className="h-4 w-4" aria-hidden />退出登录
                      </button>
                    </Section>
                  )}
                  <Section title="显示设置">
                    <SwitchRow label="深色模式" checked={darkSwitch} onChange={setDarkSwitch} />
                    <SwitchRow label="侧边栏自动收起" checked={sidebarSwitch} onChange={setSidebarSwitch} />
                  </Section>
                  <Section title="行情设置">
                    <SwitchRow label="启用实时行情自动刷新" checked={edits.autoRefresh} onChange={(v) => setEdits((e) => ({ ...e, autoRefresh: v }))} />
                    <p className="text-xs leading-relaxed text-muted-foreground">
                      💡 系统将在 <strong>A 股连续竞价交易时段 ({pollingHoursText(loadedSettings)})</strong> 自动轮询最新现价； 在 15:00 收盘后自动停止轮询以节省资源，并在 <strong>15:30（盘后固定价格交易结束并封账）</strong> 自动触发日终收盘结算归档与持仓快照。
                    </p>
                  </Section>
                </>
              )}
              {tab === 'data' && (
                <>
                  <Section title="基础数据管理">
                    <ActionRow icon={RefreshCw} label="更新证券信息" description="从数据源增量同步最新的 A 股、ETF 代码与名称" onClick={() => void updateSecurities()} disabled={blocked} />
                  </Section>
                  <Section title="全量数据导出">
                    <ActionRow icon={Download} label="导出全部系统数据 (Excel)" description="将系统持仓、交易流水、账户资金与平仓战绩等完整数据导出为多 Sheet 表格" onClick={() => void exportAll()} disabled={exporting} />
                  </Section>
                  <Section title="启动主密码">
                    <MasterPasswordPanel />
                  </Section>
                  <Section title="私有 WebDAV 云端密文漫游与同步">
                    <WebDavPanel onRestored={() => { void loadBackups(); onAppDataChanged(); }} />
                  </Section>
                  <Section title="数据备份与恢复">
                    <label className="block space-y-1">
                      <span className="text-sm">用户数据目录</span>
                      <input type="text" value={edits.dataDirectory} placeholder="留空表示使用系统默认数据目录" disabled={blocked}
                        onChange={(e) => setEdits((s) => ({ ...s, dataDirectory: e.target.value }))}
                        className="w-full rounded-md border border-border bg-background px-3 py-1.5 text-sm disabled:opacity-50" />
                    </label>
                    <div className="flex gap-2">
                      <button type="button" onClick={() => void fillInstallDirectory()} disabled={blocked} className="rounded-md border border-border px-3 py-1 text-xs hover:bg-accent disabled:opacity-50">使用程序安装目录</button>
                      <button type="button" onClick={() => setEdits((s) => ({ ...s, dataDirectory: '' }))} disabled={blocked} className="rounded-md border border-border px-3 py-1 text-xs hover:bg-accent disabled:opacity-50">恢复系统默认目录</button>
                    </div>
                    <p className="text-xs text-muted-foreground">修改后需点击“保存设置”。系统会自动迁移数据库与备份文件，切换到自定义目录后会清理默认目录中的历史库文件；你仍可随时切回默认目录。</p>
                    <p className="break-all text-xs" data-backup-path>当前备份路径: <span className="font-mono">{backupPathText(edits.dataDirectory, defaultRoot, user?.id)}</span></p>
                    <ActionRow icon={HardDrive} label="立即备份数据库" description="将当前所有业务数据备份到 backups/ 目录" onClick={() => void backupNow()} disabled={blocked} />
                    <div className="space-y-2 rounded-md border border-border p-3">
                      <div className="flex items-center justify-between">
                        <span className="text-sm font-medium">选择恢复备份</span>
                        <button type="button" onClick={() => void loadBackups()} disabled={loadingBackups} className="rounded-md border border-border px-2 py-0.5 text-xs hover:bg-accent disabled:opacity-50">
                          {loadingBackups ? '刷新中...' : '刷新列表'}
                        </button>
                      </div>
                      <select aria-label="选择恢复备份" value={selectedBackup} onChange={(e) => setSelectedBackup(e.target.value)}
                        disabled={blocked || loadingBackups || backups.length === 0}
                        className="w-full rounded-md border border-border bg-background px-2 py-1.5 text-sm disabled:opacity-50">
                        {backups.length === 0
                          ? <option value="">暂无可用完整备份</option>
                          : backups.map((b) => <option key={b.timestamp} value={b.timestamp}>{b.timestamp} ({b.month})</option>)}
                      </select>
                      <p className="text-xs text-muted-foreground">默认会选最新完整备份。建议根据时间戳确认后再恢复。</p>
                    </div>
                    <ActionRow icon={History} label="从备份恢复" description="将按上方所选备份恢复，恢复前建议先手动备份当前数据" onClick={() => void restore()} disabled={blocked || backups.length === 0} />
                  </Section>
                  <Section title="备份策略">
                    <p className="text-xs text-muted-foreground">🛡️ {backupPolicyLead(loadedSettings)} <strong>{backupPolicyText(loadedSettings)}</strong> 的容灾策略，确保数据安全不丢失。</p>
                  </Section>
                  <Section title="数据检查">
                    <ActionRow icon={ShieldCheck} label="数据库完整性检查" description="验证证券库与理财库状态与连接正常" onClick={() => void checkIntegrity()} disabled={blocked} />
                  </Section>
                  {badge.unlocked && (
                    <Section title="⚠️ 高级开发者维护（危险区域）">
                      <p className="text-xs text-amber-600">提示：此区域仅供调试排查使用。正常使用请勿执行重置，以免丢失本地交割历史。</p>
                      <ActionRow icon={Trash2} label="重置数据库" description="清空所有数据并重建空库，此操作绝对不可恢复！" onClick={() => setResetOpen(true)} disabled={blocked} danger />
                    </Section>
                  )}
                </>
              )}
              {tab === 'feedback' && <FeedbackTab />}
              {tab === 'help' && <HelpManual isFirstVisit={openedOn === 'help'} />}
            </div>
            <div className={joinClassNames(MODAL_FOOTER, 'static mb-0 flex items-center justify-between gap-3 px-5 pb-3')}>
              <p className="text-xs text-muted-foreground">{FOOTER_HINTS[tab]}</p>
              <div className="flex shrink-0 gap-2">
                {tab === 'general' || tab === 'data' ? (
                  <>
                    <button type="button" onClick={cancelEdits} disabled={!dirty || saving} className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-50">取消修改</button>
                    <button type="button" onClick={() => void save()} disabled={!canSave} className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:bg-primary/90 disabled:opacity-50">
                      {saving ? '保存中...' : '保存设置'}
                    </button>
                  </>
                ) : (
                  <button type="button" onClick={onClose} data-settings-close className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent">关闭</button>
                )}
              </div>
            </div>
          </div>
        </div>
      </Modal>
      <Modal isOpen={resetOpen} onClose={() => { setResetOpen(false); setResetTyped(''); }} title="⚠️ 危险操作：清空重置所有数据库" className="max-w-md">
        <div className="space-y-3 text-sm">
          <p className="text-red-600"><strong>极端危险警告：</strong><br />该操作将永久抹除本地所有账户、交割流水、持仓记录与复盘笔记，且<strong>不可逆转</strong>！</p>
          <label className="block space-y-1">
            <span>请输入确认口令 <code className="rounded bg-muted px-1 font-mono">{RESET_CODE}</code> 以继续：</span>
            <input type="text" value={resetTyped} onChange={(e) => setResetTyped(e.target.value)} placeholder={`在此输入 ${RESET_CODE}`}
              className="w-full rounded-md border border-border bg-background px-3 py-1.5 font-mono text-sm" />
          </label>
          <div className="flex justify-end gap-2 pt-2">
            <button type="button" onClick={() => { setResetOpen(false); setResetTyped(''); }} className="rounded-md border border-border px-3 py-1.5 hover:bg-accent">取消放弃</button>
            <button type="button" onClick={confirmReset} disabled={!resetCodeMatches(resetTyped)}
              className="flex items-center gap-1 rounded-md bg-red-600 px-3 py-1.5 text-white hover:bg-red-700 disabled:opacity-50">
              <TriangleAlert className="h-4 w-4" aria-hidden />确认彻底重置
            </button>
          </div>
        </div>
      </Modal>
      <ExportSuccessDialog exportPath={exportedPath} onClose={() => setExportedPath(null)} title="全量数据导出成功" description="全量数据已成功导出至以下路径：" />
    </>
  );
}

