// The clearance-records tab in the real window on the real back end. For a fresh local
// account with a ledger booked through the bridge on fee-free accounts (three closed rounds
// of one security, one with a dividend, and an open fourth; a round trip at exactly zero on
// a second account): both views with their counts and footers, a status filter that a zero
// result passes neither way, the lifecycle drawer with its round rates, a cycle review over
// it that one Escape closes alone, the jump from the holdings menu, and the export read back
// from the xlsx. For a second account with 5,000 closed cycles over 300 securities and 3
// accounts, seeded with the headless runner: the times from opening the tab to the first
// rows, of a filter to its count and of the switch to the security view (printed, never
// asserted). Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { FEE_FREE, artifacts, closeApplication, frameMarks, nativeDialogs, openApplication, textProbes, readXlsx, runInvoke, signedUpUserId } from './app_support.mjs';
import { waitFor } from './webdriver.mjs';

const SECTION = 'section[data-page="cleared"]';
const X_SECTION = '//section[@data-page="cleared"]';
const pageButton = (text) => `${X_SECTION}//button[normalize-space()="${text}"]`;
const chipButton = (key) => `${X_SECTION}//div[@data-filter-chip="${key}"]/button[1]`;
const option = (text) => `//*[@role="option"][contains(normalize-space(), "${text}")]`;

