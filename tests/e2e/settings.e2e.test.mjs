// The settings dialog in the real window on a local account: the first visit's manual, a
// save that keeps the stored settings, backup, restore and the integrity check, a backup
// begun elsewhere blocking the actions, the full export through the save dialog, the
// master password, WebDAV on a loopback lighttpd at a folder named "备份 1", the paint of
// the data tab with 300 local backups and 300 remote snapshots, the hidden reset, and the
// data folder moved with the restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, binary, closeApplication, nativeDialogs, openApplication, readXlsx, runInvoke, signedUpUserId } from './app_support.mjs';
import { freePort, waitFor, waitForValue } from './webdriver.mjs';

// A process can end between listing /proc and reading its entries: it is then not there.
const readOr = (read, fallback) => { try { return read(); } catch { return fallback; } };
const processesOfProgram = () => {
  const program = realpathSync(binary);
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number)
    .filter((pid) => readOr(() => readlinkSync(`/proc/${pid}/exe`), '') === program);
};
const filesOpenBy = (pid) => readOr(() => readdirSync(`/proc/${pid}/fd`), [])
  .map((fd) => readOr(() => readlinkSync(`/proc/${pid}/fd/${fd}`), ''));

const DAV_USER = 'nas-user';
const DAV_PASSWORD = 'dav-pass-1';
const DAV_FOLDER = '备份 1';

