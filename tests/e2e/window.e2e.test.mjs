// The window finished, in the real window on the real back end, for a fresh local account
// with one fee-free account: the entry form takes that account; a cash dividend and a sale
// that closed its position edit from what is stored; a PNG put on the X clipboard by xclip
// pastes into the journal with Ctrl+V and closing over the pasted text asks first (answered
// on the X screen); Tab stays inside 系统设置 and 价格预警; at 1024x640 the journal editor on
// a day with trades keeps its footer in view. Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FEE_FREE, artifacts, closeApplication, nativeDialogs, openApplication, textProbes } from './app_support.mjs';
import { waitFor, waitForValue } from './webdriver.mjs';

const SECTION = '//section[@data-page="transactions"]';
// A 2 x 2 PNG written by a real encoder.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEU7gvbSL5pLAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC';

describe('the window finished', () => {
  let app;
  let session;
  let dialogs;
  let waitForText;
  let clipboardOwner;
  const ids = {};
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const dialogOpen = () => session.execute('return document.querySelector(\'[role="dialog"]\') !== null;');
  const dialogClosed = () => waitFor(async () => !(await dialogOpen()), 'the dialog to close');
  const dialogButton = (label) => `//div[@role="dialog"]//button[normalize-space()="${label}"]`;
  const keys = (...values) =>
    session.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: values.flatMap((v) => [{ type: 'keyDown', value: v }]).concat([...values].reverse().map((v) => ({ type: 'keyUp', value: v }))) }],
    });

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('window@example.com');
    session = app.session;
    dialogs = nativeDialogs(app);
    ({ waitForText } = textProbes(session, 'window'));
    await invoke('stop_price_polling').catch(() => {});
    ids.today = await session.execute('const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;');
    for (const p of await invoke('get_platforms')) await invoke('delete_platform', { id: p.id }).catch(() => {});
    const account = await invoke('create_platform', { input: { name: '唯一账户', ...FEE_FREE } });
    const stocks = (await invoke('get_securities')).filter((s) => s.market === 'SH' && s.secType === 'STOCK');
    const [x, y] = stocks;
    const book = (input) => invoke('create_transaction', { input: { platformId: account.id, ...input } });
    await book({ securityId: x.id, txnDate: '2024-03-01 09:31:00', txnType: 'BUY', price: '10.00', quantity: 550 });
    ids.dividend = (await book({ securityId: x.id, txnDate: '2024-03-04 09:30:00', txnType: 'DIVIDEND', price: '0.2', quantity: 550 })).id;
    await book({ securityId: y.id, txnDate: '2024-03-05 09:35:00', txnType: 'BUY', price: '35.00', quantity: 100 });
    ids.sale = (await book({ securityId: y.id, txnDate: '2024-03-05 14:20:00', txnType: 'SELL', price: '36.00', quantity: 100 })).id;
    await book({ securityId: y.id, txnDate: `${ids.today} 10:00:00`, txnType: 'BUY', price: '35.00', quantity: 100 });
    Object.assign(ids, { account: account.id });
  });

  after(async () => {
    clipboardOwner?.kill();
    // A failed test leaves no dialog over the next file's window.
    await session?.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));').catch(() => {});
    await closeApplication(app);
  });

  test('the entry form takes the only account, and edits open with what is stored', async () => {
    await session.press('//button[@data-tab="transactions"]');
    await session.press(`${SECTION}//button[normalize-space()="添加交易"]`);
    await waitFor(() => session.execute('return !!document.getElementById("txn-platform");'), 'the entry form');
    // The only account is taken once the list is there, which may be a moment after the form.
    await waitForValue(() => session.execute('return document.getElementById("txn-platform").value;'), String(ids.account), 'the only account chosen');
    await shot('window-only-account.png');
    await session.press(dialogButton('取消'));
    await dialogClosed();

    const editRow = async (id, note) => {
      const row = `${SECTION}//tr[@data-transaction-id="${id}"]`;
      await session.press(`${row}//button[@aria-label="交易操作"]`);
      await session.press(`${row}//*[@role="menuitem"][normalize-space()="编辑本条"]`);
      await waitForText('[role="dialog"]', '编辑交易记录');
      const amount = await session.execute('return document.getElementById("txn-amount")?.value ?? null;');
      await session.type('//textarea[@id="txn-note"]', note);
      await shot(`window-edit-${id}.png`);
      await session.press(dialogButton('确认保存'));
      await dialogClosed();
      return amount;
    };
    assert.equal(await editRow(ids.dividend, '到账'), '110.00');
    assert.equal(await editRow(ids.sale, '收盘前卖出'), '3600.00');
    const stored = await invoke('get_transactions', {});
    const dividend = stored.find((t) => t.id === ids.dividend);
    assert.equal((Number(dividend.price) * dividend.quantity).toFixed(2), '110.00');
    assert.equal(dividend.note, '到账');
    assert.equal(stored.find((t) => t.id === ids.sale).note, '收盘前卖出');
  });

  test('a PNG on the X clipboard pastes into the journal with Ctrl+V, and closing over it asks first', async () => {
    const file = join(app.user.root, 'shot.png');
    writeFileSync(file, Buffer.from(PNG, 'base64'));
    clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', file], { stdio: 'ignore' });
    await waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8' }).stdout.includes('image/png'), 'the clipboard');

    await session.press('//button[@data-tab="analysis"]');
    await session.press('//section[@data-page="analysis"]//button[@data-subtab="journal"]');
    await session.press('//section[@data-page="analysis"]//div[@data-journal-tab]//button[normalize-space()="新增复盘日记"]');
    await waitFor(() => session.execute('return !!document.querySelector("[data-journal-content]");'), 'the editor');
    await session.execute('const t = document.querySelector("[data-journal-content]"); t.focus(); t.setSelectionRange(t.value.length, t.value.length);');
    await keys('\uE009', 'v');
    const content = () => session.execute('return document.querySelector("[data-journal-content]").value;');
    await waitFor(async () => /!\[复盘截图\]\(journal_images\/journal_\d{8}_\d{6}_\d{3}\.png\)/.test(await content()), 'the pasted snippet');
    await shot('window-journal-paste.png');

    await session.press(dialogButton('取消'));
    await dialogs.answerNativeDialog(['key', 'Return'], 'window-journal-discard-question.png');
    await dialogClosed();
  });

  test('Tab stays inside 系统设置 and 价格预警', async () => {
    const cycle = async (name) => {
      const count = await session.execute('return document.querySelectorAll(\'[role="dialog"] button, [role="dialog"] input, [role="dialog"] select, [role="dialog"] textarea\').length;');
      for (let i = 0; i < count + 3; i += 1) {
        await keys('\uE004');
        const inside = await session.execute('const d = [...document.querySelectorAll(\'[role="dialog"]\')].pop(); return !!d && d.contains(document.activeElement) && document.activeElement !== document.body;');
        assert.ok(inside, `${name}: Tab ${i + 1} left the dialog`);
      }
      await keys('\uE008', '\uE004');
      assert.ok(await session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].pop().contains(document.activeElement);'), `${name}: Shift+Tab left the dialog`);
    };
    await session.press('//button[.//span[normalize-space()="系统设置"] or @aria-label="系统设置"]');
    await waitForText('[role="dialog"]', '常规设置');
    await cycle('系统设置');
    // The footer's close button shows on some tabs only; Escape closes the dialog on all.
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await dialogClosed();

    await session.press('//button[@data-tab="holdings"]');
    await session.press('//section[@data-page="holdings"]//button[normalize-space()="价格预警"]');
    await waitForText('[role="dialog"]', '添加关键价位警戒线');
    await cycle('价格预警');
    await shot('window-alert-dialog.png');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await dialogClosed();
  });

  test('at 1024x640 the journal editor on a day with trades keeps its footer in view', async () => {
    await session.resize(1024, 640);
    try {
      await session.press('//button[@data-tab="analysis"]');
      await session.press('//section[@data-page="analysis"]//button[@data-subtab="journal"]');
      await session.press('//section[@data-page="analysis"]//div[@data-journal-tab]//button[normalize-space()="新增复盘日记"]');
      await waitForText('[data-journal-facts]', '(1 笔流水');
      for (const label of ['保存复盘日记', '取消']) {
        const inView = await session.execute(
          'const b = [...document.querySelectorAll(\'[role="dialog"] button\')].find((e) => e.textContent.trim() === arguments[0]); return !!b && b.getBoundingClientRect().bottom <= innerHeight;',
          [label],
        );
        assert.ok(inView, `${label} in view at 1024x640`);
      }
      await shot('window-journal-1024x640.png');
      await session.press(dialogButton('取消'));
      await dialogClosed();
    } finally {
      await session.resize(1280, 800);
    }
  });
});
