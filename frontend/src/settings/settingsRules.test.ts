// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  actionErrorText, backupPathText, badgeClick, buildSaveBody, formatActionError, HIDDEN_PROGRESS, hideDelay,
  integrityOutcome, isDirty, isTaskRunning, pickBackup, progressFinish, progressFromEvent, progressStart,
  resetCodeMatches, settingsSnapshot, writtenSecurities, backupPolicyLead, backupPolicyText, localMinuteText, pollingHoursText } from './settingsRules';

describe('the save body', () => {
  it('keeps every stored key the dialog does not show and puts the two edits over them', () => {
    const loaded = {
      autoRefresh: true, refreshIntervalSecs: 5, backupKeep: 3, backupIntervalDays: 7, dividendTaxRateShortHoldingPct: 15,
      analysisLowCashShare: 0.2, holidayPauseDates: ['2024-10-01'], dataDirectory: '/data/old',
    };
    expect(buildSaveBody(loaded, { autoRefresh: false, dataDirectory: '  /data/new  ' })).toEqual({
      ...loaded, autoRefresh: false, dataDirectory: '/data/new',
    });
    expect(buildSaveBody(loaded, { autoRefresh: true, dataDirectory: '   ' }).dataDirectory).toBeNull();
  });
});

describe('dirty state', () => {
  const saved = settingsSnapshot({ autoRefresh: true, dataDirectory: '' });
  const base = { savedSnapshot: saved, sidebarAutoCollapse: false, appliedSidebarAutoCollapse: false, darkMode: true, appliedDarkMode: true };
  it.each([
    ['nothing changed', { edits: { autoRefresh: true, dataDirectory: '' } }, false],
    ['blanks only in the folder', { edits: { autoRefresh: true, dataDirectory: '  ' } }, false],
    ['quote refresh off', { edits: { autoRefresh: false, dataDirectory: '' } }, true],
    ['a folder typed', { edits: { autoRefresh: true, dataDirectory: '/d' } }, true],
    ['dark mode toggled', { edits: { autoRefresh: true, dataDirectory: '' }, darkMode: false }, true],
    ['sidebar toggled', { edits: { autoRefresh: true, dataDirectory: '' }, sidebarAutoCollapse: true }, true],
    ['nothing loaded yet', { edits: { autoRefresh: true, dataDirectory: '' }, savedSnapshot: '' }, true],
  ])('%s', (_what, change, dirty) => {
    expect(isDirty({ ...base, ...change })).toBe(dirty);
  });
});

describe('formatActionError', () => {
  it.each([
    ['a text', '磁盘已满', '磁盘已满'],
    ['an Error', new Error('网络超时'), '网络超时'],
    ['an Error with no message keeps its cause', new Error('', { cause: { detail: '锁定' } }), '锁定'],
    ['code and detail', { code: 'DB_ERROR', message: '数据库错误', detail: 'disk I/O' }, '数据库错误(DB_ERROR)：disk I/O'],
    ['code and detail without a message', { code: 'X', detail: 'd' }, '请求失败(X)：d'],
    ['detail alone', { detail: 'only detail' }, 'only detail'],
    ['message alone', { message: 'only message' }, 'only message'],
    ['a cause', { cause: 'inner' }, 'inner'],
    ['anything else as JSON', { status: 3 }, '{"status":3}'],
    ['nothing', null, '未知错误'],
    ['an empty object', {}, '未知错误'],
  ])('%s', (_what, error, text) => {
    expect(actionErrorText(error)).toBe(text);
  });
  it('names the action', () => {
    expect(formatActionError('备份数据', 'x')).toBe('备份数据失败：x');
  });
});

describe('the progress panel', () => {
  const event = (task: string, percent: number, message = 'm') => ({ task, percent, message });

  it('shows the listed tasks under their labels and ignores the others', () => {
    expect(progressFromEvent(HIDDEN_PROGRESS, event('analysis_recalculate', 40))).toBe(HIDDEN_PROGRESS);
    expect(progressFromEvent(HIDDEN_PROGRESS, { progress: 40 })).toBe(HIDDEN_PROGRESS);
    const backup = progressFromEvent(HIDDEN_PROGRESS, event('backup_data', 20, '复制中'));
    expect(backup).toMatchObject({ visible: true, taskName: '立即备份数据库', percent: 20, message: '复制中', status: 'running' });
    expect(isTaskRunning(backup)).toBe(true);
    const done = progressFromEvent(backup, event('backup_data', 100));
    expect(done.status).toBe('success');
    expect(isTaskRunning(done)).toBe(false);
    expect(hideDelay(done)).toBe(3500);
    expect(progressFromEvent(HIDDEN_PROGRESS, event('move_data_root', 30)).taskName).toBe('迁移数据目录');
  });

  it('words a step\'s failure in the line as every failure reads, and leaves the steps\' own lines be', () => {
    const offline = event('update_securities', 30, 'SSE_STOCK: 请求失败（重试后仍失败）: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server');
    expect(progressFromEvent(HIDDEN_PROGRESS, offline).message).toBe('网络连接失败，请检查网络后重试');
    expect(progressFromEvent(HIDDEN_PROGRESS, event('update_securities', 30, '正在获取上交所股票列表...')).message).toBe('正在获取上交所股票列表...');
    expect(progressFromEvent(HIDDEN_PROGRESS, event('update_securities', 30, '')).message).toBe('');
  });

  it('keeps the reply of a task the dialog started over the late events of that task, not over another task', () => {
    const started = progressStart('从备份恢复', '正在从最新备份恢复...', 'restore_data');
    expect(started).toMatchObject({ percent: 5, status: 'running' });
    const midway = progressFromEvent(started, event('restore_data', 60));
    expect(midway).toMatchObject({ percent: 60, taskName: '从备份恢复', ownTask: 'restore_data' });
    const replied = progressFinish(midway, true, '恢复成功：/b/2024-05');
    expect(progressFromEvent(replied, event('restore_data', 95))).toBe(replied);
    expect(hideDelay(progressFinish(midway, false, 'x'))).toBe(6000);
    // The safety backup of another origin is news.
    expect(progressFromEvent(replied, event('backup_data', 20)).taskName).toBe('立即备份数据库');
  });
});