/** lighttpd with mod_webdav and Basic auth on loopback, serving a folder of its own. */
async function startWebdav() {
  const dir = mkdtempSync(join(tmpdir(), 'vorlane-e2e-dav-'));
  const root = join(dir, 'root');
  mkdirSync(join(root, 'dav', DAV_FOLDER), { recursive: true });
  const users = join(dir, 'users.htpasswd');
  const made = spawnSync('htpasswd', ['-cbB', users, DAV_USER, DAV_PASSWORD], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const port = await freePort();
  writeFileSync(join(dir, 'lighttpd.conf'), [
    `server.document-root = "${root}"`, `server.port = ${port}`, 'server.bind = "127.0.0.1"',
    `server.errorlog = "${join(dir, 'error.log')}"`,
    'server.modules = ("mod_webdav", "mod_auth", "mod_authn_file")',
    'webdav.activate = "enable"', 'webdav.is-readonly = "disable"',
    'auth.backend = "htpasswd"', `auth.backend.htpasswd.userfile = "${users}"`,
    'auth.require = ( "/" => ( "method" => "basic", "realm" => "dav", "require" => "valid-user" ) )', '',
  ].join('\n'));
  const server = spawn('/usr/sbin/lighttpd', ['-D', '-f', join(dir, 'lighttpd.conf')], { stdio: 'ignore' });
  await waitFor(async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/`)).status === 401;
    } catch {
      return false;
    }
  }, 'lighttpd');
  return {
    endpoint: `http://127.0.0.1:${port}/dav/${DAV_FOLDER}`,
    remoteFolder: join(root, 'dav', DAV_FOLDER, 'Vorlane'),
    async close() {
      server.kill('SIGTERM');
      await new Promise((r) => (server.exitCode !== null ? r() : server.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('the settings dialog', () => {
  let app;
  let session;
  let dialogs;
  let dav;
  let userId;
  const figures = {};

  const button = (text) => `//button[normalize-space()="${text}"]`;
  const inDialog = (xpath) => `//div[@role="dialog"]${xpath}`;
  const action = (label) => `//button[@data-action="${label}"]`;
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const invoke = (cmd, args = {}) => session.invokeCommand(cmd, args);
  const q = (js, args = []) => session.execute(js, args);
  const panel = () => q('const p = document.querySelector("[data-task-status]"); return p ? { status: p.dataset.taskStatus, text: p.innerText } : null;');
  const waitPanel = async (status, text) => waitFor(async () => {
    const p = await panel();
    return p && p.status === status && p.text.includes(text) ? p : false;
  }, `the panel "${status}" with "${text}"`);
  const disabled = (label) => q('return document.querySelector(`[data-action="${arguments[0]}"]`)?.disabled ?? null;', [label]);
  const selectedTab = () => q('return document.querySelector(`[role="tab"][aria-selected="true"]`)?.textContent;');
  const selectTab = async (tab) => {
    await session.press(`//button[@role="tab"][normalize-space()="${tab}"]`);
    await waitFor(async () => (await selectedTab()) === tab, `the tab ${tab}`);
  };
  const openSettings = async (tab = null) => {
    await session.press(button('系统设置'));
    await waitFor(() => q('return !!document.querySelector("[data-settings-tab]");'), 'the settings dialog');
    if (tab) await selectTab(tab);
  };
  // Each test from the backup on works in the dialog's data tab. It is opened here when it
  // is not open already, so a test that failed and had its dialog closed does not take the
  // next ones with it.
  const ensureSettings = async (tab) => {
    if (!(await q('return !!document.querySelector("[data-settings-tab]");'))) await openSettings();
    if ((await selectedTab()) !== tab) await selectTab(tab);
  };
  const closeSettings = async () => {
    await session.press('//div[@role="dialog"]//button[@aria-label="关闭"]');
    await waitFor(() => q('return !document.querySelector("[data-settings-tab]");'), 'the dialog to close');
  };
  const scrollTo = (text) => q('const el = [...document.querySelectorAll("[data-settings-tab] h3")].find((h) => h.textContent === arguments[0]); el?.scrollIntoView({ block: "start" }); return !!el;', [text]);
  const platformNames = async () => (await invoke('get_platforms')).map((p) => p.name);

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('settings@example.com', { keepFirstVisit: true });
    session = app.session;
    dialogs = nativeDialogs(app);
    userId = signedUpUserId(app.user);
    dav = await startWebdav();
  });

  after(async () => {
    console.log(`settings figures: ${JSON.stringify(figures)}`);
    if (Object.keys(figures).length) writeFileSync(join(artifacts, 'settings-figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
    await closeApplication(app);
    await dav?.close();
  });

  test('a first sign-in opens the manual once; the sidebar opens the general tab', async () => {
    await waitFor(() => q('return !!document.querySelector(\'[data-settings-tab="help"]\');'), 'the manual');
    assert.equal(await q('return document.querySelector(\'[role="tab"][aria-selected="true"]\').textContent;'), '帮助');
    assert.equal(await q('return localStorage.getItem(arguments[0]);', [`ui.helpFirstOpenShown.${userId}`]), '1');
    await shot('settings-first-visit-help.png');
    await session.press('//button[@data-settings-close]');
    await openSettings();
    assert.equal(await q('return document.querySelector(\'[role="tab"][aria-selected="true"]\').textContent;'), '常规设置');
    // The account's address comes with the settings' first read.
    const text = await waitFor(async () => {
      const shown = await session.bodyText();
      return /settings@example\.com/.test(shown) && shown;
    }, 'the account on the general tab');
    assert.match(text, /修改后点击“保存设置”生效/);
    await shot('settings-general.png');
    await closeSettings();
  });

  test('a save keeps the stored settings the dialog does not show', async () => {
    const stored = await invoke('get_system_settings');
    await invoke('save_system_settings', {
      input: { ...stored, refreshIntervalSecs: 5, backupKeep: 3, dividendTaxShortHoldingMaxDays: 45, analysisLowCashShare: 0.1, holidayPauseDates: ['2026-10-01'] },
    });
    await openSettings();
    await waitFor(() => q('return document.querySelector(\'[role="switch"][aria-label="启用实时行情自动刷新"]\')?.getAttribute("aria-checked") === "true";'), 'the loaded switch');
    assert.equal(await q('return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled;', [button('保存设置')]), true);
    await session.press('//button[@role="switch"][@aria-label="启用实时行情自动刷新"]');
    await session.press(button('保存设置'));
    await waitFor(async () => (await invoke('get_system_settings')).autoRefresh === false, 'the saved switch');
    const saved = await invoke('get_system_settings');
    assert.deepEqual(
      [saved.refreshIntervalSecs, saved.backupKeep, saved.dividendTaxShortHoldingMaxDays, saved.analysisLowCashShare, saved.holidayPauseDates, saved.dataDirectory],
      [5, 3, 45, 0.1, ['2026-10-01'], null],
    );
    await closeSettings();
  });

  test('backup, restore after the native question, and the integrity check', async () => {
    await invoke('create_platform', { input: { name: '备份前的券商' } });
    await openSettings('数据维护');
    await shot('settings-data-top.png');
    await waitForValue(() => q('return document.querySelector("[data-backup-path]")?.textContent;'), `当前备份路径: ${join(app.user.env.XDG_DATA_HOME, 'com.vorlane.desk')}/users/${userId}/backups`, 'the backup path');
    await scrollTo('数据备份与恢复');
    await session.press(action('立即备份数据库'));
    const done = await waitPanel('success', '备份成功：');
    assert.ok(existsSync(done.text.split('备份成功：')[1].trim()), done.text);
    await waitFor(() => q('return document.querySelector(\'select[aria-label="选择恢复备份"]\').options.length === 1 && !document.querySelector(\'select[aria-label="选择恢复备份"]\').disabled;'), 'the listed backup');
    await shot('settings-data-backups.png');

    await invoke('create_platform', { input: { name: '备份后的券商' } });
    await session.press(action('从备份恢复'));
    await dialogs.answerNativeDialog(['key', 'Return'], 'settings-restore-question.png');
    await waitPanel('success', '恢复成功：');
    const names = await platformNames();
    assert.ok(names.includes('备份前的券商') && !names.includes('备份后的券商'), names.join(','));

    await scrollTo('数据检查');
    await session.press(action('数据库完整性检查'));
    await waitPanel('success', '检查通过：证券库: ok; 理财库: ok');
    await shot('settings-data-integrity.png');
  });

  test('a backup begun elsewhere (the bridge\'s emit) blocks the actions until its 100 % event', async () => {
    await ensureSettings('数据维护');
    const emit = (percent, message) => session.evaluate('return window.__VORLANE_SHELL__.emit("task_progress", args[0]);', [{ task: 'backup_data', percent, message }]);
    await emit(20, '计划备份进行中');
    await waitPanel('running', '立即备份数据库');
    for (const label of ['更新证券信息', '立即备份数据库', '从备份恢复', '数据库完整性检查']) assert.equal(await disabled(label), true, label);
    await shot('settings-data-blocked.png');
    await emit(100, '计划备份完成');
    await waitPanel('success', '计划备份完成');
    assert.equal(await disabled('立即备份数据库'), false);
  });

  test('the full export goes through the save dialog and reads back', async () => {
    await ensureSettings('数据维护');
    const folder = await invoke('get_default_export_directory');
    await scrollTo('全量数据导出');
    await session.press(action('导出全部系统数据 (Excel)'));
    await dialogs.answerNativeDialog(['key', 'Return'], 'settings-export-dialog.png', () => dialogs.windowNamed('保存全部数据'));
    await waitFor(() => q('return [...document.querySelectorAll(\'[role="dialog"] h2\')].some((h) => h.textContent === "全量数据导出成功");'), 'the success dialog');
    const file = await q('return [...document.querySelectorAll(\'[role="dialog"] .font-mono\')].map((e) => e.textContent).find((t) => t.endsWith(".xlsx")) ?? "";');
    assert.match(file, new RegExp(`^${folder.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/全量数据_\\d{8}_\\d{6}\\.xlsx$`));
    assert.ok(readXlsx(file).length > 0);
    await shot('settings-export-success.png');
    await session.press('//div[@role="dialog"]//button[normalize-space()="确定"]');
    await waitFor(() => q('return ![...document.querySelectorAll(\'[role="dialog"] h2\')].some((h) => h.textContent === "全量数据导出成功");'), 'the success dialog to close');
  });

  test('a master password is set, a wrong old one is refused in the open dialog, and it is removed', async () => {
    await ensureSettings('数据维护');
    await scrollTo('启动主密码');
    const badge = () => q('return document.querySelector("[data-vault-badge]")?.textContent;');
    await waitFor(async () => (await badge()) === '未设置主密码', 'the unset badge');
    await session.press(button('设置主密码'));
    await session.type('//input[@placeholder="设置主密码..."]', 'master-1');
    await session.type('//input[@placeholder="再次输入主密码..."]', 'master-1');
    await shot('settings-password-setup.png');
    await session.press(button('确认设置主密码'));
    await waitFor(async () => (await badge()) === '已设置主密码', 'the set badge');
    assert.match(await session.bodyText(), /主密码已成功设置。/);
    assert.equal(await q('return document.querySelector("[data-vault-status]").textContent;'), '当前配置：已设置主密码 (已记住本机凭据)');
    await shot('settings-password-set.png');

    await session.press(button('修改主密码'));
    await session.type('//input[@placeholder="输入当前密码以核验身份..."]', 'not-the-one');
    await session.type('//input[@placeholder="输入新主密码..."]', 'master-2');
    await session.type('//input[@placeholder="再次输入新主密码..."]', 'master-2');
    await session.press(button('确认修改'));
    const refusal = await waitFor(() => q('return document.querySelector(\'[role="dialog"] [role="alert"]\')?.textContent || false;'), 'the refusal');
    assert.equal(refusal, '原主密码输入错误');
    await shot('settings-password-wrong-old.png');
    await session.press(inDialog('//button[normalize-space()="取消"]'));
    await waitFor(() => q('return !document.querySelector(\'input[placeholder="输入当前密码以核验身份..."]\');'), 'the change form to close');

    await session.press(button('取消主密码'));
    await waitFor(async () => /关闭后启动时不再校验主密码。/.test(await session.bodyText()), 'the removal form');
    await session.type('//input[@placeholder="输入当前主密码..."]', 'master-1');
    await shot('settings-password-disable.png');
    await session.press(button('确认取消主密码'));
    await waitFor(async () => (await badge()) === '未设置主密码', 'the unset badge again');
    const vault = await invoke('get_vault_status');
    assert.deepEqual([vault.isEncrypted, vault.rememberCredential, vault.isUnlocked], [false, false, true]);
  });

  test('WebDAV at "/dav/备份 1": test, raw and sealed upload, list, restore; the credentials stay out of local storage', async () => {
    await ensureSettings('数据维护');
    await scrollTo('私有 WebDAV 云端密文漫游与同步');
    await session.type('//input[contains(@placeholder, "5006")]', dav.endpoint);
    await session.type('//input[@placeholder="坚果云注册邮箱或 NAS 账号"]', DAV_USER);
    await session.type('//input[@placeholder="输入 WebDAV 应用密码..."]', DAV_PASSWORD);
    await session.press(button('测试连通性'));
    await waitFor(async () => !(await q('return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled;', [button('测试连通性')])), 'the test to end');
    const status = await q('return [...document.querySelectorAll("[data-webdav-panel] [role=status]")].map((e) => e.className.includes("emerald") + ":" + e.textContent);');
    assert.ok(status[0]?.startsWith('true:'), JSON.stringify(status));

    await session.press(button('立即同步快照到云端'));
    await waitFor(async () => /账本快照上传成功！已漫游至远端: Vorlane_backup_\S+\.raw\.enc/.test(await session.bodyText()), 'the raw upload');
    await invoke('create_platform', { input: { name: '快照前的券商' } });
    await session.type('//input[contains(@placeholder, "独立密码端到端加密")]', 'seal-pass-1');
    // The next snapshot's name takes the second it is made in: wait for a new one.
    const second = Math.floor(Date.now() / 1000);
    await waitFor(() => Math.floor(Date.now() / 1000) > second, 'a new second for the next snapshot\'s name');
    await session.press(button('立即同步快照到云端'));
    await waitFor(async () => /已漫游至远端: Vorlane_backup_\d+_?\d*\.enc/.test(await session.bodyText()), 'the sealed upload');
    await waitFor(async () => (await q('return document.querySelector("[data-remote-count]").textContent;')) === '2 份可用快照', 'two snapshots listed');
    assert.equal(readdirSync(dav.remoteFolder).length, 2);
    const sealedName = await q('return [...document.querySelectorAll("[data-remote-item]")].map((e) => e.dataset.remoteItem).find((n) => !n.includes(".raw."));');
    assert.match(await q('return document.querySelector(`[data-remote-item="${arguments[0]}"]`).textContent;', [sealedName]), /密文/);
    await shot('settings-webdav-listed.png');

    await invoke('create_platform', { input: { name: '快照后的券商' } });
    await session.press(`//li[@data-remote-item="${sealedName}"]//button[normalize-space()="恢复此版本"]`);
    assert.equal(await q('return document.querySelector(\'input[placeholder="加密上传时填写的密码..."]\').value;'), 'seal-pass-1');
    await shot('settings-webdav-restore.png');
    // Enter in the password field confirms, as the button does.
    const passwordField = await session.element('//input[@placeholder="加密上传时填写的密码..."]');
    await session.call('POST', `/element/${passwordField}/value`, { text: '\uE007' });
    await waitFor(async () => (await session.bodyText()).includes(`成功从远端恢复备份 ${sealedName}！`), 'the restore');
    const names = await platformNames();
    assert.ok(names.includes('快照前的券商') && !names.includes('快照后的券商'), names.join(','));

    const storage = await q('return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));');
    assert.deepEqual(JSON.parse(storage[`tsl_webdav_config_v1.${userId}`]), { endpoint: dav.endpoint });
    assert.doesNotMatch(JSON.stringify(storage), /dav-pass-1|seal-pass-1|nas-user/);

    // A wrong application password: the upload says the credentials were refused, as the test does, in no argument's words.
    await session.type('//input[@placeholder="输入 WebDAV 应用密码..."]', 'not-the-password');
    await session.press(button('立即同步快照到云端'));
    await waitFor(async () => (await session.bodyText()).includes('身份认证失败：账号或应用密码错误 (HTTP 401)'), 'the refused upload');
    assert.doesNotMatch(await session.bodyText(), /参数错误|权限不足/);
    await shot('settings-webdav-refused.png');
    await session.type('//input[@placeholder="输入 WebDAV 应用密码..."]', DAV_PASSWORD);
  });

  test('the data tab paints with 300 local backups and 300 remote snapshots', async () => {
    // 300 local backups: copies of the real one under other time stamps.
    await ensureSettings('数据维护');
    const backups = await invoke('list_available_backups_cmd');
    const model = backups[0];
    const monthDir = join(app.user.env.XDG_DATA_HOME, 'com.vorlane.desk', 'users', userId, 'backups', model.month);
    for (let i = backups.length; i < 300; i += 1) {
      const stamp = `2020${String(1 + (i % 12)).padStart(2, '0')}${String(1 + (i % 28)).padStart(2, '0')}_${String(Math.floor(i / 12) % 24).padStart(2, '0')}${String(i % 60).padStart(2, '0')}${String(i % 7).padStart(2, '0')}`;
      for (const file of [model.securitiesFile, model.financeFile]) copyFileSync(join(monthDir, file), join(monthDir, file.replace(model.timestamp, stamp)));
    }
    assert.equal((await invoke('list_available_backups_cmd')).length, 300);
    // 300 remote snapshots: copies in the served folder.
    const [first] = readdirSync(dav.remoteFolder);
    for (let i = readdirSync(dav.remoteFolder).length; i < 300; i += 1) copyFileSync(join(dav.remoteFolder, first), join(dav.remoteFolder, `Vorlane_backup_2020${String(100000 + i)}.enc`));
    await scrollTo('私有 WebDAV 云端密文漫游与同步');
    await session.press(button('刷新远端快照'));
    await waitFor(async () => (await q('return document.querySelector("[data-remote-count]").textContent;')) === '300 份可用快照', '300 snapshots listed');
    // Opened again, the dialog reads the 300 backups on the general tab.
    await closeSettings();
    await openSettings();
    await waitFor(() => q('return !!document.querySelector(\'[data-settings-tab][data-loaded="true"]\');'), 'the settings and backups read');
    await session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

    // From the click on the tab to the first frame that shows both lists.
    await q(`window.__paint = null;
      const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent === '数据维护');
      tab.addEventListener('click', () => {
        const t0 = performance.now();
        const step = () => {
          const select = document.querySelector('select[aria-label="选择恢复备份"]');
          if (select && select.options.length === 300 && document.querySelectorAll('[data-remote-item]').length > 0) {
            requestAnimationFrame(() => { window.__paint = performance.now() - t0; });
            return;
          }
          if (performance.now() - t0 < 60000) requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }, { capture: true, once: true });`);
    await session.press('//button[@role="tab"][normalize-space()="数据维护"]');
    figures.dataTabPaintMs = Math.round(await waitFor(() => q('return window.__paint ?? false;'), 'the painted data tab'));
    figures.remoteRowsRendered = await q('return document.querySelectorAll("[data-remote-item]").length;');
    console.log(`data tab painted with 300 local backups and 300 remote snapshots: ${figures.dataTabPaintMs} ms (${figures.remoteRowsRendered} remote rows rendered)`);
    await scrollTo('私有 WebDAV 云端密文漫游与同步');
    await q('document.querySelector("[data-remote-list]").scrollIntoView({ block: "center" });');
    await shot('settings-data-300-snapshots.png');
  });

  test('five clicks on the version badge unlock the reset, which runs only on the exact code', async () => {
    await ensureSettings('数据维护');
    for (let i = 0; i < 4; i += 1) await session.press('//button[@data-version-badge]');
    assert.doesNotMatch(await session.bodyText(), /高级开发者维护（危险区域）/);
    await session.press('//button[@data-version-badge]');
    await waitForValue(() => q('return document.querySelector("[data-version-badge]").textContent;'), 'v0.7.1 🛠️', 'the unlocked badge');
    await scrollTo('⚠️ 高级开发者维护（危险区域）');
    await session.press(action('重置数据库'));
    await session.type('//input[@placeholder="在此输入 ZVHRV-LCS-IHQD"]', 'ZVHRV-LCS');
    assert.equal(await q('return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled;', [button('确认彻底重置')]), true);
    await session.type('//input[@placeholder="在此输入 ZVHRV-LCS-IHQD"]', ' ZVHRV-LCS-IHQD ');
    await shot('settings-reset-dialog.png');
    await session.press(button('确认彻底重置'));
    await waitPanel('success', '数据库已成功重置为空库');
    assert.deepEqual(await platformNames(), []);
  });

  test('at 1024 x 640 every tab fits the window with its footer in view', async () => {
    if (await q('return !!document.querySelector("[data-settings-tab]");')) await closeSettings();
    await session.resize(1024, 640);
    try {
      await openSettings();
      for (const [tab, footer] of [['常规设置', '保存设置'], ['数据维护', '保存设置'], ['用户反馈', '关闭'], ['帮助', '关闭']]) {
        await session.press(`//button[@role="tab"][normalize-space()="${tab}"]`);
        await waitFor(() => q('return document.querySelector(`[role="tab"][aria-selected="true"]`)?.textContent === arguments[0];', [tab]), `the tab ${tab}`);
        const fit = await q(`const box = document.querySelector('[role="dialog"]').getBoundingClientRect();
          const b = [...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent.trim() === arguments[0]);
          const f = b ? b.getBoundingClientRect() : null;
          return { inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
                   footer: !!f && f.bottom <= innerHeight && f.right <= innerWidth && f.width > 0 };`, [footer]);
        assert.deepEqual(fit, { inside: true, footer: true }, tab);
        await shot(`settings-1024-${tab}.png`);
      }
      // The next test goes on in the data tab.
      await session.press('//button[@role="tab"][normalize-space()="数据维护"]');
    } finally {
      await session.resize(1280, 800);
    }
  });

  test('the data folder moves with progress, then the restart alert and the restart', async () => {
    await ensureSettings('数据维护');
    await invoke('create_platform', { input: { name: '迁移的券商' } });
    const target = join(app.user.root, '新的 数据');
    const seen = 'window.__moves = []; window.__VORLANE_SHELL__.listen("task_progress", (e) => { if (e.payload.task === "move_data_root") window.__moves.push(e.payload.percent); }); return true;';
    await q(seen);
    await scrollTo('数据备份与恢复');
    await session.type('//input[@placeholder="留空表示使用系统默认数据目录"]', target);
    await waitForValue(() => q('return document.querySelector("[data-backup-path]").textContent;'), `当前备份路径: ${target}/users/${userId}/backups`, 'the backup path below the typed folder');
    const oldPid = dialogs.pid;
    await session.press(button('保存设置'));
    await waitFor(dialogs.questionWindow, 'the restart alert');
    const moves = await q('return window.__moves;');
    assert.equal(moves[0], 0);
    assert.equal(moves.at(-1), 100);
    const shown = await panel();
    assert.ok(shown.text.includes('迁移数据目录'), shown.text);
    await shot('settings-move-done.png');
    await dialogs.answerNativeDialog(['key', 'Return'], 'settings-restart-alert.png');

    // The old process ends and a new one starts on the moved data: a process of the program
    // with a file open below the new root. Which user's database that is depends on how far
    // its start has come (the default user's first, the signed-in user's once the page has
    // switched), so any file there counts.
    await waitFor(() => !existsSync(`/proc/${oldPid}`) || readFileSync(`/proc/${oldPid}/stat`, 'utf8').split(' ')[2] === 'Z', 'the old process to end');
    const restarted = await waitFor(() => processesOfProgram().find((pid) => pid !== Number(oldPid) && filesOpenBy(pid).some((file) => file.startsWith(`${target}/`))),
      'the restarted application with a file of the moved data open');
    process.kill(Number(restarted), 'SIGTERM');
    const pointer = readFileSync(join(app.user.env.XDG_CONFIG_HOME, 'com.vorlane.desk', 'storage_path.json'), 'utf8');
    assert.match(pointer, /新的 数据/);
    assert.ok(existsSync(join(target, 'users', userId, 'securities.db')));
    const replies = await runInvoke(app.user.env, [
      { id: 1, cmd: 'switch_user_database', args: { userId } },
      { id: 2, cmd: 'get_platforms', args: {} },
    ]);
    assert.deepEqual(replies[2].ok.map((p) => p.name), ['迁移的券商']);
  });
});
