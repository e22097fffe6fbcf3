// The funds and holdings tabs on a trader's full ledger, in the real window on the real
// back end: 5 accounts, 5,000 fund flows, 20,000 trades and 500 open positions, seeded
// into the signed-in account by one headless runner process. The launch to the sign-in
// screen, the funds tab's first show, its filter keystrokes and card filter, and the
// holdings tab's reload are timed (printed and written to the artefacts, never
// asserted); a flow's note and date are edited through its editor, the holdings are
// priced by the back end's top-up without a click, and the window is pictured at the
// size it opened with, at 1280x800 and at 1024x640.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { userEnvironment } from './environment.mjs';
import { startKlineServer, weekdayBefore } from './market_servers.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const runner = join(dirname(binary), 'vorlane-invoke');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';
const FUNDS = 'section[data-page="funds"]';
const HOLDINGS = 'section[data-page="holdings"]';

const ACCOUNTS = 5;
const FLOWS = 5000;
const POSITIONS = 500;
const TRADES_PER_POSITION = 40; // 20,000 trades

/**
 * One vorlane-invoke process fed line by line: `send` resolves with the reply of its
 * request (or rejects with its error), in the order written.
 */
function startRunner(env) {
  const child = spawn(runner, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const reply = JSON.parse(line);
    if (reply.id === undefined) return; // an event
    const entry = waiting.get(reply.id);
    waiting.delete(reply.id);
    if ('ok' in reply) entry.resolve(reply.ok);
    else entry.reject(new Error(`${entry.cmd}: ${JSON.stringify(reply.err)}`));
  });
  let next = 1;
  return {
    send(cmd, args = {}) {
      const id = next++;
      const reply = new Promise((resolve, reject) => waiting.set(id, { resolve, reject, cmd }));
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      return reply;
    },
    async end() {
      child.stdin.end();
      const code = await new Promise((done) => child.once('exit', done));
      assert.equal(code, 0, stderr);
    },
  };
}

const pad = (n) => String(n).padStart(2, '0');

