// The shell's layers in the real window on the real back end, for a fresh local account:
// the market-index strip from a loopback quote list, both ways and kept over a reload; the
// price-alert dialog driven by hand and a fired alert's toast from a price update sent with
// the bridge; the lock screen after a master password was set; an alert crossed by the quote
// service under the lock, fired (toast, stored, desktop notification) only once it is lifted; an optional update offered,
// downloaded with progress and refused at the hand-over (a throwaway signing key), and a
// forced one that leaves only quitting. With 500 stored alerts it measures the dialog's
// opening, the shell's check over 60 price updates at 1 Hz and a reload to the painted
// strip (printed and written to the artefacts, never asserted). Screenshots go there too.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { applicationPid, userEnvironment } from './environment.mjs';
import { weekdayBefore } from './market_servers.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { startUpdateServer } from './update_server.mjs';
import { Session, startDriver, waitFor, waitForValue } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';
const EMAIL = 'overlays@example.com';
const PASSWORD = 'overlays-pass-1';
const MASTER = 'master-pass-1';

// The nine indices as the quote list writes them: "s_" lines carry current, change and
// percent in fields 1-3; "rt_hk" lines in 2, 7 and 8; "gb_" lines current 1, percent 2, change 4.
const INDEX_LINES = {
  s_sh000001: '上证指数,3321.456,15.20,0.46,0,0',
  s_sz399001: '深证成指,10456.70,-20.10,-0.19,0,0',
  s_sz399006: '创业板指,2101.33,8.80,0.42,0,0',
  s_sh000688: '科创50,998.10,0,0,0,0',
  rt_hkHSI: 'HSI,恒生指数,19876.50,19800,19900,19700,19750,0,0,0',
  rt_hkHSTECH: 'HSTECH,恒生科技,4321.00,4300,4350,4280,4310,-12.5,-0.29,0',
  gb_ixic: '纳斯达克,17234.10,-0.51,2026-12-15,-88.20,0',
  gb_inx: '标普500,5890.20,0.21,2026-12-15,12.40,0',
  gb_dji: '道琼斯,43120.00,0.05,2026-12-15,21.60,0',
};

const pageButton = (text) => `//section[@data-page="holdings"]//button[normalize-space()="${text}"]`;
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
const updateButton = (text) => `//div[@data-update-dialog]//button[normalize-space()="${text}"]`;

const figures = {};

