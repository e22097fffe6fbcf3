// The journal sub-tab and the journal editor in the real window on the real back end. For a
// fresh local account with a bridge ledger on fee-free accounts (a trade today, closed cycles
// that become review candidates), a journal holding hostile text and a web image, and legacy
// notes of two accounts on a day without a journal: the cards with their badges and the text
// shown as text, the candidates in the back end's order, the editor's defaults, a template
// question answered on the X screen, the facts block, a PNG pasted into the text and drawn
// from the journal image folder, the saved card, and a legacy delete. For a second account
// with 1,000 journals of 2 KB seeded with the headless runner: the time from opening the
// sub-tab to its first card (printed, never asserted). Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { FEE_FREE, artifacts, closeApplication, frameMarks, nativeDialogs, openApplication, textProbes, runInvoke, signedUpUserId } from './app_support.mjs';
import { waitFor, waitForValue } from './webdriver.mjs';

const TAB = 'section[data-page="analysis"] [data-journal-tab]';
const X_TAB = '//section[@data-page="analysis"]//div[@data-journal-tab]';
// A 2 x 2 PNG written by a real encoder.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEU7gvbSL5pLAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC';
const HOSTILE = [
  '# 标题一',
  '<img src=x onerror="window.__pwned = 1">',
  '<script>window.__pwned = 2</script>',
  '![外链](http://127.0.0.1:9/track.png)',
  '![内嵌](data:image/png;base64,AAAA)',
  '![越界](journal_images/../vorlane.db)',
  '- **纪律** 与 `MA5`，*单星*',
].join('\n');

const openSubTab = async (session) => {
  await session.press('//button[@data-tab="analysis"]');
  await session.press('//section[@data-page="analysis"]//button[@data-subtab="journal"]');
};