describe('the funds and holdings tabs at full scale', () => {
  let quotes;
  let klines;
  let user;
  let driver;
  let session;
  let firstSize;
  const timings = {};
  const platformIds = [];

  const shot = (name) => session.saveScreenshot(join(artifacts, name));
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const pageText = (page) => session.execute(`return document.querySelector('${page}')?.innerText ?? "";`);
  const record = (name, value) => {
    timings[name] = value;
    console.log(`${name}: ${JSON.stringify(value)}`);
  };

  /** Milliseconds from running `start` in the page to the first frame after what `ready` waits for. */
  async function paintedAfter(start, ready, what, limitMs = 120_000) {
    await session.execute(`window.__began = performance.now(); ${start}`);
    return waitFor(
      () => session
        .evaluate(
          `if (!(${ready})) return false;
           await new Promise((r) => requestAnimationFrame(() => r()));
           return Math.round(performance.now() - window.__began);`,
        )
        .then((r) => r.value),
      what,
      limitMs,
    );
  }

  /**
   * Each step changes the page the way a keystroke or a click does; the figures, in the
   * page's own clock from the change, are when React has committed (a click's update is
   * rendered in a microtask after its dispatch, an input's before the dispatch returns),
   * when style and layout are done, the next frame and the frame after it (a paint that
   * overruns shows in the second).
   */
  async function frameTimes(steps) {
    const out = [];
    for (const step of steps) {
      const r = await session.evaluate(
        `const t = performance.now();
         ${step}
         await null; await null;
         const rendered = performance.now();
         void document.body.offsetHeight;
         const laidOut = performance.now();
         await new Promise((r) => requestAnimationFrame(() => r()));
         const first = performance.now();
         await new Promise((r) => requestAnimationFrame(() => r()));
         return [rendered, laidOut, first, performance.now()].map((at) => Math.round(at - t)).join('/');`,
      );
      assert.ok(!('rejected' in r), JSON.stringify(r.rejected));
      out.push(r.value);
      await new Promise((done) => setTimeout(done, 30));
    }
    return out;
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    quotes = await startQuoteServer({});
    klines = await startKlineServer(() => 12.34);
    // The catch-up is on: the launch is timed as a user gets it.
    user = userEnvironment({
      VORLANE_AUTOMATION: '1',
      ...serviceEnvironment(quotes.url, await closedAddress()),
      VORLANE_KLINE_BASE_URL: klines.baseUrl,
    });
    driver = await startDriver(user.env);
    const launched = Date.now();
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await waitFor(() => session.execute('return !!document.querySelector(\'form[data-preferences="loaded"]\');'), 'the sign-in screen');
    record('launch to the sign-in screen (ms)', {
      total: Date.now() - launched,
      pageLoadToScreen: await session.execute('return Math.round(performance.now());'),
    });
    firstSize = await session.call('GET', '/window/rect');
    await shot('scale-signin-first-size.png');
    await session.registerLocalAccount({ email: 'scale@example.com', name: '全量', password: 'scale-pass-1' });
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await waitFor(async () => !(await session.bodyText()).includes('系统基础数据初始化中'), 'no settlement running');
    await invoke('stop_price_polling');
  });

  after(async () => {
    writeFileSync(join(artifacts, 'scale-timings.json'), `${JSON.stringify(timings, null, 2)}\n`);
    await session?.close();
    await driver?.stop();
    await quotes?.close();
    await klines?.close();
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
  });

  test('the ledger is seeded into the signed-in account by one runner process', { timeout: 600_000 }, async () => {
    const accounts = JSON.parse(readFileSync(join(user.env.XDG_CONFIG_HOME, 'com.vorlane.desk', 'local_accounts.json'), 'utf8'));
    const userId = accounts.accounts[0].id;
    const began = Date.now();
    // The runner's own holdings read starts a top-up too: it finds no history service, so
    // pricing the positions is left to the window's back end.
    const run = startRunner({ ...user.env, VORLANE_NO_CATCH_UP: '1', VORLANE_KLINE_BASE_URL: await closedAddress() });
    await run.send('switch_user_database', { userId });
    for (const p of await run.send('get_platforms')) platformIds.push(p.id);
    while (platformIds.length < ACCOUNTS) {
      const made = await run.send('create_platform', { input: { name: `券商${'甲乙丙丁戊'[platformIds.length]}`, balance: '0', commissionRateStock: '0.00025', minFee: '5' } });
      platformIds.push(made.id);
    }
    const securities = (await run.send('get_securities')).filter((s) => /^(60|00)\d{4}$/.test(s.code)).slice(0, POSITIONS);
    assert.equal(securities.length, POSITIONS);

    // 1,000 flows per account over three years, each at its own time of day; the first
    // one per account funds its trades.
    const flows = [];
    for (let i = 0; i < FLOWS; i += 1) {
      const platformId = platformIds[i % ACCOUNTS];
      const day = new Date(Date.UTC(2023, 0, 2) + Math.floor(i / ACCOUNTS) * 86_400_000);
      const occurredAt = `${day.toISOString().slice(0, 10)} ${pad(9 + (i % 7))}:${pad((i * 7) % 60)}:${pad((i * 13) % 60)}`;
      const type = i < ACCOUNTS ? 'DEPOSIT' : ['DEPOSIT', 'WITHDRAW', 'INTEREST', 'DIVIDEND', 'TAX'][i % 5];
      const amount = i < ACCOUNTS ? '50000000' : String(100 + (i % 900));
      flows.push(run.send('create_platform_fund_flow', { input: { platformId, flowType: type, amount, occurredAt, note: `流水 ${i}` } }));
    }
    await Promise.all(flows);

    // 100 securities per account, each bought and then sold and bought back in turns:
    // 40 trades per position, 900 or 1,000 shares left open.
    const trades = [];
    securities.forEach((s, k) => {
      const platformId = platformIds[k % ACCOUNTS];
      for (let i = 0; i < TRADES_PER_POSITION; i += 1) {
        const txnType = i === 0 ? 'BUY' : i % 2 === 1 ? 'SELL' : 'BUY';
        const price = (10 + (k % 50) / 10 + (i % 5) / 100).toFixed(2);
        trades.push(run.send('create_transaction', {
          input: { platformId, securityId: s.id, txnDate: `${weekdayBefore(60 - i)} 10:${pad(k % 60)}:00`, txnType, price, quantity: i === 0 ? 1000 : 100 },
        }));
      }
    });
    await Promise.all(trades);
    const held = await run.send('get_holdings');
    await run.end();
    assert.equal(held.length, POSITIONS);
    record('seeding through one runner (ms)', Date.now() - began);
  });

  test('the funds tab: first show, filter keystrokes, the card filter and a flow edited', { timeout: 300_000 }, async () => {
    const fetchMs = await session.evaluate(
      'const t = performance.now(); await window.__VORLANE_SHELL__.invoke("get_platform_fund_flows", {}); return Math.round(performance.now() - t);',
    );
    record('funds: get_platform_fund_flows of 5,000 alone, through the bridge (ms)', fetchMs.value);
    const firstShow = await paintedAfter(
      'document.querySelector(\'button[data-tab="funds"]\').click();',
      `document.querySelector('${FUNDS} tbody[data-row-count="${FLOWS}"] tr[data-flow-id]')`,
      'the funds table of 5,000 flows',
    );
    const rendered = await session.execute(`return document.querySelectorAll('${FUNDS} tr[data-flow-id]').length;`);
    record('funds: tab click to painted rows (ms)', firstShow);
    record('funds: rows in the document', rendered);
    assert.ok(rendered < 200, `only the rows in view are rendered (${rendered})`);
    assert.match(await pageText(FUNDS), new RegExp(`匹配流水: ${FLOWS} / ${FLOWS} 笔`));

    const reload = await paintedAfter(
      `document.querySelector('${FUNDS} [data-loaded]').removeAttribute('data-reloaded');
       document.querySelector('${FUNDS} button[aria-label="刷新数据"]').click();`,
      `!document.querySelector('${FUNDS} button[aria-label="刷新数据"]').disabled`,
      'the reloaded funds table',
    );
    record('funds: refresh to painted rows (ms)', reload);

    const input = `document.querySelector('${FUNDS} input[aria-label="最小金额"]')`;
    const typeStep = (value) => `const el = ${input};
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(value)});
      el.dispatchEvent(new Event('input', { bubbles: true }));`;
    // The same wait for a step that changes nothing: what the machine's frames cost alone.
    record('baseline: a step that changes nothing (ms rendered/laid out/next frame/second frame)', await frameTimes(['void 0;', 'void 0;', 'void 0;', 'void 0;']));
    const keys = await frameTimes(['5', '50', '500', '50', '5', ''].map(typeStep));
    record('funds: amount filter keystrokes, then backspaces (ms rendered/laid out/next frame/second frame)', keys);
    assert.match(await pageText(FUNDS), new RegExp(`匹配流水: ${FLOWS} / ${FLOWS} 笔`));

    const cardClick = `document.querySelector('${FUNDS} [data-platform-card="${platformIds[1]}"]').click();`;
    const cards = await frameTimes([cardClick, cardClick]);
    record('funds: card filter on, then undone (ms rendered/laid out/next frame/second frame)', cards);
    assert.match(await pageText(FUNDS), new RegExp(`匹配流水: ${FLOWS} / ${FLOWS} 笔`));

    // A flow edited through its editor keeps its time of day: first its note, then its date.
    const flows = await invoke('get_platform_fund_flows', {});
    const target = flows.find((f) => f.note === '流水 4999') ?? flows[0];
    const time = target.occurredAt.slice(11);
    const openEditor = async () => {
      await session.execute(`document.querySelector('${FUNDS} main, ${FUNDS}')?.scrollIntoView();`);
      await session.press(`//tr[@data-flow-id="${target.id}"]//button[@aria-label="编辑"]`);
      await waitFor(() => session.execute('return !!document.getElementById("flow-note");'), 'the flow editor');
    };
    await openEditor();
    await session.type('//textarea[@id="flow-note"] | //input[@id="flow-note"]', '改过的备注');
    await session.press('//div[@role="dialog"]//button[normalize-space()="保存修改"]');
    await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the editor to close');
    let stored = (await invoke('get_platform_fund_flows', {})).find((f) => f.id === target.id);
    assert.equal(stored.note, '改过的备注');
    assert.equal(stored.occurredAt, target.occurredAt);

    await openEditor();
    await session.execute(
      `const el = document.getElementById('flow-date');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '2022-12-30');
       el.dispatchEvent(new Event('input', { bubbles: true }));
       el.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await shot('scale-flow-editor-1280x800.png');
    await session.press('//div[@role="dialog"]//button[normalize-space()="保存修改"]');
    await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the editor to close');
    stored = (await invoke('get_platform_fund_flows', {})).find((f) => f.id === target.id);
    assert.equal(stored.occurredAt, `2022-12-30T${time}`);
    await shot('scale-funds-1280x800.png');
  });

  test('the holdings tab: priced by the top-up without a click, and its reload timed', { timeout: 300_000 }, async () => {
    await session.click('//button[@data-tab="holdings"]');
    const firstRows = await paintedAfter(
      `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]', document, null, 9, null).singleNodeValue.click();`,
      `document.querySelector('${HOLDINGS} tbody[data-row-count="${POSITIONS}"] tr[data-row]')`,
      'the 500 holdings',
    );
    record('holdings: refresh to painted rows, unpriced (ms)', firstRows);
    const unpriced = await pageText(HOLDINGS);
    await shot('scale-holdings-unpriced.png');
    const rendered = await session.execute(`return document.querySelectorAll('${HOLDINGS} tr[data-row]').length;`);
    assert.ok(rendered < 100, `only the rows in view are rendered (${rendered})`);

    // The reads above started the top-up of the 500 thin histories; its price_update
    // reloads the page, which then values every position.
    const began = Date.now();
    await waitFor(
      () => session.execute(
        `const cells = [...document.querySelectorAll('${HOLDINGS} tr[data-row] td:nth-child(3)')];
         return cells.length > 0 && cells.every((td) => !td.innerText.startsWith('--'));`,
      ),
      'the rows priced by the top-up',
      120_000,
    );
    record('holdings: rows priced after the top-up, no click (ms)', Date.now() - began);
    const text = await pageText(HOLDINGS);
    assert.doesNotMatch(text, /暂无报价/);
    // Unless the top-up was quicker than the first paint, the cards counted the unpriced
    // positions at cost and said so.
    if (unpriced.includes('--')) assert.match(unpriced, /只持仓暂无报价，按成本计/);

    const reload = await paintedAfter(
      `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]', document, null, 9, null).singleNodeValue.click();`,
      `!document.evaluate('//section[@data-page="holdings"]//button[contains(., "刷新")]', document, null, 9, null).singleNodeValue.disabled`,
      'the reloaded holdings',
    );
    record('holdings: refresh to painted rows, priced (ms)', reload);

    const views = await frameTimes([
      `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="按证券汇总"]', document, null, 9, null).singleNodeValue.click();`,
      `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="平台明细"]', document, null, 9, null).singleNodeValue.click();`,
    ]);
    record('holdings: view switch and back (ms rendered/laid out/next frame/second frame)', views);
    await shot('scale-holdings-1280x800.png');

    // The row menu of the last row in view opens inside the window.
    const key = await session.execute(`const rows = document.querySelectorAll('${HOLDINGS} tr[data-row]'); return rows[Math.min(rows.length - 1, 8)].dataset.row;`);
    await session.press(`//tr[@data-row="${key}"]//button[@aria-label="更多操作"]`);
    const box = await session.execute('const r = document.querySelector(\'[role="menu"]\').getBoundingClientRect(); return [r.top, r.bottom, innerHeight];');
    assert.ok(box[0] >= 0 && box[1] <= box[2], `the menu lies inside the window: ${box}`);
    await shot('scale-holdings-menu.png');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
  });

  test('the window at the size it opened with, at 1280x800 and at 1024x640', async () => {
    const screenSize = await session.execute('return [screen.width, screen.height];');
    console.log(`the window opened at ${firstSize.width}x${firstSize.height} on a screen of ${screenSize.join('x')}`);
    // 1280x800, or the whole screen where that is smaller; never above the screen.
    assert.equal(firstSize.width, Math.min(1280, screenSize[0]), JSON.stringify(firstSize));
    assert.equal(firstSize.height, Math.min(800, screenSize[1]), JSON.stringify(firstSize));
    /** The bottom of the element under `xpath` lies inside the window. */
    const inView = (xpath) => session.execute(
      `const el = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
       return !!el && el.getBoundingClientRect().bottom <= innerHeight;`,
      [xpath],
    );
    const closeDialog = async () => {
      await session.press('//div[@role="dialog"]//button[normalize-space()="取消"]');
      await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
    };
    for (const [width, height] of [[1280, 800], [1024, 640]]) {
      await session.call('POST', '/window/rect', { width, height });
      await session.click('//button[@data-tab="holdings"]');
      await shot(`scale-holdings-${width}x${height}.png`);

      // A quick buy far beyond the cash: the warning and the buttons stay in view.
      await session.execute(`document.querySelector('${HOLDINGS} tbody').closest('main').scrollTop = 0;`);
      await session.press(`(//section[@data-page="holdings"]//tr[@data-row]//button[@aria-label="快捷买入"])[1]`);
      await waitFor(() => session.execute('return !!document.getElementById("txn-quantity");'), 'the quick-buy dialog');
      await session.type('//input[@id="txn-quantity"]', '90000000');
      await waitFor(() => session.execute('return !!document.querySelector(\'[role="dialog"] [role="alert"]\');'), 'the cash warning');
      assert.ok(await inView('//div[@role="dialog"]//*[@role="alert"]'), `the cash warning in view at ${width}x${height}`);
      assert.ok(await inView('//div[@role="dialog"]//button[normalize-space()="确认添加"]'), `the buttons in view at ${width}x${height}`);
      await shot(`scale-quick-buy-warning-${width}x${height}.png`);
      await closeDialog();

      await session.click('//button[@data-tab="funds"]');
      await shot(`scale-funds-${width}x${height}.png`);
      await session.press('//section[@data-page="funds"]//button[normalize-space()="添加券商"]');
      await waitFor(() => session.execute('return !!document.querySelector(\'[role="dialog"]\');'), 'the platform editor');
      assert.ok(await inView('//div[@role="dialog"]//button[normalize-space()="取消"]'), `the editor's buttons in view at ${width}x${height}`);
      await shot(`scale-platform-editor-${width}x${height}.png`);
      await closeDialog();
    }
  });
});