describe('the clearance-records tab', () => {
  let app;
  let session;
  let dialogs;
  let text;
  let waitForText;
  const ids = {};
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const press = (xpath) => session.press(xpath);
  const dialogTitles = () => session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].map((d) => d.querySelector("h2")?.textContent ?? "");');
  const escape = () => session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
  const countIs = (wanted) => waitForText(`${SECTION} [data-match-count]`, wanted);
  const trade = (platformId, securityId, txnDate, txnType, price, quantity) =>
    invoke('create_transaction', { input: { platformId, securityId, txnDate, txnType, price, quantity } });

  /**
   * The tab's batch view with no filter, as each test after the first starts: a failed test
   * before may have left another tab, view or filter.
   */
  const onTheUnfilteredBatchView = async () => {
    await press('//button[@data-tab="cleared"]');
    await waitFor(() => session.execute(`return !!document.querySelector('${SECTION} [data-match-count], ${SECTION} [data-view]');`), 'the clearance page');
    const hasButton = (label) => session.execute(`return [...document.querySelectorAll('${SECTION} button')].some((b) => b.textContent.trim() === arguments[0]);`, [label]);
    if (await hasButton('清除过滤')) await press(pageButton('清除过滤'));
    await press(`${X_SECTION}//button[@data-view="batch"]`);
    if (await hasButton('重置')) await press(`${X_SECTION}//div[@data-filter-bar]//button[normalize-space()="重置"]`);
    await countIs('匹配 4 / 4 笔');
  };

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('clearance@example.com');
    session = app.session;
    dialogs = nativeDialogs(app);
    ({ text, waitForText } = textProbes(session, 'clearance'));
    await invoke('stop_price_polling').catch(() => {});
    const securities = await invoke('get_securities');
    const x = securities.find((s) => s.market === 'SH' && s.secType === 'STOCK');
    const y = securities.find((s) => s.market === 'SZ' && s.secType === 'STOCK');
    const a = await invoke('create_platform', { input: { name: '零费账户', ...FEE_FREE, isDefault: true } });
    const b = await invoke('create_platform', { input: { name: '零费乙', ...FEE_FREE } });
    Object.assign(ids, { a: a.id, b: b.id, x: x.id, y: y.id, xName: x.name, xCode: x.code });
    await trade(a.id, x.id, '2024-01-02 10:00:00', 'BUY', '10.00', 1000);
    await trade(a.id, x.id, '2024-01-10 10:00:00', 'SELL', '11.00', 1000);
    await trade(a.id, x.id, '2024-02-01 10:00:00', 'BUY', '10.00', 1000);
    await trade(a.id, x.id, '2024-02-05 09:30:00', 'DIVIDEND', '0.5', 1000);
    await trade(a.id, x.id, '2024-08-20 10:00:00', 'SELL', '10.20', 1000);
    await trade(a.id, x.id, '2024-09-02 10:00:00', 'BUY', '10.00', 1000);
    await trade(a.id, x.id, '2024-09-10 10:00:00', 'SELL', '9.00', 1000);
    await trade(a.id, x.id, '2024-10-08 10:00:00', 'BUY', '10.00', 500);
    await trade(b.id, y.id, '2024-01-03 10:00:00', 'BUY', '10.00', 100);
    await trade(b.id, y.id, '2024-01-05 10:00:00', 'SELL', '10.00', 100);
    ids.records = await invoke('get_clearance_records');
  });

  after(() => closeApplication(app));

  test('the batch view lists every closed cycle with its rates and footer', async () => {
    assert.equal(ids.records.length, 4);
    const zero = ids.records.find((r) => r.securityId === ids.y);
    assert.equal(Number(zero.netProfit), 0, JSON.stringify(zero));
    const dividendRound = ids.records.find((r) => r.closeDate.startsWith('2024-08-20'));
    // The round with a dividend: its result counts the dividend, its stored sell total does not.
    ids.dividendRound = dividendRound;
    assert.notEqual(Number(dividendRound.totalBuyAmount) + Number(dividendRound.netProfit), Number(dividendRound.totalSellAmount), JSON.stringify(dividendRound));
    await press('//button[@data-tab="cleared"]');
    await countIs('匹配 4 / 4 笔');
    const first = ids.records.find((r) => r.closeDate.startsWith('2024-01-10'));
    const cells = await session.execute(`return [...document.querySelector('${SECTION} tr[data-cycle-id="' + arguments[0] + '"]').cells].map((c) => c.innerText.replace(/\\s+/g, ' ').trim());`, [first.id]);
    assert.deepEqual(cells.slice(3, 9), [`${first.daysHeld} 天`, '¥10.00', '¥11.00', '1000', '+¥1,000.00', '+10.00% ↑']);
    await waitForText(`${SECTION} [data-footer]`, '合计 (4 笔)');
    await shot('clearance-batch.png');
    // Scrolled sideways, the footer's label keeps to the name column, as the names do.
    const lefts = await session.execute(`
      const scroller = document.querySelector('${SECTION} [data-clearance-scroller]');
      const left = (el) => Math.round(el.getBoundingClientRect().left - scroller.getBoundingClientRect().left);
      const room = scroller.scrollWidth - scroller.clientWidth;
      scroller.scrollLeft = 60;
      const scrolled = scroller.scrollLeft;
      const at = { room, scrolled, name: left(scroller.querySelector('tbody tr[data-cycle-id] td')), footer: left(scroller.querySelector('tfoot td')) };
      scroller.scrollLeft = 0;
      return at;`);
    assert.ok(lefts.room > 0 && lefts.scrolled > 0, `the table scrolls sideways at this size: ${JSON.stringify(lefts)}`);
    assert.ok(lefts.name <= 1 && lefts.footer === lefts.name, JSON.stringify(lefts));
  });

  test('a zero result passes neither status filter', async () => {
    await onTheUnfilteredBatchView();
    await press(chipButton('profitStatus'));
    await press(option('仅盈利'));
    await countIs('匹配 2 / 4 笔');
    await press(chipButton('profitStatus'));
    await press(option('仅亏损'));
    await countIs('匹配 1 / 4 笔');
    await shot('clearance-filtered.png');
    await press(`${X_SECTION}//div[@data-filter-bar]//button[normalize-space()="重置"]`);
    await countIs('匹配 4 / 4 笔');
  });

  test('the security view, its lifecycle drawer and a round review that one Escape closes alone', async () => {
    await onTheUnfilteredBatchView();
    await press(`${X_SECTION}//button[@data-view="ticker"]`);
    await countIs('标的 2 / 2 只');
    const row = await text(`${SECTION} tr[data-security-id="${ids.x}"]`);
    assert.match(row, /3 \/ 4 轮/);
    assert.match(row, /67%/);
    assert.match(row, /2胜 1负/);
    await shot('clearance-ticker.png');
    await press(`${X_SECTION}//tr[@data-security-id="${ids.x}"]//button[normalize-space()="历程"]`);
    await waitForText('[data-lifecycle-drawer]', '生命周期轮次历程时间轴 (4 轮)');
    const rates = await waitFor(async () => {
      const shown = await session.execute('return [...document.querySelectorAll("[data-round-rate]")].map((e) => e.textContent);');
      return shown.length > 2 && shown;
    }, 'the rounds\' rates');
    assert.equal(rates[0], '(+10.00%)');
    assert.equal(rates[2], '(-10.00%)');
    await shot('clearance-lifecycle-drawer.png');
    await press('//li[@data-round="1"]//button[normalize-space()="单轮复盘"]');
    await waitFor(async () => (await dialogTitles()).some((t) => t.startsWith('交易周期全景复盘 (')), 'the cycle review');
    // The review is the layer on top: the drawer's area belongs to it.
    await waitFor(() => session.execute('return document.elementFromPoint(1000, 400)?.closest(\'[role="dialog"]\')?.querySelector("h2")?.textContent?.startsWith("交易周期全景复盘") ?? false;'), 'the review on top');
    await shot('clearance-cycle-over-lifecycle.png');
    await escape();
    await waitFor(async () => (await dialogTitles()).length === 1, 'one drawer left');
    assert.match((await dialogTitles())[0], /^标的全生命周期战绩历程/);
    await escape();
    await waitFor(async () => (await dialogTitles()).length === 0, 'no drawer left');
  });

  test('the export of the batch view reads back with the stored sell totals', async () => {
    await onTheUnfilteredBatchView();
    const folder = await invoke('get_default_export_directory', {});
    await press(pageButton('导出批次战绩'));
    await dialogs.answerNativeDialog(['key', 'Return'], 'clearance-export-dialog.png', () => dialogs.windowNamed('导出清仓战绩表'));
    await waitFor(async () => (await dialogTitles()).includes('清仓战绩表导出成功'), 'the success dialog');
    const file = await session.execute('return document.querySelector(\'[role="dialog"] .font-mono\')?.textContent ?? "";');
    assert.ok(file.startsWith(`${folder}/`), file);
    await shot('clearance-export-success.png');
    await press('//div[@role="dialog"]//button[normalize-space()="确定"]');
    const sheet = readXlsx(file);
    assert.deepEqual(sheet[0], ['证券代码', '证券名称', '开仓日期', '清仓日期', '持仓天数', '清仓数量', '买入总金额', '卖出总金额', '净盈亏金额', '收益率(%)', '年化收益率(%)', '交易券商']);
    assert.equal(sheet.length, 5);
    const dividendRow = sheet.find((r) => r[3].startsWith('2024-08-20'));
    assert.equal(dividendRow[7], Number(ids.dividendRound.totalSellAmount).toFixed(2));
    // The rate is a number cell: the fraction 10.00% stands for, shown in a percent format.
    assert.equal(sheet.find((r) => r[3].startsWith('2024-01-10'))[9], '0.1000');
    const cells = spawnSync('unzip', ['-p', file, 'xl/worksheets/sheet1.xml'], { encoding: 'utf8' }).stdout;
    assert.match(cells, /<c r="J\d+" s="\d+"><v>0\.1000<\/v><\/c>/);
    assert.match(cells, /<c r="A2" t="s">/, 'the code stays text');
  });

  test('the holdings menu opens the clearance rounds of that security on that account', async () => {
    await press('//button[@data-tab="holdings"]');
    // The trades were booked through the bridge after the holdings page first loaded.
    await press('//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]');
    await press('//section[@data-page="holdings"]//button[normalize-space()="平台明细"]');
    const key = `${ids.a}-${ids.x}`;
    await waitFor(() => session.execute('return document.querySelector(`tr[data-row="${arguments[0]}"]`) !== null;', [key]), 'the held row');
    await press(`//tr[@data-row="${key}"]//button[@aria-label="更多操作"]`);
    await press(`//tr[@data-row="${key}"]//*[@role="menuitem"][normalize-space()="查看清仓复盘"]`);
    await waitForText(SECTION, '已从持仓页跳转并按当前标的筛选清仓复盘');
    await countIs('匹配 3 / 4 笔');
    await shot('clearance-jump.png');
    await press(pageButton('清除过滤'));
    await countIs('匹配 4 / 4 笔');
  });
});

