// The transactions tab in the real window on the real back end. For a fresh local account
// with a hand ledger booked through the bridge: row figures and footer, each filter kind
// (a range picked in the calendar), a jump from the holdings page, tags set singly and in a
// batch, created, refused as a duplicate and deleted, an edit that keeps the time of day,
// a delete, privacy mode and an export through the native save dialog read back from the
// xlsx. For a second account with 20,000 trades over 3 accounts and 300 securities, seeded
// with the headless runner: the times from opening the tab to the first rows and to the
// whole list counted, of an account filter and of a jump to the bottom, with the rows in
// the DOM (printed, never asserted). Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, closeApplication, frameMarks, nativeDialogs, openApplication, readXlsx, runInvoke, signedUpUserId } from './app_support.mjs';
import { waitFor } from './webdriver.mjs';

const SECTION = 'section[data-page="transactions"]';
const X_SECTION = '//section[@data-page="transactions"]';

const pageButton = (text) => `${X_SECTION}//button[normalize-space()="${text}"]`;
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
const rowXPath = (id) => `${X_SECTION}//tr[@data-transaction-id="${id}"]`;
const chipButton = (key) => `${X_SECTION}//div[@data-filter-chip="${key}"]/button[1]`;
const option = (text) => `//*[@role="option"][contains(normalize-space(), "${text}")]`;
const money = (n) => `${n < 0 ? '-' : ''}¥${Math.abs(n).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
const cents = (text) => Math.round(Number(text) * 100);

describe('the transactions tab', () => {
  let app;
  let session;
  let windowNamed;
  let answerNativeDialog;
  const ids = {};
  const stored = {};
  let securities;

  const pageText = () => session.execute(`return document.querySelector('${SECTION}')?.innerText ?? "";`);
  const dialogText = () => session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].map((d) => d.innerText).join("\\n");');
  const countText = () => session.execute(`return document.querySelector('${SECTION} [data-match-count]')?.textContent ?? "";`);
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const press = async (xpath) => {
    const row = /^(.*\/\/tr\[@data-transaction-id="\d+"\])/.exec(xpath);
    if (row) await session.execute('document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.scrollIntoView({ block: "center" });', [row[1]]);
    await session.press(xpath);
  };
  const dialogClosed = () => waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');

  async function waitForText(read, text) {
    try {
      return await waitFor(async () => (await read()).includes(text), `the text "${text}"`);
    } catch (error) {
      await shot(`transactions-failed-${Date.now()}.png`).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await read().catch(() => '?')).slice(0, 600)}`);
    }
  }
  const waitForCount = (matched, loaded) => waitForText(countText, `匹配到 ${matched} / ${loaded} 条`);

  /** The cells' texts of a body row, without a fee box the pointer happens to open. */
  const rowCells = (id) =>
    session.execute(
      `return [...(document.querySelector('${SECTION} tr[data-transaction-id="' + arguments[0] + '"]')?.cells ?? [])].map((td) => {
         const box = td.querySelector('[data-fee-breakdown]')?.innerText ?? '';
         return (box ? td.innerText.replace(box, '') : td.innerText).replace(/\\s+/g, ' ').trim();
       });`,
      [id],
    );
  /** The text of a cell's hover box, read from the DOM (it shows on hover only). */
  const breakdown = (xpathOfCell) =>
    session.execute('return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.querySelector("[data-fee-breakdown]")?.textContent ?? null;', [xpathOfCell]);
  const chipsOf = (id) =>
    session.execute(`return [...document.querySelectorAll('${SECTION} tr[data-transaction-id="' + arguments[0] + '"] [data-tag-chip]')].map((c) => c.dataset.tagChip);`, [id]);
  const clickScript = (selector) => session.execute('document.querySelector(arguments[0]).click();', [selector]);
  /** Sets a select the way a change by the user does. */
  const choose = (selector, value) =>
    session.execute(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('change', { bubbles: true }));`,
      [selector, value],
    );
  const reset = async () => {
    if (await session.execute(`return [...document.querySelectorAll('${SECTION} [data-filter-bar] button')].some((b) => b.textContent.trim() === '重置');`)) {
      await press(`${X_SECTION}//div[@data-filter-bar]//button[normalize-space()="重置"]`);
    }
  };

  /**
   * The tab shown with no filter, as each test starts: a failed test before may have left
   * another tab, a jump's filter or a filter of its own.
   */
  const onTheUnfilteredTab = async () => {
    await press('//button[@data-tab="transactions"]');
    await waitFor(() => session.execute(`return !!document.querySelector('${SECTION} [data-match-count]');`), 'the transactions page');
    const hasButton = (label) => session.execute(`return [...document.querySelectorAll('${SECTION} button')].some((b) => b.textContent.trim() === arguments[0]);`, [label]);
    if (await hasButton('清除过滤')) await press(pageButton('清除过滤'));
    await reset();
  };

  async function book(key, input) {
    const made = await invoke('create_transaction', { input });
    ids[key] = made.id;
    stored[key] = made;
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('transactions@example.com');
    session = app.session;
    ({ windowNamed, answerNativeDialog } = nativeDialogs(app));
    securities = await invoke('get_securities');
    const sh = securities.find((s) => s.market === 'SH' && s.secType === 'STOCK');
    const sz = securities.find((s) => s.market === 'SZ' && s.secType === 'STOCK');
    const fund = securities.filter((s) => s.market === 'SH' && s.secType === 'STOCK')[1];
    Object.assign(ids, { sh: sh.id, sz: sz.id, fund: fund.id, shCode: sh.code, szCode: sz.code, szName: sz.name });
    const a = await invoke('create_platform', { input: { name: '券商甲', balance: '1000000', commissionRateStock: '0.00025', minFee: '5', taxRate: '0.0005', isDefault: true } });
    const b = await invoke('create_platform', { input: { name: '券商乙', balance: '100000', commissionRateStock: '0.0003', minFee: '5' } });
    Object.assign(ids, { a: a.id, b: b.id });
    // A sale within 30 days of a dividend pays withholding tax on top of its stamp tax.
    await book('buy', { platformId: a.id, securityId: sh.id, txnDate: '2024-03-01 09:31:00', txnType: 'BUY', price: '150.00', quantity: 1000 });
    await book('dividend', { platformId: a.id, securityId: sh.id, txnDate: '2024-03-04 09:30:00', txnType: 'DIVIDEND', price: '0.5', quantity: 1000 });
    await book('sale', { platformId: a.id, securityId: sh.id, txnDate: '2024-03-05 14:50:00', txnType: 'SELL', price: '170.00', quantity: 1000, note: '止盈' });
    await book('dayBuy', { platformId: b.id, securityId: sz.id, txnDate: '2024-03-08 09:35:00', txnType: 'BUY', price: '12.50', quantity: 200 });
    await book('daySell', { platformId: b.id, securityId: sz.id, txnDate: '2024-03-08 14:00:00', txnType: 'SELL', price: '12.80', quantity: 100, note: '日内' });
    await book('fundBuy', { platformId: b.id, securityId: fund.id, txnDate: '2024-04-02 10:00:00', txnType: 'BUY', price: '3.90', quantity: 1000 });
    await book('bonus', { platformId: b.id, securityId: sz.id, txnDate: '2024-04-10 09:30:00', txnType: 'DIVIDEND_STOCK', price: '0', quantity: 20 });
    assert.ok(Number(stored.sale.dividendWithholdingTax) > 0 && Number(stored.sale.tradeTax) > 0, JSON.stringify(stored.sale));
  });

  after(() => closeApplication(app));

  test('the tab shows every row with its figures and the footer sums them', async () => {
    await press('//button[@data-tab="transactions"]');
    await waitForCount(7, 7);
    const cells = await rowCells(ids.sale);
    const fees = Number(stored.sale.feeTotal).toFixed(2);
    assert.deepEqual(cells.slice(1, 10), [
      '2024-03-05', '券商甲', `${securities.find((s) => s.id === ids.sh).name} ${ids.shCode}`, '卖出', '¥170.00', '1000', '¥170,000.00', fees, money(Number(stored.sale.amount)),
    ]);
    assert.equal(cells[11], '止盈');
    // The withholding tax is shown once: the lines add up to the total and there is no "其他".
    const box = await breakdown(`${rowXPath(ids.sale)}/td[@data-fee-cell]`);
    assert.match(box, /^费用明细佣金[\d.]+印花税[\d.]+红利补扣税[\d.]+(过户费[\d.]+)?$/);
    const lines = [...box.matchAll(/(\d+\.\d{2})/g)].map((m) => cents(m[1]));
    assert.equal(lines.reduce((x, y) => x + y, 0), cents(stored.sale.feeTotal));
    assert.equal((await rowCells(ids.buy))[9], money(-Number(stored.buy.amount)));
    assert.deepEqual((await rowCells(ids.bonus)).slice(5, 8), ['-', '20', '¥0.00']);
    const footer = await session.execute(`return [...document.querySelector('${SECTION} tfoot tr').cells].map((td) => td.innerText.trim());`);
    const all = Object.keys(stored).map((k) => stored[k]);
    const net = all.reduce((sum, t) => sum + (t.txnType === 'BUY' ? -cents(t.amount) : cents(t.amount)), 0) / 100;
    const feeSum = all.reduce((sum, t) => sum + cents(t.feeTotal), 0) / 100;
    assert.deepEqual(footer.slice(0, 5), ['本页合计:', String(all.reduce((s, t) => s + t.quantity, 0)), money(all.reduce((s, t) => s + cents(t.price) * t.quantity, 0) / 100), feeSum.toFixed(2), money(net)]);
    await shot('transactions-page.png');
  });

  test('each filter kind narrows the rows, a range picked in the calendar included', async () => {
    await onTheUnfilteredTab();
    // Typed and picked with Enter, as a person does.
    const box = await session.element(`${X_SECTION}//input[@aria-label="标的证券"]`);
    await session.call('POST', `/element/${box}/value`, { text: `${ids.szCode}\uE007` });
    await waitForCount(3, 7);
    assert.equal(await session.execute(`return document.querySelector('${SECTION} input[aria-label="标的证券"]').value;`), `${ids.szCode} ${ids.szName}`);
    await press(`${X_SECTION}//button[@title="清空标的筛选"]`);
    await waitForCount(7, 7);

    await press(chipButton('dateRange'));
    await waitForText(pageText, '快捷时段');
    await press(`${X_SECTION}//div[@aria-label="开始日期"]`);
    await choose('[data-calendar] select[aria-label="年份"]', '2024');
    await choose('[data-calendar] select[aria-label="月份"]', '3');
    await press('//div[@data-calendar]//button[@data-date="2024-03-04"]');
    await press(`${X_SECTION}//div[@aria-label="结束日期"]`);
    await choose('[data-calendar] select[aria-label="年份"]', '2024');
    await choose('[data-calendar] select[aria-label="月份"]', '3');
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-calendar] button[data-date="2024-03-08"]\');'), 'the end calendar on March');
    // The end's calendar starts at the chosen start: days before it cannot be picked.
    assert.equal(await session.execute('return document.querySelector(\'[data-calendar] button[data-date="2024-03-03"]\').disabled;'), true);
    await shot('transactions-date-picker.png');
    await press('//div[@data-calendar]//button[@data-date="2024-03-08"]');
    await press(`${X_SECTION}//div[@data-filter-editor="dateRange"]//button[normalize-space()="确定"]`);
    await waitForCount(4, 7);
    assert.match(await pageText(), /交易时间:\s*2024-03-04 ~ 2024-03-08/);
    await reset();
    await waitForCount(7, 7);

    await press(pageButton('筛选条件'));
    await press(`${X_SECTION}//*[@role="menuitem"][normalize-space()="交易平台"]`);
    await press(chipButton('platformId'));
    await press(option('券商乙'));
    await waitForCount(4, 7);
    await shot('transactions-filter-editor.png');
    await press(pageButton('筛选条件'));
    await press(`${X_SECTION}//*[@role="menuitem"][normalize-space()="交易类型"]`);
    await press(chipButton('tradeType'));
    await press(option('卖出'));
    await waitForCount(1, 7);
    assert.ok(await rowCells(ids.daySell).then((c) => c.length > 0));
    await reset();
    await waitForCount(7, 7);

    await press(pageButton('筛选条件'));
    await press(`${X_SECTION}//*[@role="menuitem"][normalize-space()="成交价格"]`);
    await press(chipButton('priceRange'));
    await session.type(`${X_SECTION}//input[@placeholder="最小值"]`, '12');
    await session.type(`${X_SECTION}//input[@placeholder="最大值"]`, '13');
    await press(`${X_SECTION}//div[@data-filter-editor="priceRange"]//button[normalize-space()="确定"]`);
    await waitForCount(2, 7);
    assert.match(await pageText(), /成交价格:\s*12 ~ 13元/);
    await reset();
    await waitForCount(7, 7);
  });

  test('the holdings menu opens the tab filtered to that position', async () => {
    await press('//button[@data-tab="holdings"]');
    const key = `${ids.b}-${ids.sz}`;
    await press('//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]');
    await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [`tr[data-row="${key}"]`]), 'the holding row');
    await press(`//tr[@data-row="${key}"]//button[@aria-label="更多操作"]`);
    await press(`//tr[@data-row="${key}"]//*[@role="menuitem"][normalize-space()="查看交易流水"]`);
    await waitForText(pageText, '已从持仓页跳转并按当前标的/平台过滤交易流水');
    await waitForCount(3, 7);
    await shot('transactions-jump.png');
    await press(pageButton('清除过滤'));
    await waitForCount(7, 7);
  });

  test('tags: one row, a batch, a new tag, a refused duplicate, a tag filter and a deleted tag', async () => {
    await onTheUnfilteredTab();
    await press(`${rowXPath(ids.buy)}//button[@title="打标签"]`);
    await waitForText(dialogText, '设置交易策略与心理标签');
    await press('//button[@data-tag-option="突破打板"]');
    await shot('transactions-tag-picker.png');
    await press(dialogButton('保存标签'));
    await dialogClosed();
    await waitFor(async () => (await chipsOf(ids.buy)).includes('突破打板'), 'the chip of the tagged row');

    await press(`${X_SECTION}//th//button[normalize-space()="多选"]`);
    await press(`${rowXPath(ids.dayBuy)}//input[@type="checkbox"]`);
    await press(`${rowXPath(ids.daySell)}//input[@type="checkbox"]`);
    await press(`${X_SECTION}//button[normalize-space()="批量打标 (2)"]`);
    await waitForText(dialogText, '批量设置 2 笔交易标签');
    await press(dialogButton('创建新自定义标签'));
    await session.type('//div[@role="dialog"]//input[@placeholder="如：次新波段、右侧加仓..."]', '右侧加仓');
    await press(dialogButton('确认添加'));
    await waitForText(dialogText, '已勾选 1 个标签');
    await press(dialogButton('保存标签'));
    await dialogClosed();
    await waitFor(async () => (await chipsOf(ids.daySell)).includes('右侧加仓') && (await chipsOf(ids.dayBuy)).includes('右侧加仓'), 'the batch chips');
    assert.equal(await session.execute(`return !!document.querySelector('${SECTION} th input[type="checkbox"]');`), false, 'the batch ends multi-select mode');

    await press(pageButton('筛选条件'));
    await press(`${X_SECTION}//*[@role="menuitem"][normalize-space()="策略标签"]`);
    await press(chipButton('tagId'));
    await press(option('右侧加仓'));
    await waitForCount(2, 7);
    await reset();
    await waitForCount(7, 7);

    await press(`${rowXPath(ids.fundBuy)}//button[@title="打标签"]`);
    await press(dialogButton('创建新自定义标签'));
    await session.type('//div[@role="dialog"]//input[@placeholder="如：次新波段、右侧加仓..."]', '右侧加仓');
    await press(dialogButton('确认添加'));
    const refusal = await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"] [data-tag-create] [role="alert"]\')?.textContent ?? false;'), 'the duplicate refusal');
    assert.notEqual(refusal, '请输入标签名称');
    assert.equal((await invoke('get_tags', {})).filter((t) => t.name === '右侧加仓').length, 1);
    await shot('transactions-tag-duplicate.png');

    // The delete button shows on hover; the question is the native one.
    await clickScript('[role="dialog"] button[aria-label="删除该标签 右侧加仓"]');
    await answerNativeDialog(['key', 'Return'], 'transactions-tag-delete-question.png');
    await waitFor(() => session.execute('return document.querySelector(\'[data-tag-option="右侧加仓"]\') === null;'), 'the deleted tag to leave the list');
    await press('(//div[@role="dialog"]//button[normalize-space()="取消"])[last()]');
    await dialogClosed();
    await waitFor(async () => (await chipsOf(ids.daySell)).length === 0, 'the deleted tag to leave the rows');
    // The row that carried it saves a new choice: nothing stale is sent.
    await press(`${rowXPath(ids.daySell)}//button[@title="打标签"]`);
    await waitForText(dialogText, '已勾选 0 个标签');
    await press('//button[@data-tag-option="严格纪律"]');
    await press(dialogButton('保存标签'));
    await dialogClosed();
    await waitFor(async () => (await chipsOf(ids.daySell)).includes('严格纪律'), 'the new chip');
    const saved = await invoke('get_transaction_tags', { transactionIds: [ids.daySell, ids.dayBuy] });
    assert.deepEqual(saved.find((e) => e.transactionId === ids.daySell).tags.map((t) => t.name), ['严格纪律']);
  });

  test('an edit keeps the time of day of a same-day sale, and a delete removes the row', async () => {
    await onTheUnfilteredTab();
    await press(`${rowXPath(ids.daySell)}//button[@aria-label="交易操作"]`);
    await press(`${rowXPath(ids.daySell)}//*[@role="menuitem"][normalize-space()="编辑本条"]`);
    await waitForText(dialogText, '编辑交易记录');
    await session.type('//textarea[@id="txn-note"]', '日内做T');
    await shot('transactions-edit.png');
    await press(dialogButton('确认保存'));
    await dialogClosed();
    await waitFor(async () => (await rowCells(ids.daySell))[11] === '日内做T', 'the edited note');
    const edited = (await invoke('get_transactions', {})).find((t) => t.id === ids.daySell);
    assert.equal(edited.txnDate.replace('T', ' '), '2024-03-08 14:00:00');
    assert.equal(edited.note, '日内做T');
    assert.equal(await session.execute(`return document.querySelector('${SECTION} [role="alert"]')?.textContent ?? null;`), null);

    await press(`${rowXPath(ids.fundBuy)}//button[@aria-label="交易操作"]`);
    await press(`${rowXPath(ids.fundBuy)}//*[@role="menuitem"][normalize-space()="删除本条"]`);
    await waitForText(dialogText, '删除后将重算该证券持仓');
    await shot('transactions-delete.png');
    await press(dialogButton('确认删除'));
    await dialogClosed();
    await waitForCount(6, 6);
    assert.equal((await invoke('get_transactions', {})).some((t) => t.id === ids.fundBuy), false);
  });

  test('privacy mode masks prices, amounts and fees but not quantities', async () => {
    await onTheUnfilteredTab();
    const toggle = () => session.execute('window.dispatchEvent(new KeyboardEvent("keydown", { key: "h", ctrlKey: true, bubbles: true }));');
    await toggle();
    try {
      await waitFor(async () => (await rowCells(ids.sale))[5] === '****', 'the masked price');
      const cells = await rowCells(ids.sale);
      assert.deepEqual([cells[5], cells[6], cells[7], cells[8], cells[9]], ['****', '1000', '****', '**', '****']);
      assert.match(await breakdown(`${rowXPath(ids.sale)}/td[@data-fee-cell]`), /^费用明细佣金\*\*印花税\*\*/);
      await shot('transactions-privacy.png');
    } finally {
      // The mode outlives the test: the next tests read the figures unmasked.
      if ((await rowCells(ids.sale))[5] === '****') await toggle();
    }
    await waitFor(async () => (await rowCells(ids.sale))[5] === '¥170.00', 'the figures back');
  });

  test('the export is saved through the native dialog and reads back from the xlsx', async () => {
    await onTheUnfilteredTab();
    const folder = await invoke('get_default_export_directory', {});
    await press(pageButton('导出记录'));
    // The dialog proposes the exports folder and a stamped name: saving takes them.
    await answerNativeDialog(['key', 'Return'], 'transactions-export-dialog.png', () => windowNamed('导出交易记录'));
    await waitForText(dialogText, '交易记录导出成功');
    const file = await session.execute('return document.querySelector(\'[role="dialog"] .font-mono\')?.textContent ?? "";');
    assert.ok(file.startsWith(`${folder}/`), file);
    assert.match(file, /\/交易记录_\d{8}_\d{6}\.xlsx$/);
    await shot('transactions-export-success.png');
    await press(dialogButton('确定'));
    await dialogClosed();
    const sheet = readXlsx(file);
    assert.deepEqual(sheet[0], ['交易时间', '标的代码', '标的名称', '交易类型', '成交价格', '成交数量', '发生金额', '实际收付金额', '手续费(总)', '佣金', '印花税', '红利代扣税', '过户费', '其他费用', '所属平台', '备注']);
    assert.equal(sheet.length, 7);
    const sale = sheet.find((r) => r[3] === '卖出' && r[15] === '止盈');
    assert.equal(sale[8], Number(stored.sale.feeTotal).toFixed(2));
    assert.equal(sale[11], Number(stored.sale.dividendWithholdingTax).toFixed(2));
    assert.equal(sale[13], '0.00');
    assert.ok(sheet.some((r) => r[3] === '送股/转增'));
    const remembered = await session.execute('return Object.keys(localStorage).filter((k) => k.startsWith("export.lastDirectory.")).map((k) => localStorage.getItem(k));');
    assert.deepEqual(remembered, [folder]);
  });

  test('the page fits a small window', async () => {
    const rect = await session.windowSize();
    try {
      await session.resize(1024, 640);
      await shot('transactions-1024x640.png');
      // The table scrolls inside its own frame: the footer stays on the screen.
      const footerBottom = await session.execute(`return document.querySelector('${SECTION} tfoot').getBoundingClientRect().bottom <= window.innerHeight;`);
      assert.equal(footerBottom, true);
    } finally {
      await session.resize(rect.width, rect.height);
    }
  });
});