describe('the journal sub-tab and editor', () => {
  let app;
  let session;
  let dialogs;
  let text;
  let waitForText;
  const ids = {};
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const dialogOpen = () => session.execute('return document.querySelector("[data-journal-editor]") !== null;');
  const content = () => session.execute('return document.querySelector("[data-journal-content]")?.value ?? null;');

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('journal@example.com');
    session = app.session;
    dialogs = nativeDialogs(app);
    ({ text, waitForText } = textProbes(session, 'journal'));
    await invoke('stop_price_polling').catch(() => {});
    ids.today = await session.execute('const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;');
    const securities = await invoke('get_securities');
    const x = securities.find((s) => s.market === 'SH' && s.secType === 'STOCK');
    const y = securities.find((s) => s.market === 'SZ' && s.secType === 'STOCK');
    const a = await invoke('create_platform', { input: { name: '零费账户', ...FEE_FREE, isDefault: true } });
    const b = await invoke('create_platform', { input: { name: '零费乙', ...FEE_FREE } });
    Object.assign(ids, { a: a.id, b: b.id, x, y });
    const trade = (platformId, securityId, txnDate, txnType, price, quantity) =>
      invoke('create_transaction', { input: { platformId, securityId, txnDate, txnType, price, quantity } });
    await trade(a.id, x.id, '2024-01-02 10:00:00', 'BUY', '10.00', 1000);
    await trade(a.id, x.id, '2024-01-05 10:00:00', 'SELL', '9.00', 1000);
    await trade(b.id, y.id, '2024-01-03 10:00:00', 'BUY', '10.00', 100);
    await trade(b.id, y.id, '2024-01-08 10:00:00', 'SELL', '12.00', 100);
    await trade(b.id, y.id, '2024-02-01 10:00:00', 'BUY', '10.00', 100);
    await trade(b.id, y.id, '2024-02-02 10:00:00', 'SELL', '10.00', 100);
    await trade(a.id, x.id, `${ids.today} 10:00:00`, 'BUY', '10.00', 200);
    await invoke('save_trade_journal', { input: { date: '2024-03-04', title: '恶意文本', contentMd: HOSTILE, moodScore: 2 } });
    // Under all accounts every account's note of the day is listed, each naming its account; a delete takes them all.
    await invoke('upsert_performance_note', { input: { platformId: 0, date: '2024-03-01', note: '旧版一\n第二行' } });
    await invoke('upsert_performance_note', { input: { platformId: a.id, date: '2024-03-01', note: '旧版二' } });
    await invoke('upsert_performance_note', { input: { platformId: b.id, date: '2024-03-01', note: '旧版三' } });
    ids.candidates = await invoke('get_trade_review_candidates', { query: {} });
  });

  after(() => closeApplication(app));

  /** A new journal's editor, opened from the sub-tab. */
  const openEditor = async () => {
    await openSubTab(session);
    await session.press(`${X_TAB}//button[normalize-space()="新增复盘日记"]`);
    await waitFor(dialogOpen, 'the editor');
  };

  test('the sub-tab shows journals as text, legacy notes and the candidates in order', async () => {
    await openSubTab(session);
    await waitForText(TAB, '2024-03-04');
    const card = '[data-journal-date="2024-03-04"]';
    const cardText = await text(`${TAB} ${card}`);
    assert.match(cardText, /· 恶意文本/);
    assert.match(cardText, /😨 焦虑犹豫/);
    assert.ok(cardText.includes('<img src=x onerror="window.__pwned = 1">'), cardText);
    assert.ok(cardText.includes('<script>window.__pwned = 2</script>'), cardText);
    assert.ok(cardText.includes('📷 外链') && cardText.includes('📷 内嵌') && cardText.includes('📷 越界'), cardText);
    assert.ok(cardText.includes('*单星*'), cardText);
    const images = await session.execute(`return document.querySelectorAll('${TAB} ${card} img').length;`);
    assert.equal(images, 0);
    assert.equal(await session.execute('return window.__pwned ?? null;'), null);
    assert.deepEqual(await session.execute(`return [...document.querySelector('${TAB} ${card}').querySelectorAll('strong, code')].map((e) => e.tagName + ':' + e.textContent);`), ['STRONG:纪律', 'CODE:MA5']);
    const legacy = await session.execute(`return [...document.querySelectorAll('${TAB} [data-legacy-note]')].map((e) => [e.querySelector('[data-note-account]')?.textContent, e.innerText, e.querySelector('p')?.innerText]);`);
    assert.deepEqual(legacy.map(([account]) => account), ['全部账户', '零费账户', '零费乙'], JSON.stringify(legacy));
    assert.ok(legacy.every(([, t]) => t.includes('2024-03-01 (旧版日记)')), JSON.stringify(legacy));
    assert.deepEqual(legacy.map(([, , note]) => note), ['旧版一\n第二行', '旧版二', '旧版三']);
    const shown = await session.execute(`return [...document.querySelectorAll('${TAB} [data-candidate-cycle]')].map((e) => Number(e.dataset.candidateCycle));`);
    assert.deepEqual(shown, ids.candidates.map((c) => c.cycleId));
    await shot('journal-subtab.png');
    // At the smallest window the legacy cards still name their accounts.
    try {
      await session.resize(1024, 640);
      await session.execute(`document.querySelector('${TAB} [data-legacy-note]').scrollIntoView({ block: 'center' });`);
      await shot('journal-legacy-notes-1024.png');
    } finally {
      await session.resize(1280, 800);
    }
  });

  test('the editor opens on today with the first template, asks before a template and inserts the facts', async () => {
    await openEditor();
    const opening = () => session.execute(`const editor = document.querySelector("[data-journal-editor]");
      return [editor.querySelector("input[aria-label='复盘日期'], [aria-label='复盘日期']")?.value ?? editor.innerText.match(/\\d{4}-\\d{2}-\\d{2}/)?.[0],
        document.querySelector("[data-journal-title]").value, document.querySelector("[data-journal-mood]").value,
        document.querySelector("[data-journal-content]").value.startsWith('### 1. 盘面总览与大盘环境')];`);
    await waitForValue(opening, [ids.today, '每日交易复盘', '3', true], 'the editor\'s date, title, mood and first template');
    await waitForText('[data-journal-facts]', '(1 笔流水');
    await session.press('//div[@role="dialog"]//button[normalize-space()="周度/月度策略复盘"]');
    await dialogs.answerNativeDialog(['key', 'Return'], 'journal-template-question.png');
    await waitFor(async () => (await session.execute('return document.querySelector("[data-journal-title]").value;')) === '周期性交易体系诊断总结', 'the template');
    await session.execute('const t = document.querySelector("[data-journal-content]"); t.focus(); t.setSelectionRange(t.value.length, t.value.length);');
    await session.press('//div[@role="dialog"]//button[normalize-space()="导入交易事实至正文"]');
    await waitFor(async () => (await content()).includes(`> ### 📊 ${ids.today} 交易事实快照`), 'the facts block');
    assert.match(await content(), new RegExp(`>   - 🟢 买入 \\*\\*${ids.x.name}\\*\\* \\(${ids.x.code}\\) 200股 @ 10(\\.0+)?元`));
  });

  test('a pasted PNG is stored and drawn from the journal image folder, and the save lands as a card', async () => {
    // The editor the test before left open, or a fresh one when that test failed.
    if (!(await dialogOpen())) await openEditor();
    await session.execute(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const data = new DataTransfer();
       data.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
       const t = document.querySelector('[data-journal-content]');
       t.focus();
       t.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`,
      [PNG],
    );
    await waitFor(async () => /!\[复盘截图\]\(journal_images\/[^)]+\.png\)/.test(await content()), 'the snippet');
    const drawn = await waitFor(
      () => session.execute('const i = document.querySelector("[data-journal-editor] [data-preview-image] img"); return i && i.complete && i.naturalWidth > 0 ? i.getAttribute("src") : false;'),
      'the pasted image drawn',
    );
    assert.match(drawn, /^asset:\/\/localhost\/journal_images\/journal_\d{8}_\d{6}_\d{3}\.png$/);
    await shot('journal-editor.png');
    const title = await session.execute('return document.querySelector("[data-journal-title]").value;');
    await session.press('//button[@data-journal-save]');
    await waitFor(async () => !(await dialogOpen()), 'the editor to close');
    await waitForText(`${TAB} [data-journal-date="${ids.today}"]`, title);
    await shot('journal-saved-card.png');
  });

  test('deleting a legacy note removes the notes of that day of every account', async () => {
    await openSubTab(session);
    await session.press(`${X_TAB}//article[@data-legacy-note="2024-03-01"]//button[@aria-label="删除"]`);
    await dialogs.answerNativeDialog(['key', 'Return'], 'journal-delete-question.png');
    await waitFor(() => session.execute(`return document.querySelectorAll('${TAB} [data-legacy-note]').length === 0;`), 'the legacy cards gone');
    for (const platformId of [0, ids.a, ids.b]) {
      const notes = await invoke('get_performance_notes', { query: { platformId } });
      assert.equal(notes.filter((n) => n.date.startsWith('2024-03-01')).length, 0, JSON.stringify(notes));
    }
  });
});

