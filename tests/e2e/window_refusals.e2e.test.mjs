// The window's dialogs and forms, in the real window on the real back end, for a fresh local
// account with two positions priced by a loopback quote list: the holdings snapshot saved
// through the native save dialog and read back from the xlsx equal to the page; Tab and
// Shift+Tab with real keys staying inside every dialog; Escape closing the update dialog
// over 系统设置 and not the settings beneath it, and the manual update check answering in
// one line of the dialog, however often it is pressed; a buy with an empty price and a
// flow with a day that does not exist refused with a sentence, nothing stored. Screenshots
// at 1280x800 and 1024x640 go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { FEE_FREE, PAGE, artifacts, binary, nativeDialogs, readXlsx, textProbes } from './app_support.mjs';
import { removeUserFolder, userEnvironment } from './environment.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { startUpdateServer } from './update_server.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const HOLDINGS = '//section[@data-page="holdings"]';
const FUNDS = '//section[@data-page="funds"]';
const TAB = '\uE004';
const SHIFT = '\uE008';
const ESCAPE = '\uE00C';
const number = (text) => Number(String(text).replace(/[^\d.-]/g, ''));

describe('the window refuses rather than guesses', () => {
  let quotes;
  let updates;
  let user;
  let driver;
  let session;
  let dialogs;
  let text;
  let waitForText;
  const ids = {};
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const dialogTitles = () => session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].map((d) => d.querySelector("h2")?.textContent ?? "");');
  const noDialog = () => waitFor(async () => (await dialogTitles()).length === 0, 'no dialog left');
  const dialogButton = (label) => `//div[@role="dialog"]//button[normalize-space()="${label}"]`;
  /** Real key presses: every key of a chord goes down in order and comes up in reverse. */
  const chord = (...values) =>
    session.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: values.map((v) => ({ type: 'keyDown', value: v })).concat([...values].reverse().map((v) => ({ type: 'keyUp', value: v }))) }],
    });
  const openSettings = async () => {
    await session.press('//button[.//span[normalize-space()="系统设置"] or @aria-label="系统设置"]');
    await waitForText('[role="dialog"]', '常规设置');
  };

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    quotes = await startQuoteServer({
      sh600000: { name: '浦发银行', prevClose: '10.60', price: '10.96' },
      sh600036: { name: '招商银行', prevClose: '30.00', price: '31.20' },
    });
    updates = await startUpdateServer({ size: 1024, steps: 1, stepMs: 0 });
    updates.manifest(null);
    user = userEnvironment({
      VORLANE_AUTOMATION: '1',
      VORLANE_NO_CATCH_UP: '1',
      ...serviceEnvironment(quotes.url, await closedAddress()),
      VORLANE_UPDATE_MANIFEST_URL: updates.manifestUrl,
    });
    driver = await startDriver(user.env);
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await session.registerLocalAccount({ email: 'refusals@example.com', name: '拒绝', password: 'refuse-pass-1' });
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    dialogs = nativeDialogs({ driver });
    ({ text, waitForText } = textProbes(session, 'refusals'));
    await invoke('stop_price_polling').catch(() => {});
    const securities = await invoke('get_securities');
    const x = securities.find((s) => s.code === '600000' && s.market === 'SH');
    const y = securities.find((s) => s.code === '600036' && s.market === 'SH');
    const a = await invoke('create_platform', { input: { name: '零费账户', ...FEE_FREE, isDefault: true } });
    const b = await invoke('create_platform', { input: { name: '零费乙', ...FEE_FREE } });
    Object.assign(ids, { a: a.id, b: b.id, x: x.id, y: y.id });
    const book = (platformId, securityId, txnDate, price, quantity) =>
      invoke('create_transaction', { input: { platformId, securityId, txnDate, txnType: 'BUY', price, quantity } });
    await book(a.id, x.id, '2024-03-01 10:00:00', '11.00', 1000);
    await book(b.id, x.id, '2024-03-04 10:00:00', '10.50', 300);
    await book(a.id, y.id, '2024-03-05 10:00:00', '30.00', 200);
    // The page's own refresh reads the loopback quotes into the rows.
    await session.press(`${HOLDINGS}//button[normalize-space()="刷新行情"]`);
    await waitFor(async () => (await session.execute(`return document.querySelector('section[data-page="holdings"] tbody')?.innerText ?? "";`)).includes('10.960'), 'the priced rows');
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await quotes?.close();
    await updates?.close();
    if (user) await removeUserFolder(user.root);
  });

  test('the holdings snapshot is saved through the native dialog and reads back equal to the page, in both views', async () => {
    const folder = await invoke('get_default_export_directory', {});
    assert.ok(folder.startsWith(user.root), `the exports folder lies in the test's own folder: ${folder}`);
    for (const [view, sheet, accountsColumn] of [['平台明细', '持仓快照(明细)', '所属券商'], ['按证券汇总', '持仓快照(汇总)', '所属券商分布']]) {
      await session.press(`${HOLDINGS}//button[normalize-space()="${view}"]`);
      const shown = await session.execute(`return [...document.querySelectorAll('section[data-page="holdings"] tbody tr[data-row]')].map((r) => [...r.cells].map((c) => c.innerText.replace(/\\s+/g, ' ').trim()));`);
      await session.press(`${HOLDINGS}//button[normalize-space()="导出持仓"]`);
      await dialogs.answerNativeDialog(['key', 'Return'], `refusals-export-dialog-${shown.length}.png`, () => dialogs.windowNamed(`导出${sheet}`.replace(/[()]/g, '\\$&')));
      await waitFor(async () => (await dialogTitles()).includes('持仓快照导出成功'), 'the success dialog');
      const file = await text('[role="dialog"] .font-mono');
      assert.ok(file.startsWith(folder) && file.endsWith('.xlsx'), file);
      await shot(`refusals-export-success-${view === '平台明细' ? 'accounts' : 'securities'}.png`);
      await session.press(dialogButton('确定'));
      await noDialog();

      const [header, ...rows] = readXlsx(file);
      assert.deepEqual(header, ['证券代码', '证券名称', '持仓数量', '可用数量', '持仓成本', '累计成本', '当前现价', '持仓市值', '当日盈亏', '浮动盈亏', '浮动收益率(%)', accountsColumn, '行业']);
      assert.equal(rows.length, shown.length);
      rows.forEach((row, i) => {
        const cells = shown[i];
        const what = `${sheet} row ${i + 1}: ${JSON.stringify(row)} against ${JSON.stringify(cells)}`;
        // Name and code, quantity, price, cost, floating profit and its rate as the table shows them.
        assert.ok(cells[0].startsWith(row[1]) && cells[0].includes(row[0]), what);
        assert.equal(number(cells[1].split(' ')[0]), Number(row[2]), what);
        assert.equal(number(cells[2].split(' ')[0]), Number(row[6]), what);
        assert.equal(number(cells[2].split(' ')[1]), Number(Number(row[4]).toFixed(3)), what);
        assert.equal(number(cells[5].split(' ')[0]), Number(row[9]), what);
        // The rate's "4.38%" is written as the number cell 0.0438 in a percent format.
        assert.equal(number(cells[5].split(' ')[1]), Math.abs(Number((Number(row[10]) * 100).toFixed(2))), what);
        assert.ok(cells[7].includes(row[11].split(' ')[0]), what);
      });
    }
    await session.press(`${HOLDINGS}//button[normalize-space()="平台明细"]`);
  });

  test('Tab and Shift+Tab with real keys stay inside every dialog', async () => {
    const inside = () => session.execute('const d = [...document.querySelectorAll(\'[role="dialog"]\')].pop(); return !!d && d.contains(document.activeElement) && document.activeElement !== document.body;');
    const cycle = async (name) => {
      const count = await session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].pop().querySelectorAll("button, input, select, textarea").length;');
      for (const [direction, keys] of [['Tab', [TAB]], ['Shift+Tab', [SHIFT, TAB]]]) {
        const seen = new Set();
        for (let i = 0; i < count + 3; i += 1) {
          await chord(...keys);
          assert.ok(await inside(), `${name}: ${direction} ${i + 1} left the dialog`);
          seen.add(await session.execute('return document.activeElement.outerHTML.slice(0, 80);'));
        }
        // The focus went round, not stood still on one control.
        assert.ok(seen.size > 2, `${name}: ${direction} reached ${seen.size} controls`);
      }
    };
    const close = async () => {
      await chord(ESCAPE);
      await noDialog();
    };

    await openSettings();
    await cycle('系统设置');
    await close();

    await session.press('//button[@data-tab="holdings"]');
    await session.press(`${HOLDINGS}//button[normalize-space()="价格预警"]`);
    await waitForText('[role="dialog"]', '添加关键价位警戒线');
    await cycle('价格预警');
    await close();

    await session.press(`${HOLDINGS}//tr[@data-row="${ids.a}-${ids.x}"]//button[@aria-label="快捷买入"]`);
    await waitFor(async () => (await dialogTitles()).includes('快捷买入'), 'the trade dialog');
    await cycle('快捷买入');
    await close();

    await session.press('//button[@data-tab="funds"]');
    await session.press(`${FUNDS}//button[normalize-space()="添加券商"]`);
    await waitFor(async () => (await dialogTitles()).includes('添加平台'), 'the account editor');
    await cycle('添加平台');
    await close();

    await session.press(`${FUNDS}//button[normalize-space()="记录转账"]`);
    await waitFor(async () => (await dialogTitles()).includes('记录新流水'), 'the flow editor');
    await cycle('记录新流水');
    await close();
    await session.press('//button[@data-tab="holdings"]');
  });

  test('Escape closes the update dialog over 系统设置 alone; the manual check answers in one line', async () => {
    await openSettings();
    updates.manifest({ latestVersion: '99.0.0', minCompatibleVersion: '0.0.1', releaseNotes: '测试版本' });
    await session.press(dialogButton('检查新版本'));
    await waitFor(() => session.execute('return !!document.querySelector("[data-update-dialog]");'), 'the update dialog');
    await shot('refusals-update-over-settings.png');
    await chord(ESCAPE);
    await waitFor(() => session.execute('return !document.querySelector("[data-update-dialog]");'), 'the update dialog to close');
    assert.deepEqual(await dialogTitles(), ['系统设置']);

    // Up to date, then a failing service: each press replaces the one line, no native box.
    for (const [manifest, wanted] of [[{ latestVersion: '0.0.1' }, '当前软件已是最新版本'], [null, '检查新版本失败: 检查版本失败 (HTTP 404)']]) {
      updates.manifest(manifest);
      for (let press = 0; press < 3; press += 1) {
        await waitFor(() => session.execute('return [...document.querySelectorAll("[role=dialog] button")].some((b) => b.textContent.trim() === "检查新版本" && !b.disabled);'), 'the check row');
        await session.press(dialogButton('检查新版本'));
        await waitForText('[data-update-answer]', wanted);
      }
      assert.equal(await session.execute('return document.querySelectorAll("[data-update-answer]").length;'), 1);
      assert.equal(dialogs.questionWindow(), undefined, 'no native message box');
    }
    await shot('refusals-update-answer.png');
    await chord(ESCAPE);
    await noDialog();
  });

  test('a buy with an empty price and a flow on a day that does not exist are refused with a sentence', async () => {
    const before = (await invoke('get_transactions', {})).length;
    await session.press('//button[@data-tab="holdings"]');
    await session.press(`${HOLDINGS}//tr[@data-row="${ids.a}-${ids.x}"]//button[@aria-label="快捷买入"]`);
    await waitFor(async () => (await dialogTitles()).includes('快捷买入'), 'the trade dialog');
    // Emptied as a person does, with keys in the field, so the form's own state follows.
    await session.pointerClick('//input[@id="txn-price"]');
    await chord('\uE009', 'a');
    await chord('\uE003');
    assert.equal(await session.execute('return document.getElementById("txn-price").value;'), '');
    await session.press(dialogButton('确认添加'));
    await waitForText('[role="dialog"] [role="status"]', '请填写成交价格');
    await session.type('//input[@id="txn-date"]', '2026-02-30');
    await chord(TAB);
    assert.equal(await session.execute('return document.getElementById("txn-date").value;'), '2026-02-30');
    await session.type('//input[@id="txn-price"]', '10.50');
    await session.press(dialogButton('确认添加'));
    await waitForText('[role="dialog"] [role="status"]', '交易日期“2026-02-30”不是有效的日期，请按 YYYY-MM-DD 填写');
    await shot('refusals-trade-date.png');
    await chord(ESCAPE);
    await noDialog();
    assert.equal((await invoke('get_transactions', {})).length, before, 'nothing was stored');

    const flows = (await invoke('get_platform_fund_flows')).length;
    await session.press('//button[@data-tab="funds"]');
    for (const [width, height] of [[1280, 800], [1024, 640]]) {
      await session.resize(width, height);
      await session.press(`${FUNDS}//button[normalize-space()="记录转账"]`);
      await waitFor(async () => (await dialogTitles()).includes('记录新流水'), 'the flow editor');
      await session.type('//input[@id="flow-amount"]', '100');
      await session.type('//input[@id="flow-date"]', '2026-02-30');
      await chord(TAB);
      assert.equal(await session.execute('return document.getElementById("flow-date").value;'), '2026-02-30');
      await session.press(dialogButton('确认记录'));
      await waitForText('[role="dialog"] [role="alert"]', '发生日期“2026-02-30”不是有效的日期，请按 YYYY-MM-DD 填写');
      assert.equal(await session.execute('return document.getElementById("flow-date").getAttribute("aria-invalid");'), 'true');
      await shot(`refusals-flow-date-${width}x${height}.png`);
      await chord(ESCAPE);
      await noDialog();
    }
    await session.resize(1280, 800);
    assert.equal((await invoke('get_platform_fund_flows')).length, flows, 'no flow was stored');
  });
});