describe('the transactions tab with 20,000 trades', () => {
  let app;
  let session;
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  let mark;
  let markDone;
  const PLATFORMS = ['账户一', '账户二', '账户三'];

  /** 20,000 statement rows: 300 codes, each in one account, buying and selling 100 shares in turn. */
  function statementRows() {
    const rows = [];
    const start = Date.UTC(2021, 0, 4);
    for (let k = 0; k < 20000; k += 1) {
      const s = k % 300;
      const n = Math.floor(k / 300);
      const day = new Date(start + (n * 10 + (s % 7)) * 86400000).toISOString().slice(0, 10);
      const minute = 30 + (s % 29);
      rows.push({
        rowIndex: k + 1, txnDate: `${day} 10:${String(minute).padStart(2, '0')}:00`, platformName: PLATFORMS[s % 3],
        securityCode: String(600000 + s * 3).padStart(6, '0'), securityName: `样本${s}`, txnType: n % 2 === 0 ? 'BUY' : 'SELL',
        txnTypeLabel: n % 2 === 0 ? '买入' : '卖出', price: `${10 + (k % 9)}.25`, quantity: 100,
        feeCommission: '5.00', feeTax: n % 2 === 0 ? '0' : '1.00', feeTransfer: '0.02', feeOther: '0', note: null,
        isValid: true, errorMsg: null, isDuplicate: false,
      });
    }
    return rows;
  }

  const rowsInDom = () => session.execute(`return document.querySelectorAll('${SECTION} tr[data-transaction-id]').length;`);
  const COUNT = `${SECTION} [data-match-count]`;
  const countIs = (text) => `return (document.querySelector('${COUNT}')?.textContent ?? '').includes(${JSON.stringify(text)});`;

  before(async () => {
    app = await openApplication('volume@example.com');
    session = app.session;
    ({ mark, done: markDone } = frameMarks(session));
  });

  after(() => closeApplication(app));

  test('open, count, filter by account and jump to the bottom (reported, not asserted)', async () => {
    const userId = signedUpUserId(app.user);
    const rows = statementRows();
    const began = Date.now();
    const replies = await runInvoke(app.user.env, [
      { id: 1, cmd: 'switch_user_database', args: { userId } },
      { id: 2, cmd: 'execute_import_transactions', args: { validRows: rows, autoCreatePlatform: true } },
    ]);
    const seeded = Date.now() - began;
    assert.ok(replies[1].ok !== undefined, JSON.stringify(replies[1]));
    assert.equal(replies[2].ok.successCount, 20000, JSON.stringify(replies[2]).slice(0, 400));

    const platforms = await session.invokeCommand('get_platforms', {});
    const second = platforms.find((p) => p.name === '账户二');
    const secondCount = rows.filter((r) => r.platformName === '账户二').length;

    // What the page waits for, each command timed alone through the bridge.
    const timed = await session.evaluate(`
      const time = async (cmd, args) => { const t = performance.now(); await window.__VORLANE_SHELL__.invoke(cmd, args); return Math.round(performance.now() - t); };
      return { newest: await time('get_transactions', { query: { limit: 200 } }), platforms: await time('get_platforms', {}),
               securities: await time('get_securities', {}), whole: await time('get_transactions', {}) };`);
    await mark('first', `${SECTION} tr[data-transaction-id]`);
    await mark('counted', COUNT, '/ 20000 条');
    await session.execute('document.querySelector(\'button[data-tab="transactions"]\').click();');
    const first = await markDone('first');
    const firstRows = await rowsInDom();
    const counted = await markDone('counted');
    const countedRows = await rowsInDom();
    await shot('transactions-20000.png');

    await session.press(`${X_SECTION}//button[normalize-space()="筛选条件"]`);
    await session.press(`${X_SECTION}//*[@role="menuitem"][normalize-space()="交易平台"]`);
    await session.press(chipButton('platformId'));
    await mark('filtered', COUNT, `匹配到 ${secondCount} / 20000 条`);
    await session.execute('[...document.querySelectorAll(\'[role="option"]\')].find((o) => o.textContent.includes("账户二")).click();');
    const filtered = await markDone('filtered');
    const filteredRows = await rowsInDom();
    assert.ok(second);
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await session.press(`${X_SECTION}//div[@data-filter-bar]//button[normalize-space()="重置"]`);
    await waitFor(() => session.execute(countIs('匹配到 20000 / 20000 条')), 'the whole list again');

    const whole = await session.invokeCommand('get_transactions', {});
    const oldest = whole.at(-1).id;
    await mark('bottom', `${SECTION} tr[data-transaction-id="${oldest}"]`);
    await session.execute(`const s = document.querySelector('${SECTION} [data-transactions-scroller]'); s.scrollTop = s.scrollHeight;`);
    const bottom = await markDone('bottom');
    const bottomRows = await rowsInDom();
    await shot('transactions-20000-bottom.png');

    const ms = (x) => `${Math.round(x)} ms`;
    console.log([
      `20,000 trades seeded through vorlane-invoke in ${seeded} ms`,
      `commands alone: ${JSON.stringify(timed.value)} ms`,
      `open the tab -> first rows painted: ${ms(first)} (${firstRows} rows in the DOM)`,
      `open the tab -> whole list counted: ${ms(counted)} (${countedRows} rows in the DOM)`,
      `account filter -> new count painted (${secondCount} rows): ${ms(filtered)} (${filteredRows} rows in the DOM)`,
      `jump to the bottom -> oldest row painted: ${ms(bottom)} (${bottomRows} rows in the DOM)`,
    ].join('\n'));
  });
});
