// A trading client's own 交割单 through the import wizard in the real window: LibreOffice's
// xlsx of a statement that names no account, with a signed 清算金额 and sale quantities
// written negative, booked into the account chosen on step 2 and shown with it per row; and
// the clipboard dialog on a real X clipboard that offers only an image, or its UTF-8 text
// only as a bare text/plain. Screenshots at 1280x800 and 1024x640 go to the artefacts.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, closeApplication, openApplication } from './app_support.mjs';
import { waitFor } from './webdriver.mjs';

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/import');
const X_SECTION = '//section[@data-page="transactions"]';
const pageButton = (text) => `${X_SECTION}//button[normalize-space()="${text}"]`;
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;

describe('a client statement through the wizard', () => {
  let app;
  let session;
  let clipboardOwner = null;

  const shot = (name) => session.saveScreenshot(join(artifacts, `import-statement-${name}.png`));
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const dialogText = () => session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].map((d) => d.innerText).join("\\n");');
  const dialogClosed = () => waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
  const waitForText = (text) => waitFor(async () => (await dialogText()).includes(text), `the text "${text}"`);
  const dropFiles = (paths) =>
    session.execute('window.__VORLANE_SHELL__.__dispatch("vorlane://drag-drop", { type: "drop", paths: arguments[0], position: { x: 400, y: 300 } });', [paths]);
  /** Both sizes the window is looked at in. */
  async function shots(name) {
    await shot(`${name}-1280`);
    await session.call('POST', '/window/rect', { width: 1024, height: 640 });
    await shot(`${name}-1024`);
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
  }

  /** Puts `input` on the X clipboard as `target` only; the owner stays until the next call or the end. */
  async function setClipboard(input, target, fromFile = false) {
    clipboardOwner?.kill();
    clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, ...(fromFile ? ['-i', input] : ['-i'])], {
      stdio: [fromFile ? 'ignore' : 'pipe', 'ignore', 'ignore'],
    });
    if (!fromFile) clipboardOwner.stdin.end(input);
    await waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8' }).stdout.includes(target), 'the clipboard');
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('statement@example.com');
    session = app.session;
    await invoke('create_platform', { input: { name: '常用账户', balance: '500000', isDefault: true } });
    await invoke('create_platform', { input: { name: '我的券商', balance: '500000' } });
    await session.press('//button[@data-tab="transactions"]');
    await waitFor(() => session.execute('return !!document.querySelector(\'section[data-page="transactions"] [data-match-count]\');'), 'the transactions page');
  });

  afterEach(() => session.closeOpenDialogs());

  after(async () => {
    clipboardOwner?.kill();
    await closeApplication(app);
  });

  test('the raw 交割单 goes into the account chosen on step 2', async () => {
    await session.press(pageButton('导入记录'));
    await waitForText('批量导入交易记录');
    await session.press(dialogButton('下一步 (选择文件)'));
    // The default account is offered first; the user picks another.
    await waitFor(() => session.execute('return document.querySelector("[data-import-account]")?.value === "常用账户";'), 'the accounts');
    await session.press('//select[@data-import-account]/option[normalize-space()="我的券商"]');
    assert.equal(await session.execute('return document.querySelector("[data-import-account]").value;'), '我的券商');
    const file = join(fixtures, 'lo_jiaogedan_signed.xlsx');
    await dropFiles([file]);
    await waitForText('📄 lo_jiaogedan_signed.xlsx');
    await shots('step2');
    await session.press(dialogButton('数据解析与预检'));
    await waitForText('总记录: 5 条');
    assert.ok((await dialogText()).includes('🟢 可导入: 5'), await dialogText());
    const accounts = await session.execute('return [...document.querySelectorAll("[data-import-row] td:nth-child(3)")].map((td) => td.textContent);');
    assert.deepEqual(accounts, Array(5).fill('我的券商'));
    await shots('preview');
    await session.press(dialogButton('确认提交并导入'));
    await waitForText('🎉 批量导入完成！');
    assert.ok((await dialogText()).includes('成功导入交易笔数：5 笔'), await dialogText());
    await shot('result');
    await session.press(dialogButton('完成并关闭'));
    await dialogClosed();

    const platforms = await invoke('get_platforms', {});
    const mine = platforms.find((p) => p.name === '我的券商');
    const stored = (await invoke('get_transactions', {})).filter((t) => t.platformId === mine.id);
    assert.deepEqual(stored.map((t) => [t.txnDate.slice(0, 10), t.txnType, t.price, t.quantity]).sort(), [
      ['2026-11-02', 'BUY', '48.0000', 200],
      ['2026-11-04', 'BUY', '49.0000', 100],
      ['2026-11-04', 'SELL', '52.6000', 200],
      ['2026-11-06', 'BUY', '10.5000', 1000],
      ['2026-11-06', 'SELL', '10.8000', 1000],
    ]);
    assert.equal(platforms.length, 2, 'no account was created');
  });

  test('the clipboard dialog says when the clipboard holds no text, and reads a bare text/plain as UTF-8', async () => {
    const picture = join(artifacts, 'import-statement-clipboard-picture.png');
    await shot('clipboard-picture');
    await setClipboard(picture, 'image/png', true);
    await session.press(pageButton('剪贴板提取'));
    await waitForText('剪贴板中没有文字');
    await shots('clipboard-empty');
    await session.press(dialogButton('取消'));
    await dialogClosed();

    const line = '2026-11-09 我的券商 买入 601318 中国平安 50.00 100';
    await setClipboard(line, 'text/plain');
    await session.press(pageButton('剪贴板提取'));
    await waitForText('🟢 可入库: 1 笔');
    assert.equal(await session.execute('return document.getElementById("clipboard-import-text").value;'), line);
    assert.equal(await session.execute('return document.querySelector("[data-import-row] td:nth-child(3)").textContent;'), '我的券商');
    await shot('clipboard-plain');
    await session.press(dialogButton('取消'));
    await dialogClosed();
  });
});
