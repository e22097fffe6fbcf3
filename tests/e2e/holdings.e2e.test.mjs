// The holdings tab in the real window on the real back end, for a fresh local account,
// with loopback servers for the quote list (GBK) and the daily K-lines: a ledger booked
// through the bridge shown per account and per security on both cost bases, a quick buy
// with its fee previews and cash warning that makes a new row, an oversell refused with
// the dialog kept, the open-position review's candles and trade markers, and the figures
// of 60 price updates to 100 holdings and of a search keystroke over the whole list
// (printed, never asserted). Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { applicationPid, findDialogWindow, userEnvironment } from './environment.mjs';
import { startKlineServer, weekdayBefore } from './market_servers.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { Session, startDriver, waitFor, waitForValue } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';
const HOLDINGS = 'section[data-page="holdings"]';
const COMMAND_NAMES = [
  ...readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/cmd/command_list.hpp'), 'utf8').matchAll(/\{"([a-z_]+)", \{/g),
].map((m) => m[1]);

const pageButton = (text) => `//section[@data-page="holdings"]//button[normalize-space()="${text}"]`;
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
const rowButton = (key, label) => `//tr[@data-row="${key}"]//button[@aria-label="${label}"]`;
const menuItem = (key, text) => `//tr[@data-row="${key}"]//*[@role="menuitem"][normalize-space()="${text}"]`;
const money = (n) => n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const serviceCode = (s) => s.apiCode || `${s.market.toLowerCase()}${s.code}`;
// Money rounded to the cent, as the page shows it.
const cents = (n) => Math.round(n * 100) / 100;