describe('backups and maintenance', () => {
  const list = [
    { timestamp: '20240601_020000', month: '2024-06', securitiesFile: 's', financeFile: 'f' },
    { timestamp: '20240501_020000', month: '2024-05', securitiesFile: 's', financeFile: 'f' },
  ];
  it.each([
    ['a listed selection stays', '20240501_020000', list, '20240501_020000'],
    ['a vanished one takes the newest', '20230101_000000', list, '20240601_020000'],
    ['none takes the newest', '', list, '20240601_020000'],
    ['an empty list clears it', '20240501_020000', [], ''],
  ])('%s', (_what, selected, items, picked) => {
    expect(pickBackup(items, selected)).toBe(picked);
  });

  it('names the user folder below the root in force as the backup path', () => {
    expect(backupPathText('', '/home/u/.local/share/com.vorlane.desk', ' u-1 ')).toBe('/home/u/.local/share/com.vorlane.desk/users/u-1/backups');
    expect(backupPathText(' /mnt/data/ ', '/ignored', 'u-1')).toBe('/mnt/data/users/u-1/backups');
    expect(backupPathText('/mnt/data', '/x', null)).toBe('/mnt/data/users/default/backups');
  });

  it('unlocks on the fifth click of the badge, not the fourth', () => {
    let state = { count: 0, unlocked: false };
    for (let i = 0; i < 4; i += 1) state = badgeClick(state.count, state.unlocked);
    expect(state).toEqual({ count: 4, unlocked: false });
    expect(badgeClick(state.count, state.unlocked)).toEqual({ count: 0, unlocked: true });
  });

  it.each([
    ['ZVHRV-LCS-IHQD', true], ['  ZVHRV-LCS-IHQD ', true], ['zvhrv-lcs-ihqd', false], ['ZVHRV-LCS-IHQ', false], ['', false],
  ])('the reset code %j matches: %s', (typed, ok) => {
    expect(resetCodeMatches(typed)).toBe(ok);
  });

  it('an integrity report with one database in doubt ends in failure, naming both', () => {
    expect(integrityOutcome({ securitiesOk: true, securitiesMessage: 'ok', financeOk: false, financeMessage: 'row 3 missing' }))
      .toEqual({ ok: false, message: '发现潜在异常：证券库: ok; 理财库: row 3 missing' });
    expect(integrityOutcome({ securitiesOk: true, securitiesMessage: 'ok', financeOk: true, financeMessage: 'ok' }).message)
      .toBe('检查通过：证券库: ok; 理财库: ok');
  });

  it('counts the new and the changed securities as written', () => {
    expect(writtenSecurities({ fetched: 5000, inserted: 12, updated: 30, unchanged: 4950, skipped: 8 })).toBe(42);
    expect(writtenSecurities(null)).toBe(0);
  });
});

describe('stored settings in words', () => {
  it.each<[string, Record<string, unknown> | null, string, string, string]>([
    ['nothing loaded: the defaults', null, '系统默认采用', '每月自动备份、保留最近 12 份', '09:30-11:30, 13:00-15:00'],
    ['the defaults stored as such', { backupIntervalDays: 30, backupKeep: 12 }, '系统默认采用', '每月自动备份、保留最近 12 份', '09:30-11:30, 13:00-15:00'],
    ['a daily schedule and other hours', { backupIntervalDays: 1, backupKeep: 5, morningStart: '09:15', afternoonEnd: '14:57' }, '当前采用', '每天自动备份、保留最近 5 份', '09:15-11:30, 13:00-14:57'],
    ['an interval of its own', { backupIntervalDays: 10, backupKeep: 0 }, '当前采用', '每 10 天自动备份、保留最近 12 份', '09:30-11:30, 13:00-15:00'],
  ])('%s', (_what, settings, lead, policy, hours) => {
    expect(backupPolicyLead(settings)).toBe(lead);
    expect(backupPolicyText(settings)).toBe(policy);
    expect(pollingHoursText(settings)).toBe(hours);
  });

  it('writes a server time as local minutes and keeps one it cannot read', () => {
    const at = new Date('Wed, 16 Dec 2026 07:21:20 GMT');
    const pad = (n: number) => String(n).padStart(2, '0');
    expect(localMinuteText('Wed, 16 Dec 2026 07:21:20 GMT')).toBe(`${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`);
    expect(localMinuteText('不是时间')).toBe('不是时间');
  });
});