describe('the shell\'s layers', () => {
  let quotes;
  let updates;
  let user;
  let driver;
  let session;
  let securities;
  let platformId;

  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const press = (xpath) => session.press(xpath);
  const bodyText = () => session.bodyText();
  const exists = (css) => session.execute('return document.querySelector(arguments[0]) !== null;', [css]);
  const security = (code) => securities.find((s) => s.code === code);
  const emit = (event, payload) => session.evaluate('await window.__VORLANE_SHELL__.emit(args[0], args[1]);', [event, payload]);
  const setWindow = (width, height) => session.resize(width, height);

  async function waitForText(text, limitMs) {
    try {
      return await waitFor(async () => (await bodyText()).includes(text), `the text "${text}"`, limitMs);
    } catch (error) {
      await shot(`overlays-failed-${Date.now()}.png`).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await bodyText().catch(() => '?')).slice(0, 600)}`);
    }
  }

  /** Selects an option of a select element by id, as a person choosing it would. */
  const choose = (id, value) => session.execute(
    `const s = document.getElementById(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    [id, value],
  );

  /** Reloads the page; signs in again when the sign-in screen comes up. Resolves once the shell shows something. */
  async function reload() {
    await session.navigate(PAGE);
    const seen = await waitFor(async () => session.execute(`
      if (document.querySelector('[data-unlock-overlay]')) return 'locked';
      if (document.querySelector('section[data-page="holdings"]')) return 'open';
      if (document.querySelector('form[data-preferences="loaded"]')) return 'sign-in';
      return false;`), 'the shell or the sign-in screen');
    if (seen !== 'sign-in') return seen;
    await session.type('//input[@id="auth-email"]', EMAIL);
    await session.type('//input[@id="auth-password"]', PASSWORD);
    await press('//form//button[@type="submit"]');
    return waitFor(async () => session.execute(`
      if (document.querySelector('[data-unlock-overlay]')) return 'locked';
      if (document.querySelector('section[data-page="holdings"]')) return 'open';
      return false;`), 'the shell after signing in');
  }

  const alertsFile = () => execFileSync('find', [user.root, '-name', 'price_alerts.json'], { encoding: 'utf8' }).trim().split('\n')[0];
  const storedAlerts = () => JSON.parse(readFileSync(alertsFile(), 'utf8'));

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    quotes = await startQuoteServer({
      sh600000: { name: '浦发银行', prevClose: '10.60', price: '10.80' },
      sz000001: { name: '平安银行', prevClose: '11.80', price: '11.50' },
    }, INDEX_LINES);
    updates = await startUpdateServer();
    updates.manifest(null);
    user = userEnvironment({
      VORLANE_AUTOMATION: '1',
      VORLANE_NO_CATCH_UP: '1',
      ...serviceEnvironment(quotes.url, await closedAddress()),
      VORLANE_UPDATE_MANIFEST_URL: updates.manifestUrl,
    });
    // The notifications the window hands the desktop, recorded by the shell (no notification service runs under Xvfb).
    user.env.VORLANE_NOTIFICATION_LOG = join(user.root, 'notifications.log');
    driver = await startDriver(user.env);
    session = await Session.open(driver, binary);
    await setWindow(1280, 800);
    await session.navigate(PAGE);
    // The shell asks for the price loop and then starts the backup schedule as it mounts.
    await session.watchCommands(['start_backup_schedule']);
    await session.registerLocalAccount({ email: EMAIL, name: '图层', password: PASSWORD });
    await waitForText('暂无持仓数据');
    // The test sends the price updates itself, whatever the trading hours of the day it
    // runs: the loop is stopped once the shell has started it.
    await session.waitForCommandSent('start_backup_schedule');
    await invoke('stop_price_polling');
    await waitFor(async () => !(await bodyText()).includes('系统基础数据初始化中'), 'no settlement running');
    securities = await invoke('get_securities');
    platformId = (await invoke('create_platform', { input: { name: '券商甲', balance: '100000' } })).id;
    for (const [code, price, quantity] of [['600000', '10', 1000], ['000001', '12', 500]]) {
      await invoke('create_transaction', {
        input: { platformId, securityId: security(code).id, txnDate: `${weekdayBefore(5)} 10:00:00`, txnType: 'BUY', price, quantity },
      });
    }
    assert.equal(await reload(), 'open');
    await waitFor(async () => (await session.execute('return document.querySelectorAll(\'section[data-page="holdings"] tbody tr\').length;')) === 2, 'two holdings');
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await quotes?.close();
    await updates?.close();
    const lines = Object.entries(figures).map(([k, v]) => `${k}: ${v}`);
    if (lines.length > 0) {
      console.log(lines.join('\n'));
      writeFileSync(join(artifacts, 'overlays-figures.txt'), `${lines.join('\n')}\n`);
    }
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
  });

  test('the index strip: three highlights collapsed, every index as a card, the choice kept over a reload', async () => {
    await waitFor(() => exists('[data-market-ticker="collapsed"]'), 'the collapsed strip');
    const highlights = () => session.execute('return [...document.querySelectorAll("[data-highlight]")].map((e) => e.innerText.replace(/\\s+/g, " ").trim());');
    await waitForValue(highlights, ['上证指数 3321.46 +0.46%', '恒生指数 19876.50 0.00%', '纳斯达克 17234.10 -0.51%'], 'the three highlights');
    assert.match(await bodyText(), /更新于 \d\d:\d\d:\d\d/);
    await shot('overlays-strip-collapsed-1280.png');

    await press('//button[@title="点击展开全量大盘指数"]');
    await waitFor(async () => (await session.execute('return document.querySelectorAll("[data-index-card]").length;')) === 9, 'nine cards');
    const hsi = await session.execute('return document.querySelector(\'[data-index-card="HSI"]\').innerText.replace(/\\s+/g, " ").trim();');
    assert.equal(hsi, '港股 恒生指数 0.00% 19,876.50 0.00');
    await shot('overlays-strip-expanded-1280.png');
    await setWindow(1024, 640);
    await shot('overlays-strip-expanded-1024.png');

    // Reload to the painted strip, measured in the page from the new document's start.
    assert.equal(await reload(), 'open');
    const painted = await session.evaluate(`
      while (!document.querySelector('[data-market-ticker] [data-index-card]')) await new Promise((r) => setTimeout(r, 10));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return Math.round(performance.now());`);
    figures['reload to the painted index strip (ms from navigation start)'] = painted.value;
    assert.ok(await exists('[data-market-ticker="expanded"]'), 'still expanded after the reload');
    await press('//button[@title="点击收起"]');
    await waitFor(() => exists('[data-market-ticker="collapsed"]'), 'collapsed again');
    await shot('overlays-strip-collapsed-1024.png');
    await setWindow(1280, 800);
  });

  test('a reload through the sign-in shows the live prices the back end holds at once', async () => {
    const pf = security('600000').id;
    const priceCell = () => session.execute(
      `return document.querySelector('section[data-page="holdings"] tr[data-row="${platformId}-${pf}"] td:nth-child(3)')?.innerText.split('\\n')[0].trim() ?? null;`,
    );
    assert.ok((await invoke('refresh_prices_once')) >= 1, 'prices refreshed');
    await press(pageButton('刷新行情'));
    await waitForValue(priceCell, '10.800', 'the live price');
    // The service prices neither from now on: what the page shows after the reload is what
    // the back end kept over the sign-out and the sign-in the reload goes through.
    quotes.forget('sh600000');
    quotes.forget('sz000001');
    try {
      assert.equal(await reload(), 'open');
      await waitForValue(priceCell, '10.800', 'the kept price after the reload', 20_000);
      await shot('overlays-reload-kept-prices.png');
    } finally {
      quotes.set('sh600000', { name: '浦发银行', prevClose: '10.60', price: '10.80' });
      quotes.set('sz000001', { name: '平安银行', prevClose: '11.80', price: '11.50' });
    }
  });

  test('the native hint of the button that opens a dialog is taken down as the dialog comes up, in the smallest window', async () => {
    const pid = applicationPid(driver.process, binary);
    assert.ok(pid, 'the application process');
    // The desktop draws a title's hint in a window of its own, beside the app's "Vorlane".
    const hints = () => execFileSync('xdotool', ['search', '--all', '--pid', String(pid), '--onlyvisible', '--name', ''], { encoding: 'utf8' })
      .split(/\s+/).filter(Boolean)
      .filter((id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim() !== 'Vorlane');
    const pointer = (actions) => session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    const screen = (name) => execFileSync('import', ['-window', 'root', join(artifacts, name)]);
    try {
      // One opening: in the whole file, a second opening's hint did not always come for the
      // driver's synthetic pointer (alone, three in a row do), which says nothing of the dialog.
      for (const [width, height] of [[1024, 640]]) {
        await setWindow(width, height);
        const origin = { 'element-6066-11e4-a52e-4f735466cecf': await session.element(pageButton('价格预警')) };
        // A move the desktop took while the page was still laying out at the new size, or
        // while its tooltips were still switched off, shows no hint: move again, a pixel
        // aside, until one is drawn.
        let movedAt = 0;
        let aside = 0;
        await waitFor(async () => {
          if (hints().length > 0) return true;
          if (Date.now() - movedAt > 2_000) {
            aside = 1 - aside;
            await pointer([{ type: 'pointerMove', origin, x: aside, y: 0 }]);
            movedAt = Date.now();
          }
          return false;
        }, 'the button\'s hint', 20_000);
        screen(`overlays-hint-hovered-${width}.png`);
        // The press reaches the page, not the desktop's tooltip handling: only the page's word takes the hint down.
        await pointer([{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
        await waitForText('当前活跃价格警戒列表');
        await waitFor(() => hints().length === 0, 'the hint taken down under the dialog', 10_000);
        screen(`overlays-hint-dialog-${width}.png`);
        await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
        await waitFor(async () => !(await exists('[role="dialog"]')), 'the dialog closed');
        await pointer([{ type: 'pointerMove', origin: 'viewport', x: 20, y: Math.round(height / 2) }]);
      }
    } finally {
      await setWindow(1280, 800);
    }
  });

  test('the alert dialog sets a level, a price update fires it with a toast, and its row re-arms it', async () => {
    await press(pageButton('价格预警'));
    await waitForText('暂无设置价格预警');
    // No native bubble for an empty level: the form's own line says it.
    await session.call('POST', `/element/${await session.element('//input[@id="alert-price"]')}/value`, { text: '\uE003'.repeat(8) });
    await press(dialogButton('添加'));
    await waitForText('请输入有效的目标警戒价格');
    await choose('alert-security', String(security('600000').id));
    await choose('alert-type', 'TAKE_PROFIT');
    await session.type('//input[@id="alert-price"]', '11.2');
    await press(dialogButton('添加'));
    await waitForText('已为 浦发银行 成功创建止盈预警！');
    await shot('overlays-alert-dialog-1280.png');
    await setWindow(1024, 640);
    await shot('overlays-alert-dialog-1024.png');
    await setWindow(1280, 800);
    // The dialog says it has made the alert as it hands the list to the shell to store.
    const [made] = await waitFor(() => {
      try {
        const stored = storedAlerts();
        return stored.length === 1 && stored;
      } catch {
        return false; // not written yet
      }
    }, 'the alert stored');
    assert.deepEqual([made.code, made.alertType, made.targetPrice, made.enabled, made.triggered], ['600000', 'TAKE_PROFIT', '11.20', true, false]);
    await press('//div[@role="dialog"]//button[@aria-label="关闭"]');

    assert.equal(await session.execute('return typeof Notification === "undefined" ? "none" : Notification.permission;'), 'granted',
      'the app\'s own page may notify');
    await emit('price_update', { items: [{ securityId: security('600000').id, code: '600000', currentPrice: '11.25', prevClose: '10.60' }] });
    await waitForText('🎯 目标止盈达成');
    await waitForText('当前现价: ¥11.25 | 警戒线: ¥11.20');
    await shot('overlays-alert-toast.png');
    await waitFor(() => storedAlerts()[0].triggered === true, 'the firing stored');

    // The dialog opened now shows the firing; its reset re-arms the stored alert.
    await press(pageButton('价格预警'));
    await waitForText('已触发警报');
    await press(dialogButton('重置'));
    await waitFor(() => storedAlerts()[0].triggered === false, 'the alert re-armed');
    await press(`//div[@data-alert-id="${made.id}"]//button[@role="switch"]`);
    await waitFor(() => storedAlerts()[0].enabled === false, 'the alert paused');
    await press(`//div[@data-alert-id="${made.id}"]//button[@aria-label="删除此预警"]`);
    await waitFor(() => storedAlerts().length === 0, 'the alert deleted');
    await press('//div[@role="dialog"]//button[@aria-label="关闭"]');
  });

  test('500 stored alerts: the dialog\'s opening, and the shell\'s check over 60 price updates at 1 Hz (reported)', async () => {
    const pa = security('000001');
    const many = Array.from({ length: 500 }, (_, i) => ({
      id: `alert_1700000000000_${String(i).padStart(5, '0')}`, securityId: pa.id, code: '000001', name: '平安银行', alertType: 'TAKE_PROFIT',
      targetPrice: (11.51 + i * 0.01).toFixed(2), enabled: true, triggered: false, lastTriggeredAt: null,
    }));
    await invoke('save_price_alerts', { alerts: many });

    const openDialog = () => session.evaluate(`
      const button = [...document.querySelectorAll('section[data-page="holdings"] button')].find((b) => b.textContent.trim() === '价格预警');
      const t0 = performance.now();
      button.click();
      // Rows in the document, then two frames later painted (this display's frames may come slowly).
      await new Promise((resolve) => {
        const seen = () => document.querySelector('[data-alert-id]') && document.body.textContent.includes('当前活跃价格警戒列表 (500)');
        if (seen()) return resolve();
        const watch = new MutationObserver(() => { if (seen()) { watch.disconnect(); resolve(); } });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      const dom = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { ms: \`\${Math.round(dom)} / \${Math.round(performance.now() - t0)}\`, rows: document.querySelectorAll('[data-alert-id]').length };`);
    const read = await session.evaluate(`
      const t0 = performance.now();
      await window.__VORLANE_SHELL__.invoke('get_price_alerts', {});
      return Math.round(performance.now() - t0);`);
    const opened = await openDialog();
    // Escape, not the close button: a toast of the last test may still lie over it.
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await waitFor(async () => !(await exists('[role="dialog"]')), 'the dialog closed');
    const again = await openDialog();
    // The same opening with the backdrop's blur switched off, which software rendering pays for on every frame.
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await waitFor(async () => !(await exists('[role="dialog"]')), 'the dialog closed');
    await session.execute('const s = document.createElement("style"); s.id = "no-blur"; s.textContent = "* { backdrop-filter: none !important; }"; document.head.append(s);');
    const unblurred = await openDialog();
    await session.execute('document.getElementById("no-blur").remove();');
    figures['the same, backdrop blur off (ms)'] = unblurred.value.ms;
    figures['get_price_alerts of 500 alerts through the bridge (ms)'] = read.value;
    figures['alert dialog opening, 500 alerts, first opening (ms to rows in the document / to painted)'] = opened.value.ms;
    figures['the same, second opening with the list already loaded (ms)'] = again.value.ms;
    figures['alert rows drawn of 500'] = opened.value.rows;
    await waitForText('当前活跃价格警戒列表 (500)');
    await shot('overlays-alert-dialog-500.png');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');

    // Each update lifts the price by 8 cents, past about eight more levels.
    const latencies = [];
    let saves = 0;
    let lastMtime = statSync(alertsFile()).mtimeMs;
    for (let k = 1; k <= 60; k += 1) {
      const price = 11.5 + 0.08 * k;
      const expected = many.filter((a) => Number(a.targetPrice) <= price + 1e-9).length;
      const sent = Date.now();
      await emit('price_update', { items: [{ securityId: pa.id, code: '000001', currentPrice: price.toFixed(2), prevClose: '11.80' }] });
      await waitFor(() => storedAlerts().filter((a) => a.triggered).length === expected, `${expected} alerts fired after update ${k}`, 10_000);
      latencies.push(Date.now() - sent);
      const mtime = statSync(alertsFile()).mtimeMs;
      if (mtime !== lastMtime) saves += 1;
      lastMtime = mtime;
      await sleep(Math.max(0, 1000 - (Date.now() - sent)));
    }
    await sleep(1500);
    assert.equal(statSync(alertsFile()).mtimeMs, lastMtime, 'no save after the last firing');
    latencies.sort((a, b) => a - b);
    figures['shell check, update sent to firings stored, 60 updates at 1 Hz, 500 alerts (ms median / p95 / max)'] =
      `${latencies[29]} / ${latencies[56]} / ${latencies[59]}`;
    figures['saves over the 60 updates'] = saves;
    await shot('overlays-alert-toasts-stacked.png');
    await invoke('save_price_alerts', { alerts: [] });
  });

  test('a master password locks the window after a reload until it is given', async () => {
    await invoke('setup_master_password', { password: MASTER, remember: false });
    assert.equal(await reload(), 'locked');
    await waitForText('本地数据安全保密库');
    assert.equal(await exists('section[data-page]'), false, 'no page beneath the lock');
    assert.doesNotMatch(await bodyText(), /零知识|强加密/);
    const handles = (await session.windowHandles()).length;
    // The shell's key handler marks the key as its own and decides at once: a ticker it opened
    // would be asked for through the bridge before the event returns.
    const altM = await session.execute(
      `const sent = [];
       const Original = window.String;
       window.String = new Proxy(Original, { apply(target, self, list) { if (list[0] === 'toggle_mini_window') sent.push(list[0]); return Reflect.apply(target, self, list); } });
       const key = new KeyboardEvent('keydown', { key: 'm', altKey: true, bubbles: true, cancelable: true });
       try { window.dispatchEvent(key); } finally { window.String = Original; }
       return { handled: key.defaultPrevented, sent };`,
    );
    assert.equal(altM.handled, true, 'the shell saw Alt+M');
    assert.deepEqual(altM.sent, [], 'Alt+M asks for nothing while locked');
    assert.equal((await session.windowHandles()).length, handles, 'Alt+M opens no mini ticker');
    await shot('overlays-unlock-1280.png');
    await setWindow(1024, 640);
    await shot('overlays-unlock-1024.png');
    await setWindow(1280, 800);

    await session.type('//input[@id="unlock-password"]', 'not-the-one');
    await press('//button[normalize-space()="验证并解锁账本"]');
    await waitForText('主密码错误，请重试');
    await session.type('//input[@id="unlock-password"]', `  ${MASTER} `);
    await press('//button[normalize-space()="验证并解锁账本"]');
    await waitFor(() => exists('section[data-page="holdings"]'), 'the pages after unlocking');
    assert.equal(await exists('[data-unlock-overlay]'), false);
    await invoke('disable_master_password', { password: MASTER });
  });

  test('a price crossing an alert under the lock fires nothing until the lock is lifted, then shows the firing', async () => {
    const notified = () => {
      try {
        return readFileSync(user.env.VORLANE_NOTIFICATION_LOG, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      } catch {
        return [];
      }
    };
    const pf = security('600000');
    await invoke('save_price_alerts', { alerts: [{
      id: 'alert_1700000000000_lock', securityId: pf.id, code: '600000', name: '浦发银行', alertType: 'STOP_LOSS',
      targetPrice: '10.50', enabled: true, triggered: false, lastTriggeredAt: null,
    }] });
    const before = notified().length;
    try {
      await invoke('setup_master_password', { password: MASTER, remember: false });
      assert.equal(await reload(), 'locked');
      await waitForText('本地数据安全保密库');
      // The quote service moves the price below the level; the back end reads it and sends the update to the locked page.
      quotes.set('sh600000', { price: '10.40' });
      const refreshed = await invoke('refresh_prices_once');
      assert.ok(refreshed >= 1, `prices refreshed: ${refreshed}`);
      // A further round trip through the same bridge comes back after the update was handed to the page.
      await invoke('get_price_alerts');
      assert.equal(storedAlerts()[0].triggered, false, 'nothing marked under the lock');
      assert.equal(notified().length, before, 'no notification under the lock');
      assert.doesNotMatch(await bodyText(), /破位止损/);
      await shot('overlays-alert-under-lock.png');

      await session.type('//input[@id="unlock-password"]', MASTER);
      await press('//button[normalize-space()="验证并解锁账本"]');
      await waitFor(() => exists('section[data-page="holdings"]'), 'the pages after unlocking');
      await waitForText('⚠️ 破位止损警报');
      await waitForText('当前现价: ¥10.40 | 警戒线: ¥10.50');
      await waitFor(() => storedAlerts()[0].triggered === true, 'the firing stored after unlocking');
      const shown = await waitFor(() => notified().slice(before).find((n) => n.title.includes('浦发银行')), 'the desktop notification');
      assert.match(shown.body, /10\.40/, JSON.stringify(shown));
      assert.match(shown.body, /10\.50/, JSON.stringify(shown));
      await shot('overlays-alert-after-unlock-1280.png');
      await setWindow(1024, 640);
      await shot('overlays-alert-after-unlock-1024.png');
    } finally {
      await setWindow(1280, 800);
      if (await exists('[data-unlock-overlay]').catch(() => false)) {
        await session.type('//input[@id="unlock-password"]', MASTER).catch(() => {});
        await press('//button[normalize-space()="验证并解锁账本"]').catch(() => {});
        await waitFor(() => exists('section[data-page="holdings"]'), 'the pages after unlocking').catch(() => {});
      }
      await invoke('disable_master_password', { password: MASTER }).catch(() => {});
      await invoke('save_price_alerts', { alerts: [] }).catch(() => {});
      quotes.set('sh600000', { price: '10.80' });
    }
  });

  test('an optional update is offered, downloaded with progress and refused at the hand-over; the program runs on', async () => {
    updates.manifest({
      latestVersion: '0.7.2', minCompatibleVersion: '0.7.0', releaseNotes: '1. 价格预警支持四种提示音\n2. 修复已知问题', releaseDate: '2026-12-15',
      backupDownloadUrls: [],
    });
    assert.equal(await reload(), 'open');
    await waitFor(() => exists('[data-update-dialog="prompt"]'), 'the update offer');
    await waitForText('发现新版本可用');
    await waitForText('当前系统版本: v0.7.1');
    await shot('overlays-update-prompt.png');

    await press(updateButton('立即升级'));
    await waitFor(() => exists('[data-update-dialog="downloading"]'), 'the download');
    await waitFor(async () => /正在下载最新安装包 \((?!0\.0%)[\d.]+%\)/.test(await bodyText()), 'some progress', 10_000);
    await shot('overlays-update-downloading.png');
    await waitFor(() => exists('[data-update-dialog="ready_to_install"]'), 'the package ready', 20_000);
    await waitForText('新版本安装包已准备就绪！');
    await shot('overlays-update-ready.png');

    await press(updateButton('立即安装'));
    await waitFor(() => exists('[data-update-dialog="error"]'), 'the refused hand-over', 10_000);
    const error = await session.execute('return document.querySelector("[data-update-error]").innerText;');
    // One sentence: the refusal's reason without the installer's temporary path.
    assert.match(error, /^启动安装程序失败：.*安装包签名校验失败/);
    assert.doesNotMatch(error, /\//);
    await shot('overlays-update-refused.png');
    assert.ok(Array.isArray(await invoke('get_platforms')), 'the program runs on');
    await press('//div[@data-update-dialog]//button[@aria-label="稍后提醒"]');
    await waitForValue(() => exists('[data-update-dialog]'), false, 'the offer to close');
  });

  test('a forced update cannot be dismissed and leaves quitting', async () => {
    updates.manifest({ latestVersion: '0.7.2', minCompatibleVersion: '0.7.2', releaseNotes: '关键修复' });
    assert.equal(await reload(), 'open');
    await waitFor(() => exists('[data-update-dialog="prompt"]'), 'the forced offer');
    await waitForText('必须升级新版本');
    await waitForText('您当前版本过低，升级后方可使用。');
    assert.equal(await exists('[data-update-dialog] button[aria-label="稍后提醒"]'), false, 'no close button');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await session.execute('document.querySelector("[data-update-dialog]").click();');
    // What the key and the click would have closed is gone once the page has painted again.
    await session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    assert.ok(await exists('[data-update-dialog="prompt"]'), 'Escape and the backdrop leave it');
    await shot('overlays-update-forced.png');
    await setWindow(1024, 640);
    await shot('overlays-update-forced-1024.png');

    // The click may not get its answer: the program ends under it.
    await press(updateButton('退出程序')).catch(() => {});
    await waitFor(async () => {
      try {
        await session.bodyText();
        return false;
      } catch {
        return true;
      }
    }, 'the program to end', 15_000);
  });
});