describe('the holdings tab', () => {
  let quotes;
  let klines;
  let user;
  let driver;
  let session;
  let securities;
  const ids = {};

  const pageText = () => session.execute(`return document.querySelector('${HOLDINGS}')?.innerText ?? "";`);
  const dialogText = () => session.execute('return document.querySelector(\'[role="dialog"]\')?.innerText ?? "";');
  const dialogClosed = () => waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
  const fieldValue = (id) => session.execute('return document.getElementById(arguments[0])?.value ?? null;', [id]);

  async function waitForText(read, text, limitMs) {
    try {
      return await waitFor(async () => (await read()).includes(text), `the text "${text}"`, limitMs);
    } catch (error) {
      await shot(`holdings-failed-${Date.now()}.png`).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await read().catch(() => '?')).slice(0, 600)}`);
    }
  }

  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const press = (xpath) => session.press(xpath);

  /** The cells' texts of every body row of the table, by the row's key, in table order. */
  const tableRows = async () =>
    Object.fromEntries(
      // A list, not an object: the driver does not keep the order of an object's keys.
      await session.execute(
        `return [...document.querySelectorAll('${HOLDINGS} tbody tr[data-row]')].map((tr) =>
           [tr.dataset.row, [...tr.cells].map((td) => td.innerText.replace(/\\s+/g, ' ').trim())]);`,
      ),
    );

  /** Presses "刷新行情" and waits until the table shows the rows get_holdings gives. */
  async function refreshPage() {
    await press(pageButton('刷新行情'));
    const keys = (await invoke('get_holdings')).map((h) => `${h.platformId}-${h.securityId}`);
    try {
      // The table renders only the rows in view: those are a run of the reply's rows, and
      // its body counts them all.
      await waitFor(async () => {
        const shown = Object.keys(await tableRows());
        const from = keys.indexOf(shown[0]);
        const count = await session.execute(`return Number(document.querySelector('${HOLDINGS} tbody')?.dataset.rowCount ?? -1);`);
        return count === keys.length && from >= 0 && JSON.stringify(keys.slice(from, from + shown.length)) === JSON.stringify(shown);
      }, 'the refreshed rows');
    } catch (error) {
      throw new Error(`${error.message}: ${JSON.stringify(Object.keys(await tableRows()))} against ${JSON.stringify(keys)}`);
    }
  }

  const security = (code) => securities.find((s) => s.code === code);

  /** The per-account view on the holding-cost basis, whatever an earlier test left. */
  async function perAccountView() {
    await press(pageButton('平台明细'));
    await press(pageButton('持仓成本'));
  }

  async function book(platformId, code, txnType, date, price, quantity) {
    return invoke('create_transaction', {
      input: { platformId, securityId: security(code).id, txnDate: `${date} 10:00:00`, txnType, price, quantity },
    });
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    quotes = await startQuoteServer({});
    klines = await startKlineServer((symbol) => (symbol === 'sz000001' ? 11.8 : 10.4));
    user = userEnvironment({
      VORLANE_AUTOMATION: '1',
      VORLANE_NO_CATCH_UP: '1',
      ...serviceEnvironment(quotes.url, await closedAddress()),
      VORLANE_KLINE_BASE_URL: klines.baseUrl,
    });
    driver = await startDriver(user.env);
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    // The shell asks for the price loop and then starts the backup schedule as it mounts.
    await session.watchCommands(['start_backup_schedule']);
    await session.registerLocalAccount({ email: 'holdings@example.com', name: '持仓', password: 'holdings-pass-1' });
    await waitForText(() => session.bodyText(), '暂无持仓数据');
    // The test sends the price updates itself, so that the trading hours of the day the
    // suite runs change nothing: the loop is stopped once the shell has started it.
    await session.waitForCommandSent('start_backup_schedule');
    await invoke('stop_price_polling');
    await waitFor(async () => !(await session.bodyText()).includes('系统基础数据初始化中'), 'no settlement running');
    securities = await invoke('get_securities');
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await quotes?.close();
    await klines?.close();
    // The web process may still be writing its shader cache for a moment.
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
  });

  test('a ledger booked through the bridge, per account and per security, on both cost bases', async () => {
    ids.a = (await invoke('create_platform', { input: { name: '券商甲', balance: '100000', commissionRateStock: '0.00025', minFee: '5' } })).id;
    ids.b = (await invoke('create_platform', { input: { name: '券商乙', balance: '4000', commissionRateStock: '0.0003', minFee: '5' } })).id;
    await book(ids.a, '600000', 'BUY', weekdayBefore(20), '10', 1000);
    await book(ids.a, '600000', 'SELL', weekdayBefore(10), '11', 300);
    await book(ids.a, '600000', 'DIVIDEND', weekdayBefore(8), '0.5', 700);
    await book(ids.b, '600000', 'BUY', weekdayBefore(12), '10.2', 300);
    await book(ids.a, '000001', 'BUY', weekdayBefore(15), '12', 500);
    quotes.set('sh600000', { name: '浦发银行', price: '10.80', prevClose: '10.60' });
    quotes.set('sz000001', { name: '平安银行', price: '11.50', prevClose: '11.80' });
    await refreshPage();

    const held = await invoke('get_holdings');
    const pf = security('600000').id;
    const pa = security('000001').id;
    const keyOf = (h) => `${h.platformId}-${h.securityId}`;
    await waitFor(async () => Object.keys(await tableRows()).length === 3, 'three per-account rows');
    for (const diluted of [false, true]) {
      if (diluted) await press(pageButton('累计成本'));
      const costCell = (h) => `${Number(h.currentPrice).toFixed(3)} ${Number(diluted ? h.dilutedCost : h.averageCost).toFixed(3)}`;
      await waitFor(async () => {
        const shown = await tableRows();
        return held.every((h) => shown[keyOf(h)]?.[2] === costCell(h));
      }, `the rows at the ${diluted ? 'diluted' : 'average'} cost`);
      const rows = await tableRows();
      assert.deepEqual(Object.keys(rows), held.map(keyOf), 'rows in the order of the reply');
      for (const h of held) {
        const cost = Number(diluted ? h.dilutedCost : h.averageCost);
        const price = Number(h.currentPrice);
        const cells = rows[keyOf(h)];
        assert.equal(cells[2], `${price.toFixed(3)} ${cost.toFixed(3)}`, `price and cost of ${keyOf(h)}`);
        // What the shares cost, not the 4-place unit cost times the shares.
        const profit = cents(price * h.quantity - Number(diluted ? h.dilutedCostAmount : h.averageCostAmount));
        assert.ok(cells[5].includes(money(Math.abs(profit))), `profit ${profit} in "${cells[5]}"`);
        assert.ok(cells[5].startsWith(profit > 0 ? '+' : '-'));
        assert.ok(cells[7].includes(h.platformName));
      }
      await shot(diluted ? 'holdings-per-account-diluted.png' : 'holdings-per-account.png');
    }
    const first = held.find((h) => h.platformId === ids.a && h.securityId === pf);
    assert.notEqual(first.averageCost, first.dilutedCost, 'the dividend lowers the break-even cost');

    await press(pageButton('按证券汇总'));
    await waitFor(async () => Object.keys(await tableRows()).length === 2, 'two per-security rows');
    for (const diluted of [true, false]) {
      if (!diluted) await press(pageButton('持仓成本'));
      const both = held.filter((h) => h.securityId === pf);
      const qty = both.reduce((n, h) => n + h.quantity, 0);
      const cost = both.reduce((n, h) => n + Number(diluted ? h.dilutedCost : h.averageCost) * h.quantity, 0) / qty;
      await waitFor(async () => (await tableRows())[`s-${pf}`]?.[2] === `10.800 ${cost.toFixed(3)}`, `the security's ${diluted ? 'diluted' : 'average'} cost`);
      const rows = await tableRows();
      const cells = rows[`s-${pf}`];
      assert.match(cells[1], new RegExp(`^${qty} 可卖: ${qty}`));
      assert.equal(cells[2], `10.800 ${cost.toFixed(3)}`);
      assert.match(cells[7], /券商乙 300 \/ 券商甲 700/, 'the accounts in the order of the rows');
      assert.ok(rows[`s-${pa}`][2].startsWith('11.500 '));
      assert.deepEqual(Object.keys(rows), [`s-${pf}`, `s-${pa}`], 'ordered by market value');
      await shot(diluted ? 'holdings-per-security-diluted.png' : 'holdings-per-security.png');
    }
  });

  test('a quick buy shows its fee previews and the cash warning, and its trade makes a new row', async () => {
    await perAccountView();
    const pf = security('600000').id;
    const pa = security('000001').id;
    await press(rowButton(`${ids.b}-${pf}`, '快捷买入'));
    await waitForText(dialogText, '快捷买入');
    await waitForValue(() => Promise.all(['txn-security', 'txn-price', 'txn-quantity'].map(fieldValue)), ['600000 浦发银行', '10.80', '100'], 'the filled form');
    // 1,080.00 at 0.03 % is below the least fee; the Shanghai transfer fee is 0.002 %.
    // The accounts are read again as the dialog opens; the preview follows their rates.
    await waitFor(async () => (await fieldValue('txn-fees')) === '5.00', 'the fee preview at the account\'s rates');
    assert.deepEqual(
      await Promise.all(['txn-amount', 'txn-fees', 'txn-taxes', 'txn-transfer', 'txn-net'].map(fieldValue)),
      ['1080.00', '5.00', '0.00', '0.02', '-1085.02'],
    );
    const balance = Number((await invoke('get_platforms')).find((p) => p.id === ids.b).balance);
    await waitForText(dialogText, '平台可用余额不足提示');
    assert.match(await dialogText(), new RegExp(`当前可用余额为 ¥${money(balance)}，本次买入预计需支出 ¥1,085.02`));

    // Another security through the pinyin search, at a typed price.
    await session.type('//input[@id="txn-security"]', 'payh');
    await press('//ul[@id="txn-security-list"]//*[@role="option"][contains(., "平安银行")]');
    await waitForValue(() => fieldValue('txn-security'), '000001 平安银行', 'the chosen security');
    await session.type('//input[@id="txn-price"]', '11.5');
    await session.type('//input[@id="txn-quantity"]', '200');
    await waitFor(async () => (await fieldValue('txn-net')) === '-2305.00', 'the net preview');
    assert.deepEqual(await Promise.all(['txn-amount', 'txn-fees', 'txn-transfer'].map(fieldValue)), ['2300.00', '5.00', '0.00']);
    const shortfall = money(2305 - balance);
    await waitForText(dialogText, `（差额 ¥${shortfall}）`);
    assert.match(await dialogText(), new RegExp(`记录创建后平台余额将为负数（-¥${shortfall}）`));
    await shot('holdings-quick-buy.png');
    await session.execute('document.querySelector(\'[role="dialog"] [role="alert"]\').scrollIntoView({ block: "nearest" });');
    await shot('holdings-quick-buy-cash-warning.png');

    let created = null;
    await session.execute(
      'window.__created = null; window.addEventListener("securities:transaction_created", (e) => { window.__created = e.detail; }, { once: true });',
    );
    await press(dialogButton('确认添加'));
    await dialogClosed();
    await waitFor(async () => (await tableRows())[`${ids.b}-${pa}`] !== undefined, 'the new row');
    created = await session.execute('return window.__created;');
    assert.equal(created.securityId, pa);
    assert.equal(created.platformId, ids.b);
    const cells = (await tableRows())[`${ids.b}-${pa}`];
    // The form dates a trade by this machine's calendar, the back end counts days at UTC+8:
    // around midnight there the new shares may already be sellable.
    const bought = (await invoke('get_holdings')).find((h) => h.platformId === ids.b && h.securityId === pa);
    assert.match(cells[1], new RegExp(`^200 可卖: ${bought.availableQuantity}`));
    assert.equal(cells[2], '11.500 11.525');
    const nowBalance = Number((await invoke('get_platforms')).find((p) => p.id === ids.b).balance);
    assert.equal(cents(nowBalance), cents(balance - 2305));
    assert.equal(
      await session.execute(`return document.querySelector('tr[data-row="${ids.b}-${pa}"] button[aria-label="快捷卖出"]').disabled;`),
      bought.availableQuantity <= 0,
      'no quick sell while nothing is sellable',
    );
    await shot('holdings-new-row.png');
  });

  test('an oversell is refused before sending and the dialog keeps the typed trade', async () => {
    await perAccountView();
    const pf = security('600000').id;
    const key = `${ids.a}-${pf}`;
    const before = (await invoke('get_transactions', { query: {} })).length;
    await press(rowButton(key, '更多操作'));
    await press(menuItem(key, '可卖全卖'));
    await waitForText(dialogText, '快捷卖出');
    await waitForValue(() => fieldValue('txn-quantity'), '700', 'the whole sellable quantity');
    await session.type('//input[@id="txn-quantity"]', '5000');
    await press(dialogButton('确认添加'));
    // The form knows the holding: it refuses on its own message line, before sending,
    // with no native message and the label said once.
    await waitForText(dialogText, '卖出数量超出当前持仓');
    assert.doesNotMatch(await dialogText(), /参数错误/);
    const pid = applicationPid(driver.process, binary);
    assert.ok(pid, 'the application process');
    assert.equal(findDialogWindow(pid), undefined, 'no native message');
    await waitFor(async () => (await dialogText()).includes('确认添加'), 'the form to be back from submitting');
    assert.match(await dialogText(), /快捷卖出/);
    assert.equal(await fieldValue('txn-quantity'), '5000');
    assert.equal(await fieldValue('txn-security'), '600000 浦发银行');
    assert.equal(await fieldValue('txn-type'), 'SELL');
    await shot('holdings-oversell-dialog-kept.png');
    assert.equal((await invoke('get_transactions', { query: {} })).length, before);
    await press(dialogButton('取消'));
    await dialogClosed();
  });

  test('the open-position review draws the candles and marks each trade', async () => {
    await perAccountView();
    const pf = security('600000').id;
    const key = `${ids.a}-${pf}`;
    await press(rowButton(key, '更多操作'));
    await press(menuItem(key, 'K线复盘 · 做T分析'));
    await waitForText(dialogText, '持仓全景复盘 · 做T分析 (600000 浦发银行)');
    await waitForText(dialogText, '全周期持仓带与买卖打点回放');
    const chart = await waitFor(
      () => session.execute(`const svg = document.querySelector('[role="dialog"] .echarts-for-react svg');
        if (!svg || svg.querySelectorAll('path').length < 20) return false;
        return { texts: [...svg.querySelectorAll('text')].map((t) => t.textContent), paths: svg.querySelectorAll('path').length };`),
      'the chart',
    );
    const review = await invoke('get_open_position_trade_cycle_review', { platformId: ids.a, securityId: pf });
    assert.ok(review.candles.length > 20);
    assert.ok(chart.paths > review.candles.length, `${chart.paths} paths for ${review.candles.length} candles`);
    const letters = { BUY: '买', SELL: '卖', DIVIDEND: '息' };
    for (const [type, letter] of Object.entries(letters)) {
      const n = review.markers.filter((m) => m.txnType === type).length;
      assert.equal(chart.texts.filter((t) => t === letter).length, n, `${n} "${letter}" markers`);
    }
    assert.ok(chart.texts.includes(`持仓中: ${weekdayBefore(20)} 起`), 'the open band from the first buy');
    assert.ok(chart.texts.some((t) => t.startsWith(review.candles.at(-1).tradeDate.slice(0, 4))), 'dated axis labels');
    assert.match(await dialogText(), /持仓周期内交易流水 \(3 笔\)/);
    await shot('holdings-review-drawer.png');
    await session.execute('document.querySelector(\'[role="dialog"] .echarts-for-react\').scrollIntoView({ block: "center" });');
    await shot('holdings-review-chart.png');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await dialogClosed();
  });

  test('60 price updates at 1 Hz to 100 holdings, and a search keystroke over the whole list (reported, not asserted)', async () => {
    await perAccountView();
    const taken = new Set(['600000', '000001']);
    const picks = securities.filter((s) => s.secType === 'STOCK' && ['SH', 'SZ'].includes(s.market) && !taken.has(s.code)).slice(0, 100);
    const bases = new Map(picks.map((s, i) => [serviceCode(s), 5 + (i % 40)]));
    for (const s of picks) {
      const base = bases.get(serviceCode(s)).toFixed(2);
      quotes.set(serviceCode(s), { name: s.name, price: base, prevClose: base });
    }
    const klineAskedAtStart = klines.asked().length;
    const began = Date.now();
    for (let i = 0; i < picks.length; i += 25) {
      const r = await session.evaluate(
        `await Promise.all(args[0].map((s) => window.__VORLANE_SHELL__.invoke('create_transaction',
           { input: { platformId: args[1], securityId: s.id, txnDate: args[2], txnType: 'BUY', price: String(s.price), quantity: 100 } })));`,
        [picks.slice(i, i + 25).map((s) => ({ id: s.id, price: bases.get(serviceCode(s)) })), ids.a, `${weekdayBefore(5)} 10:00:00`],
      );
      assert.ok(!('rejected' in r), JSON.stringify(r.rejected));
    }
    console.log(`100 buys recorded through the bridge in ${Date.now() - began} ms`);
    await refreshPage();
    // The table renders only the rows in view; its body names how many it holds.
    const rowCount = () => session.execute(`return Number(document.querySelector('${HOLDINGS} tbody')?.dataset.rowCount ?? 0);`);
    await waitFor(async () => (await rowCount()) >= 102, 'the 100 new rows');
    const held = await rowCount();

    const probe = await session.execute(
      `const names = new Set(arguments[0]);
       const hp = { counts: {}, fills: 0, gaps: [], longTasks: [], longTaskSupported: false };
       window.__hp = hp;
       // The bridge is frozen; it names each command through the global String on its way out.
       const Original = window.String;
       window.String = new Proxy(Original, { apply(target, self, list) {
         if (list.length === 1 && typeof list[0] === 'string' && names.has(list[0])) hp.counts[list[0]] = (hp.counts[list[0]] ?? 0) + 1;
         return Reflect.apply(target, self, list);
       } });
       hp.restore = () => { window.String = Original; };
       new MutationObserver((records) => {
         for (const r of records) if (r.target.dataset.flash === 'rise' || r.target.dataset.flash === 'fall') hp.fills += 1;
       }).observe(document.querySelector('${HOLDINGS}'), { subtree: true, attributes: true, attributeFilter: ['data-flash'] });
       hp.longTaskSupported = (PerformanceObserver.supportedEntryTypes ?? []).includes('longtask');
       if (hp.longTaskSupported) {
         new PerformanceObserver((list) => { for (const e of list.getEntries()) hp.longTasks.push(e.duration); }).observe({ type: 'longtask' });
       }
       let last = performance.now();
       hp.frames = true;
       const frame = (t) => { hp.gaps.push(t - last); last = t; if (hp.frames) requestAnimationFrame(frame); };
       requestAnimationFrame(frame);
       return hp.longTaskSupported;`,
      [COMMAND_NAMES],
    );

    await sleep(5000);
    const idle = await session.execute(
      `const gaps = window.__hp.gaps.slice(1).sort((a, b) => a - b); window.__hp.gaps = [];
       return { frames: gaps.length, p50: Math.round(gaps[Math.floor(gaps.length / 2)] ?? 0), max: Math.round(gaps.at(-1) ?? 0) };`,
    );
    const klineAskedBefore = klines.asked().length;
    const started = Date.now();
    for (let tick = 1; tick <= 60; tick += 1) {
      const step = tick % 2 === 1 ? 1.01 : 1;
      for (const s of picks) {
        const code = serviceCode(s);
        quotes.set(code, { price: (bases.get(code) * step).toFixed(2) });
      }
      await session.execute('window.__VORLANE_SHELL__.invoke("refresh_prices_once", {}); return null;');
      const wait = started + tick * 1000 - Date.now();
      if (wait > 0) await sleep(wait);
    }
    await sleep(1500);
    const hp = await session.execute(
      `const hp = window.__hp; hp.frames = false; hp.restore();
       const gaps = hp.gaps.slice(1).sort((a, b) => a - b);
       const at = (q) => Math.round(gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))] ?? 0);
       return { counts: hp.counts, fills: hp.fills, longTasks: hp.longTasks.length, longest: Math.round(Math.max(0, ...hp.longTasks)),
         frames: gaps.length, p50: at(0.5), p95: at(0.95), max: Math.round(gaps.at(-1) ?? 0),
         over50: gaps.filter((g) => g > 50).length, over100: gaps.filter((g) => g > 100).length };`,
    );
    const pageCommands = Object.entries(hp.counts).filter(([name]) => name !== 'refresh_prices_once');
    const lines = [
      `price updates: 60 at 1 Hz over ${(Date.now() - started) / 1000} s to ${held} holding rows (${quotes.requests.length} quote-list requests served since the file began)`,
      `commands the page sent: ${pageCommands.reduce((n, [, c]) => n + c, 0)} (${pageCommands.map(([n, c]) => `${n} ${c}`).join(', ')}); ` +
        `the test's own refresh_prices_once: ${hp.counts.refresh_prices_once ?? 0}`,
      probe
        ? `long tasks: ${hp.longTasks}, the longest ${hp.longest} ms`
        : `long tasks: not reported by this WebKit; frame gaps over ${hp.frames} frames: median ${hp.p50} ms, p95 ${hp.p95} ms, ` +
          `longest ${hp.max} ms, ${hp.over50} over 50 ms, ${hp.over100} over 100 ms ` +
          `(idle for 5 s before: ${idle.frames} frames, median ${idle.p50} ms, longest ${idle.max} ms)`,
      `trend fills (K-line requests of the holdings' history top-up): ${klines.asked().length - klineAskedBefore} during the updates, ` +
        `${klineAskedBefore - klineAskedAtStart} for the 100 new holdings before them; ` +
        `price cells flashed rise or fall: ${hp.fills}`,
    ];
    assert.ok((hp.counts.get_holdings ?? 0) > 0, 'the command count saw the silent reloads');
    await shot('holdings-100-positions.png');

    // A keystroke in the entry form's search over the 4,998 built-in securities.
    assert.equal(securities.length, 4998);
    // Only the rows in view are rendered: the row is brought into view first.
    const target = `${ids.a}-${security('600000').id}`;
    const at = (await invoke('get_holdings')).findIndex((h) => `${h.platformId}-${h.securityId}` === target);
    await session.evaluate(
      `const body = document.querySelector('${HOLDINGS} tbody');
       const main = body.closest('main');
       main.scrollTop = body.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop + args[0] * 60 - 100;
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
      [at],
    );
    await press(rowButton(target, '快捷买入'));
    await waitForText(dialogText, '快捷买入');
    await session.execute(
      `const input = document.getElementById('txn-security');
       window.__keys = [];
       input.addEventListener('keydown', () => { window.__keys.push({ down: performance.now() }); }, true);
       document.addEventListener('input', () => {
         const k = window.__keys.at(-1);
         if (!k || k.listed !== undefined) return;
         // React commits the typed keyword before the next task; the frame after it paints.
         setTimeout(() => {
           k.listed = performance.now();
           k.options = document.querySelectorAll('#txn-security-list [role="option"]').length;
           requestAnimationFrame(() => setTimeout(() => { k.painted = performance.now(); }, 0));
         }, 0);
       });`,
    );
    const keyTimes = [];
    const input = await session.element('//input[@id="txn-security"]');
    for (const text of ['6', '60', '600', 'p', 'pf', 'pfyh']) {
      // Backspaces, not a clear: a clear takes the focus away, and the blur closes the list.
      const typed = await fieldValue('txn-security');
      await session.call('POST', `/element/${input}/value`, { text: '\uE003'.repeat(typed.length) + text });
      await waitFor(() => session.execute('const k = window.__keys.at(-1); return !!k && k.painted !== undefined;'), 'the keystroke painted');
      const k = await session.execute('return window.__keys.at(-1);');
      keyTimes.push(`"${text}" ${Math.round(k.listed - k.down)} ms to the list (${k.options} shown), ${Math.round(k.painted - k.down)} ms to paint`);
    }
    lines.push(`search keystroke over ${securities.length} securities, last key of: ${keyTimes.join('; ')}`);
    await shot('holdings-search-keystroke.png');
    await session.execute('document.activeElement?.blur();');
    await press(dialogButton('取消'));
    await dialogClosed();
    for (const line of lines) console.log(line);
    writeFileSync(join(artifacts, 'holdings-timings.txt'), `${lines.join('\n')}\n`);
  });
});