describe('the journal sub-tab with 1,000 journals', () => {
  let app;
  let session;

  before(async () => {
    app = await openApplication('journal-volume@example.com');
    session = app.session;
  });

  after(() => closeApplication(app));

  test('open the sub-tab to its first card (reported, not asserted)', async () => {
    const { mark, done } = frameMarks(session);
    const body = (i) => {
      const lines = [`### 第 ${i} 天复盘`, '- **大盘状态**：放量冲高回落，情绪退潮。', '> 计划内操作，`MA5` 附近低吸。'];
      let text = lines.join('\n');
      while (text.length < 2048) text += `\n- 第 ${i} 天的观察与反思，纪律执行良好，继续按计划操作。`;
      return text.slice(0, 2048);
    };
    const start = Date.UTC(2021, 0, 1);
    const requests = [{ id: 0, cmd: 'switch_user_database', args: { userId: signedUpUserId(app.user) } }];
    for (let i = 0; i < 1000; i += 1) {
      const date = new Date(start + i * 86400000).toISOString().slice(0, 10);
      requests.push({ id: i + 1, cmd: 'save_trade_journal', args: { input: { date, title: `复盘 ${i}`, contentMd: body(i), moodScore: (i % 5) + 1 } } });
    }
    const began = Date.now();
    const replies = await runInvoke(app.user.env, requests);
    const seeded = Date.now() - began;
    assert.ok(replies[1000].ok !== undefined, JSON.stringify(replies[1000]).slice(0, 300));
    await session.press('//button[@data-tab="analysis"]');
    // The sub-tab alone is timed: the page has shown its first screen before the click.
    await waitFor(() => session.execute('return !!document.querySelector(\'section[data-page="analysis"] [data-subtab-content]\');'), 'the analysis page');
    await mark('first', `${TAB} [data-journal-date]`);
    await session.execute('document.querySelector(\'section[data-page="analysis"] button[data-subtab="journal"]\').click();');
    const first = await done('first');
    const cards = await session.execute(`return document.querySelectorAll('${TAB} [data-journal-date]').length;`);
    await session.saveScreenshot(join(artifacts, 'journal-1000.png'));
    // Scrolling down draws the next cards.
    await session.execute(`document.querySelector('${TAB} [data-more-journals]').scrollIntoView();`);
    await waitFor(() => session.execute(`return document.querySelectorAll('${TAB} [data-journal-date]').length > ${cards};`), 'more cards on scrolling');
    console.log([`1,000 journals of 2 KB seeded through vorlane-invoke in ${seeded} ms`, `open the sub-tab -> first card painted: ${Math.round(first)} ms (${cards} cards in the DOM)`].join('\n'));
  });
});