describe('the clearance-records tab with 5,000 closed cycles', () => {
  let app;
  let session;
  const PLATFORMS = ['账户一', '账户二', '账户三'];

  /** 10,000 statement rows: 300 codes, each in one account, a buy and a sale per cycle. */
  function statementRows() {
    const rows = [];
    const start = Date.UTC(2019, 0, 2);
    let k = 0;
    for (let c = 0; c < 5000; c += 1) {
      const s = c % 300;
      const n = Math.floor(c / 300);
      const base = start + (n * 6 + (s % 3)) * 86400000;
      for (const [offset, type] of [[0, 'BUY'], [2 + (s % 3), 'SELL']]) {
        k += 1;
        rows.push({
          rowIndex: k, txnDate: `${new Date(base + offset * 86400000).toISOString().slice(0, 10)} 10:${String(30 + (s % 29)).padStart(2, '0')}:00`,
          platformName: PLATFORMS[s % 3], securityCode: String(600000 + s * 3).padStart(6, '0'), securityName: `样本${s}`, txnType: type,
          txnTypeLabel: type === 'BUY' ? '买入' : '卖出', price: type === 'BUY' ? '10.00' : `${9 + (c % 5) * 0.5}`, quantity: 100,
          feeCommission: '5.00', feeTax: type === 'SELL' ? '1.00' : '0', feeTransfer: '0', feeOther: '0', note: null, isValid: true, errorMsg: null, isDuplicate: false,
        });
      }
    }
    return rows;
  }

  before(async () => {
    app = await openApplication('clearance-volume@example.com');
    session = app.session;
  });

  after(() => closeApplication(app));

  test('open, filter by account and switch to the security view (times reported, not asserted)', async () => {
    const { mark, done } = frameMarks(session);
    const rows = statementRows();
    const began = Date.now();
    const replies = await runInvoke(app.user.env, [
      { id: 1, cmd: 'switch_user_database', args: { userId: signedUpUserId(app.user) } },
      { id: 2, cmd: 'execute_import_transactions', args: { validRows: rows, autoCreatePlatform: true } },
    ]);
    const seeded = Date.now() - began;
    assert.equal(replies[2].ok?.successCount, 10000, JSON.stringify(replies[2]).slice(0, 400));
    const records = await session.invokeCommand('get_clearance_records', {});
    assert.equal(records.length, 5000);
    const second = (await session.invokeCommand('get_platforms', {})).find((p) => p.name === '账户二');
    const secondCount = records.filter((r) => r.platformId === second.id).length;
    const timed = await session.evaluate(`
      const time = async (cmd) => { const t = performance.now(); await window.__VORLANE_SHELL__.invoke(cmd, {}); return Math.round(performance.now() - t); };
      return { records: await time('get_clearance_records'), lifecycles: await time('get_ticker_lifecycle_summaries'), securities: await time('get_securities') };`);

    const COUNT = `${SECTION} [data-match-count]`;
    await mark('first', `${SECTION} tr[data-cycle-id]`);
    await mark('counted', COUNT, '匹配 5000 / 5000 笔');
    await session.execute('document.querySelector(\'button[data-tab="cleared"]\').click();');
    const first = await done('first');
    const counted = await done('counted');
    const inDom = await session.execute(`return document.querySelectorAll('${SECTION} tr[data-cycle-id]').length;`);
    await session.saveScreenshot(join(artifacts, 'clearance-5000.png'));
    // A row passes under the totals row; the totals' label shows above its name cell.
    const onTop = () => session.execute(`
      const cell = document.querySelector('${SECTION} tfoot td');
      const box = cell.getBoundingClientRect();
      const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return { label: cell.textContent, seen: seen?.closest('tfoot td') === cell ? 'the label' : seen?.closest('td')?.textContent ?? String(seen) };`);
    assert.deepEqual(await onTop(), { label: '合计 (5000 笔)', seen: 'the label' });

    await session.press(`${X_SECTION}//button[normalize-space()="筛选条件"]`);
    await session.press(`${X_SECTION}//*[@role="menuitem"][normalize-space()="交易平台"]`);
    await session.press(chipButton('platformId'));
    await mark('filtered', COUNT, `匹配 ${secondCount} / 5000 笔`);
    await session.execute('[...document.querySelectorAll(\'[role="option"]\')].find((o) => o.textContent.includes("账户二")).click();');
    const filtered = await done('filtered');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await session.press(`${X_SECTION}//div[@data-filter-bar]//button[normalize-space()="重置"]`);
    await waitFor(() => session.execute(`return (document.querySelector('${COUNT}')?.textContent ?? '').includes('匹配 5000 / 5000 笔');`), 'the whole list again');

    await mark('ticker', `${SECTION} tr[data-security-id]`);
    await session.execute(`document.querySelector('${SECTION} button[data-view="ticker"]').click();`);
    const ticker = await done('ticker');
    const tickerRows = await session.execute(`return document.querySelectorAll('${SECTION} tr[data-security-id]').length;`);
    assert.deepEqual(await onTop(), { label: '标的合计 (300 只)', seen: 'the label' });
    await session.saveScreenshot(join(artifacts, 'clearance-5000-ticker.png'));

    const ms = (x) => `${Math.round(x)} ms`;
    console.log([
      `10,000 trades (5,000 closed cycles) seeded through vorlane-invoke in ${seeded} ms`,
      `commands alone: ${JSON.stringify(timed.value ?? timed)} ms`,
      `open the tab -> first rows painted: ${ms(first)} (${inDom} rows in the DOM); counted: ${ms(counted)}`,
      `account filter -> new count painted (${secondCount} cycles): ${ms(filtered)}`,
      `security view -> rows painted: ${ms(ticker)} (${tickerRows} securities)`,
    ].join('\n'));
  });
});
