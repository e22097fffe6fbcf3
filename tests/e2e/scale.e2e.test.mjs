// Every tab on a trader's full ledger, in the real window on the real back end: 5 accounts,
// 5,000 fund flows, 20,000 trades (9,500 cleared trade cycles) and 500 open positions,
// seeded into the signed-in account by one headless runner process. Tab first screens,
// filter keystrokes, card filters, dialogs and table scrolling are timed from the real key
// or click (WebDriver input) to two frames after the change, beside a no-op click in the
// same run; the process tree's memory is read after a cycle of every tab and sub-tab
// (VORLANE_SCALE_CYCLE_MINUTES repeats the cycle for that long). Figures are printed and
// written to the artefacts, never asserted. A flow's note and date are edited through its
// editor, the holdings are priced by the back end's top-up without a click, and the window
// is pictured at the size it opened with, at 1280x800 and at 1024x640.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, appendFileSync, constants as fsConstants, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { applicationPid, userEnvironment } from './environment.mjs';
import { statementTrade } from './app_support.mjs';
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
// 40 trades a position (20,000 trades) unless asked otherwise: a figure taken at two
// ledger sizes shows a cost that grows with the ledger.
const TRADES_PER_POSITION = Number(process.env.VORLANE_SCALE_TRADES_PER_POSITION ?? 40);
// The long memory cycle is a run by hand; CI goes round once.
const CYCLE_MINUTES = Number(process.env.VORLANE_SCALE_CYCLE_MINUTES ?? 0);
const TRANSACTIONS = 'section[data-page="transactions"]';
const CLEARED = 'section[data-page="cleared"]';
const ANALYSIS = 'section[data-page="analysis"]';
const SIGN_IN = { email: 'scale@example.com', name: '全量', password: 'scale-pass-1' };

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
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? null : sorted[Math.floor((sorted.length - 1) / 2)];
};

/** Every process below `root` (the web and network processes of the application), with it. */
function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(name, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      // ended meanwhile
    }
  }
  const tree = [String(root)];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

/** The proportional set size of each process of the tree and their sum, in MB. */
function treePss(root) {
  const parts = {};
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      parts[name] = Math.round((parts[name] ?? 0) + kb / 1024);
      total += kb / 1024;
    } catch {
      // ended meanwhile
    }
  }
  return { totalMb: Math.round(total), ...parts };
}

/**
 * The proportional set size of one process by kind of mapping, in MB: the heap of the C
 * allocator, anonymous memory (the script engine's and the page allocator's arenas; the
 * executable part is compiled script), the stack, shared libraries and other files.
 */
function pssByMapping(pid) {
  const kinds = {};
  try {
    let kind = null;
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \d+\s*(.*)$/.exec(line);
      if (head) {
        const [, perms, name] = head;
        if (name === '[heap]') kind = 'heap';
        else if (name.startsWith('[stack')) kind = 'stack';
        else if (name === '' || name.startsWith('[anon')) kind = perms.includes('x') ? 'anonExecutable' : 'anon';
        else if (name.startsWith('/memfd:') || name.startsWith('/dev/')) kind = 'shared';
        else if (/\.so(\.|$)/.test(name)) kind = 'libraries';
        else if (name.startsWith('[')) kind = 'other';
        else kind = 'files';
        continue;
      }
      const pss = /^Pss:\s+(\d+)/.exec(line);
      if (pss && kind) kinds[kind] = (kinds[kind] ?? 0) + Number(pss[1]) / 1024;
    }
  } catch {
    // ended meanwhile
  }
  return Object.fromEntries(Object.entries(kinds).map(([k, v]) => [k, Math.round(v)]));
}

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
   * Milliseconds from the real input `perform` sends (the event's own time stamp of its first
   * key press, mouse press or wheel turn) to the second frame after `ready` (a script
   * expression) holds: the frame that shows the change has been painted by then. `ready` is
   * tried in each frame from the input on, in the page, so the driver's round trips add nothing.
   */
  async function inputToFrame(perform, ready, what, limitMs = 120_000) {
    await session.execute(
      `const ready = () => { try { return !!(${ready}); } catch { return false; } };
       const frame = { painted: null };
       window.__frame = frame;
       window.__armed = (stamp) => {
         const now = performance.now();
         // A time stamp on another clock than the page's is replaced by the time it is seen.
         const at = stamp > 0 && stamp <= now && now - stamp < 60000 ? stamp : now;
         const step = () => {
           if (!ready()) {
             if (performance.now() - at < ${limitMs}) requestAnimationFrame(step);
             return;
           }
           requestAnimationFrame(() => requestAnimationFrame(() => { frame.painted = Math.round(performance.now() - at); }));
         };
         requestAnimationFrame(step);
       };
       if (!window.__inputHook) {
         window.__inputHook = true;
         for (const type of ['keydown', 'pointerdown', 'mousedown', 'wheel']) {
           addEventListener(type, (event) => { const arm = window.__armed; window.__armed = null; arm?.(event.timeStamp); }, { capture: true, passive: true });
         }
       }`,
    );
    await perform();
    return waitFor(() => session.execute('return window.__frame.painted ?? false;'), what, limitMs);
  }

  /** A real click on what `xpath` finds, timed to the frames after `ready`. */
  const clickToFrame = (xpath, ready, what) => inputToFrame(() => session.pointerClick(xpath), ready, what);
  /** Real key presses into the focused element, timed to the frames after `ready`. */
  const keyToFrame = (keys, ready, what) => inputToFrame(() => session.keys(keys), ready, what);
  /**
   * Clicks where they change nothing: what the machine's frames cost alone, in the same run.
   * They alternate between two texts of the header, so that no two make a double click
   * (which would select and paint a word).
   */
  const NO_OP_TARGETS = ['//h2[starts-with(normalize-space(), "当前模块")]', '//span[starts-with(normalize-space(), "最后刷新")]'];
  const noOpBaseline = async (label) => {
    const runs = [];
    for (let i = 0; i < 3; i += 1) runs.push(await clickToFrame(NO_OP_TARGETS[i % 2], 'true', 'a no-op click'));
    record(`baseline before ${label}: a no-op click (ms)`, runs);
    return runs;
  };
  const dialogClosed = async () => {
    if (await session.execute('return !!document.querySelector(\'[role="dialog"]\');')) {
      await session.keys('\uE00C');
      await waitFor(() => session.execute('return !document.querySelector(\'[role="dialog"]\');'), 'the dialog to close');
    }
  };
  /** The element that scrolls the rows of `selector` (the table's own wrapper, else the page's main). */
  const scrollerOf = (selector) => `(() => {
    for (let n = document.querySelector('${selector}'); n; n = n.parentElement) {
      const y = getComputedStyle(n).overflowY;
      if ((y === 'auto' || y === 'scroll') && n.scrollHeight > n.clientHeight + 1) return n;
    }
    return document.scrollingElement;
  })()`;

  /**
   * Scroll steps of 120 px over the rows of `selector`, each timed to the second frame after
   * the container has moved: by the wheel where the driver turns it, else by the scroll
   * offset set from a script (timed from there). The offset is put back after.
   */
  let wheelTurns = true;
  async function scrollFrames(selector, steps = 8) {
    const out = [];
    // The wheel turns over the middle of the scrolling container, which is in view.
    await session.execute(`const s = ${scrollerOf(selector)}; s.scrollTop = 0; s.setAttribute('data-wheel-target', '');`);
    const byWheel = async () => {
      const origin = { 'element-6066-11e4-a52e-4f735466cecf': await session.element('//*[@data-wheel-target]') };
      await session.call('POST', '/actions', {
        actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', origin, x: 0, y: 0, deltaX: 0, deltaY: 120 }] }],
      });
    };
    const byScript = () => session.execute(`window.__armed?.(performance.now()); window.__armed = null; ${scrollerOf(selector)}.scrollTop += 120;`);
    for (let i = 0; i < steps; i += 1) {
      const before = await session.execute(`return ${scrollerOf(selector)}.scrollTop;`);
      const moved = `${scrollerOf(selector)}.scrollTop > ${before}`;
      if (wheelTurns) {
        try {
          out.push(await inputToFrame(byWheel, moved, 'the table to scroll by the wheel', 5_000));
          continue;
        } catch {
          wheelTurns = false;
          console.log('the driver turns no wheel here: scrolling from a script');
          await session.execute(`${scrollerOf(selector)}.scrollTop = ${before};`);
        }
      }
      out.push(await inputToFrame(byScript, moved, 'the table to scroll'));
    }
    await session.execute(`${scrollerOf(selector)}.scrollTop = 0; document.querySelector('[data-wheel-target]')?.removeAttribute('data-wheel-target');`);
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
    await session.registerLocalAccount(SIGN_IN);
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

  // The 5,000 flows, one command each with its days replayed, take most of the seeding.
  test('the ledger is seeded into the signed-in account by one runner process', { timeout: 1_800_000 }, async () => {
    const accounts = JSON.parse(readFileSync(join(user.env.XDG_CONFIG_HOME, 'com.vorlane.desk', 'local_accounts.json'), 'utf8'));
    const userId = accounts.accounts[0].id;
    const began = Date.now();
    // The runner's own holdings read starts a top-up too: it finds no history service, so
    // pricing the positions is left to the window's back end.
    const run = startRunner({ ...user.env, VORLANE_NO_CATCH_UP: '1', VORLANE_KLINE_BASE_URL: await closedAddress() });
    await run.send('switch_user_database', { userId });
    const platformNames = [];
    for (const p of await run.send('get_platforms')) {
      platformIds.push(p.id);
      platformNames.push(p.name);
    }
    while (platformIds.length < ACCOUNTS) {
      const made = await run.send('create_platform', { input: { name: `券商${'甲乙丙丁戊'[platformIds.length]}`, balance: '0', commissionRateStock: '0.00025', minFee: '5' } });
      platformIds.push(made.id);
      platformNames.push(made.name);
    }
    const securities = (await run.send('get_securities')).filter((s) => /^(60|00)\d{4}$/.test(s.code)).slice(0, POSITIONS);
    assert.equal(securities.length, POSITIONS);

    // 1,000 flows per account over three years, each at its own time of day; the first
    // one per account funds its trades. They are sent account by account: until a day is
    // settled, a flow replays every account with activity beside its own, so an account
    // not yet seeded costs nothing while another one is.
    const flows = [];
    const byAccount = Array.from({ length: FLOWS }, (_, i) => i).sort((a, b) => (a % ACCOUNTS) - (b % ACCOUNTS) || a - b);
    for (const i of byAccount) {
      const platformId = platformIds[i % ACCOUNTS];
      const day = new Date(Date.UTC(2023, 0, 2) + Math.floor(i / ACCOUNTS) * 86_400_000);
      const occurredAt = `${day.toISOString().slice(0, 10)} ${pad(9 + (i % 7))}:${pad((i * 7) % 60)}:${pad((i * 13) % 60)}`;
      const type = i < ACCOUNTS ? 'DEPOSIT' : ['DEPOSIT', 'WITHDRAW', 'INTEREST', 'DIVIDEND', 'TAX'][i % 5];
      const amount = i < ACCOUNTS ? '50000000' : String(100 + (i % 900));
      flows.push(run.send('create_platform_fund_flow', { input: { platformId, flowType: type, amount, occurredAt, note: `流水 ${i}` } }));
    }
    await Promise.all(flows);

    // 100 securities per account, each bought and sold 1,000 shares in turns, 19 times to
    // a cleared cycle, then bought twice: 40 trades a position, 2,000 shares left open. They
    // come as one statement through the import's last step: each row is recorded as
    // create_transaction records it, and each account's days are replayed once after the
    // last row instead of once a back-dated row.
    const rows = [];
    securities.forEach((s, k) => {
      const platformName = platformNames[k % ACCOUNTS];
      for (let i = 0; i < TRADES_PER_POSITION; i += 1) {
        const txnType = i % 2 === 1 && i < TRADES_PER_POSITION - 1 ? 'SELL' : 'BUY';
        const price = (10 + (k % 50) / 10 + (i % 5) / 100).toFixed(2);
        rows.push(statementTrade(rows.length + 1, { platformName, security: s, txnDate: `${weekdayBefore(60 - i)} 10:${pad(k % 60)}:00`, txnType, price, quantity: 1000 }));
      }
    });
    const imported = await run.send('execute_import_transactions', { validRows: rows, autoCreatePlatform: false });
    assert.deepEqual(imported, { successCount: rows.length, failedCount: 0, createdPlatforms: [], failedRows: [] });
    const held = await run.send('get_holdings');
    await run.end();
    assert.equal(held.length, POSITIONS);
    record('seeding through one runner (ms)', Date.now() - began);
  });

  test('real input to the painted frame: first screens, filters, dialogs and scrolling', { timeout: 900_000 }, async () => {
    const shown = (tab) => waitFor(() => session.execute(`return !document.querySelector('section[data-page="${tab}"]')?.hidden;`), `the ${tab} tab`);
    await noOpBaseline('the first screens');
    const firstScreens = {};
    for (const [tab, ready] of [
      ['transactions', `document.querySelector('${TRANSACTIONS} tr[data-transaction-id]')`],
      ['funds', `document.querySelector('${FUNDS} tbody[data-row-count="${FLOWS}"] tr[data-flow-id]')`],
      // The first figure is there once the page's reads have come back.
      ['analysis', `document.querySelector('${ANALYSIS} [data-stat-card="期末总资产"]')?.textContent.includes('¥')`],
      ['cleared', `document.querySelector('${CLEARED} tr[data-cycle-id], ${CLEARED} tr[data-security-id]')`],
    ]) {
      firstScreens[tab] = await clickToFrame(`//button[@data-tab="${tab}"]`, ready, `the first screen of ${tab}`);
    }
    record('first screens: tab click to painted rows (ms)', firstScreens);
    await shot('scale-cleared-1280x800.png');

    // The funds amount filter, a key at a time; 500 leaves the larger flows only.
    await session.pointerClick('//button[@data-tab="funds"]');
    await shown('funds');
    await noOpBaseline('the funds keystrokes');
    const amount = `document.querySelector('${FUNDS} input[aria-label="最小金额"]')`;
    await session.click('//section[@data-page="funds"]//input[@aria-label="最小金额"]');
    const funds = [];
    for (const [key, value] of [['5', '5'], ['0', '50'], ['0', '500'], ['\uE003', '50'], ['\uE003', '5'], ['\uE003', '']]) {
      funds.push(await keyToFrame(key, `${amount}.value === '${value}'`, `the minimum amount ${value}`));
    }
    record('funds: amount filter keys, then backspaces (ms)', funds);
    assert.match(await pageText(FUNDS), new RegExp(`匹配流水: ${FLOWS} / ${FLOWS} 笔`));
    const count = `document.querySelector('${FUNDS} [data-testid="flow-match-count"]').textContent`;
    const cards = [];
    for (const wanted of [`${FLOWS / ACCOUNTS} / ${FLOWS}`, `${FLOWS} / ${FLOWS}`]) {
      cards.push(await clickToFrame(`//section[@data-page="funds"]//*[@data-platform-card="${platformIds[1]}"]`, `${count}.includes('${wanted}')`, `the card filter to ${wanted}`));
    }
    record('funds: card filter on, then undone (ms)', cards);

    // The transactions tab's security search, a key at a time, on the whole ledger.
    await session.pointerClick('//button[@data-tab="transactions"]');
    await shown('transactions');
    await waitFor(async () => (await pageText(TRANSACTIONS)).includes(`匹配到 ${POSITIONS * TRADES_PER_POSITION} / `), 'the whole ledger');
    await noOpBaseline('the transactions search');
    const search = `document.querySelector('${TRANSACTIONS} input[aria-label="标的证券"]')`;
    await session.click('//section[@data-page="transactions"]//input[@aria-label="标的证券"]');
    const searchKeys = [];
    for (const [key, value] of [['6', '6'], ['0', '60'], ['0', '600'], ['\uE003', '60'], ['\uE003', '6'], ['\uE003', '']]) {
      searchKeys.push(await keyToFrame(key, `${search}.value === '${value}'`, `the search ${value}`));
    }
    record('transactions: security search keys, then backspaces (ms)', searchKeys);
    await session.keys('\uE00C');

    // Dialogs: each opened by a click and closed by Escape, twice, the first time of the session first.
    await noOpBaseline('the dialogs');
    const dialogs = {};
    const openClose = async (name, button, ready) => {
      for (const round of [1, 2]) {
        try {
          dialogs[`${name} ${round}`] = await clickToFrame(button, ready, `the dialog ${name}`);
          dialogs[`${name} ${round}, closed by Escape`] = await keyToFrame('\uE00C', '!document.querySelector(\'[role="dialog"]\')', `the dialog ${name} to close`);
        } finally {
          await dialogClosed();
        }
      }
    };
    await openClose('settings', '//button[normalize-space()="系统设置"]', 'document.querySelector(\'[role="dialog"] [data-settings-tab]\')');
    await openClose('transaction entry', '//section[@data-page="transactions"]//button[normalize-space()="添加交易"]', 'document.getElementById("txn-quantity")');
    await session.pointerClick('//button[@data-tab="funds"]');
    await shown('funds');
    await openClose('platform editor', '//section[@data-page="funds"]//button[normalize-space()="添加券商"]', 'document.querySelector(\'[role="dialog"]\')');
    record('dialogs: click to the painted dialog, Escape to its removal (ms)', dialogs);

    // Scrolling the windowed tables by the wheel, 120 px a turn.
    await noOpBaseline('the scrolling');
    const scrolls = {};
    // A tab shown again reads its lists afresh: its rows are scrolled once they are all in.
    const allIn = {
      transactions: `document.querySelector('${TRANSACTIONS}').innerText.includes('匹配到 ${POSITIONS * TRADES_PER_POSITION} / ')`,
      funds: `document.querySelector('${FUNDS} tbody[data-row-count="${FLOWS}"] tr[data-flow-id]')`,
      cleared: `document.querySelector('${CLEARED} tbody tr') && !document.querySelector('${CLEARED} button[title="刷新数据"]').disabled`,
    };
    for (const [tab, rows] of [['transactions', `${TRANSACTIONS} tbody`], ['funds', `${FUNDS} tbody[data-row-count]`], ['cleared', `${CLEARED} tbody`]]) {
      await session.pointerClick(`//button[@data-tab="${tab}"]`);
      await shown(tab);
      await waitFor(() => session.execute(`return !!(${allIn[tab]});`), `all the rows of the ${tab} tab`);
      scrolls[tab] = await scrollFrames(rows);
    }
    record(`scrolling: 120 px ${wheelTurns ? 'a wheel turn' : 'a scripted step'} to the painted frame (ms)`, scrolls);
    const all = [...funds, ...searchKeys];
    record('summary (median ms)', {
      keys: median(all), cards: median(cards), dialogs: median(Object.values(dialogs)), scroll: median(Object.values(scrolls).flat()),
      firstScreens: median(Object.values(firstScreens)),
    });
  });

  test('the funds tab: its reload and a flow edited', { timeout: 300_000 }, async () => {
    const fetchMs = await session.evaluate(
      'const t = performance.now(); await window.__VORLANE_SHELL__.invoke("get_platform_fund_flows", {}); return Math.round(performance.now() - t);',
    );
    record('funds: get_platform_fund_flows of 5,000 alone, through the bridge (ms)', fetchMs.value);
    await session.click('//button[@data-tab="funds"]');
    await waitFor(() => session.execute(`return !!document.querySelector('${FUNDS} tbody[data-row-count="${FLOWS}"] tr[data-flow-id]');`), 'the funds table');
    const rendered = await session.execute(`return document.querySelectorAll('${FUNDS} tr[data-flow-id]').length;`);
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
    // A reload already running (the tab's own, or one a price update started) must end
    // before the refresh button is clicked: meanwhile it reads "刷新中".
    const refreshButton = () => waitFor(
      () => session.execute('return !!document.evaluate(\'//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]\', document, null, 9, null).singleNodeValue;'),
      'the holdings refresh button',
    );
    await session.click('//button[@data-tab="holdings"]');
    await refreshButton();
    const firstRows = await paintedAfter(
      `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]', document, null, 9, null).singleNodeValue.click();`,
      `document.querySelector('${HOLDINGS} tbody[data-row-count="${POSITIONS}"] tr[data-row]')`,
      'the 500 holdings',
    );
    record('holdings: refresh to painted rows, unpriced (ms)', firstRows);
    const unpriced = await pageText(HOLDINGS);
    const priceCellsUnpriced = await session.execute(
      `return [...document.querySelectorAll('${HOLDINGS} tr[data-row] td:nth-child(3)')].some((td) => td.innerText.startsWith('--'));`,
    );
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
    if (priceCellsUnpriced) assert.match(unpriced, /只持仓暂无报价，按成本计/);

    await refreshButton();
    const reload = await paintedAfter(
      `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="刷新行情"]', document, null, 9, null).singleNodeValue.click();`,
      `!document.evaluate('//section[@data-page="holdings"]//button[contains(., "刷新")]', document, null, 9, null).singleNodeValue.disabled`,
      'the reloaded holdings',
    );
    record('holdings: refresh to painted rows, priced (ms)', reload);

    const views = [];
    for (const view of ['按证券汇总', '平台明细']) {
      const button = `document.evaluate('//section[@data-page="holdings"]//button[normalize-space()="${view}"]', document, null, 9, null).singleNodeValue`;
      // Clicked from a script (timed from there): the driver finds the toolbar's button not
      // interactable while the refreshed rows are still being laid out.
      views.push(await inputToFrame(
        () => session.execute(`window.__armed?.(performance.now()); window.__armed = null; ${button}.click();`),
        `${button}.getAttribute('aria-pressed') === 'true'`,
        `the holdings view ${view}`,
      ));
    }
    record('holdings: view switch and back, clicked from a script (ms)', views);
    await shot('scale-holdings-1280x800.png');

    // The row menu of the last row in view opens inside the window.
    const key = await session.execute(`const rows = document.querySelectorAll('${HOLDINGS} tr[data-row]'); return rows[Math.min(rows.length - 1, 8)].dataset.row;`);
    await session.press(`//tr[@data-row="${key}"]//button[@aria-label="更多操作"]`);
    const box = await session.execute('const r = document.querySelector(\'[role="menu"]\').getBoundingClientRect(); return [r.top, r.bottom, innerHeight];');
    assert.ok(box[0] >= 0 && box[1] <= box[2], `the menu lies inside the window: ${box}`);
    await shot('scale-holdings-menu.png');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
  });

  test('the transactions search picked by Enter, and a sign-in to the priced holdings', { timeout: 900_000 }, async () => {
    const ROUNDS = 5;
    const trades = POSITIONS * TRADES_PER_POSITION;
    const [held] = await invoke('get_holdings');
    const searchField = '//section[@data-page="transactions"]//input[@aria-label="标的证券"]';
    const matchCount = `document.querySelector('${TRANSACTIONS} [data-match-count]')?.textContent ?? ''`;

    // A code typed into the search, its entry shown, then Enter: the list keeps that
    // security's trades. The clear button puts the whole ledger back between rounds.
    await session.pointerClick('//button[@data-tab="transactions"]');
    await waitFor(() => session.execute(`return (${matchCount}).includes('匹配到 ${trades} / ${trades} 条');`), 'the whole ledger', 120_000);
    const searchEnter = { enter: [], noOp: [] };
    const pickByEnter = async () => {
      await session.click(searchField);
      await session.keys(held.code);
      await waitFor(
        () => session.execute(`return !!document.evaluate('//section[@data-page="transactions"]//*[@role="listbox"]//button[@role="option"][1][contains(., "${held.code}")]', document, null, 9, null).singleNodeValue;`),
        'the entry of the typed code',
      );
      return keyToFrame('\uE007', `(${matchCount}).includes('匹配到 ${TRADES_PER_POSITION} / ${trades} 条')`, 'the trades of the picked security');
    };
    const wholeLedgerAgain = async () => {
      await session.click('//section[@data-page="transactions"]//button[@aria-label="清空标的筛选"]');
      await waitFor(() => session.execute(`return (${matchCount}).includes('匹配到 ${trades} / ${trades} 条');`), 'the whole ledger again');
    };
    for (let round = 0; round < ROUNDS; round += 1) {
      searchEnter.noOp.push(await clickToFrame(NO_OP_TARGETS[round % 2], 'true', 'a no-op click'));
      searchEnter.enter.push(await pickByEnter());
      if (round === 0) await shot('scale-transactions-search-1280x800.png');
      await wholeLedgerAgain();
    }
    // The picked security's rows in the smallest window, then the window put back.
    await session.call('POST', '/window/rect', { width: 1024, height: 640 });
    await pickByEnter();
    await shot('scale-transactions-search-1024x640.png');
    await wholeLedgerAgain();
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    record(`transactions: Enter on the security search, ${trades} to ${TRADES_PER_POSITION} rows (ms), a no-op click beside`, searchEnter);

    // The holdings priced and kept: the sign-in after a fresh start paints them priced.
    await session.pointerClick('//button[@data-tab="holdings"]');
    const pricedRows = `(() => {
      const rows = document.querySelectorAll('${HOLDINGS} tbody[data-row-count="${POSITIONS}"] tr[data-row]');
      return rows.length > 0 && [...rows].every((tr) => !tr.children[2].innerText.startsWith('--'));
    })()`;
    await waitFor(() => session.execute(`return ${pricedRows};`), 'the holdings priced', 120_000);

    // Each round starts the application afresh, as a user starts it, and signs in by the
    // form's button: timed from the click to the second frame with every row in view priced.
    const signIn = { toPricedHoldings: [], noOp: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      await session.close();
      session = await Session.open(driver, binary);
      await session.navigate(PAGE);
      await waitFor(() => session.execute('return !!document.querySelector(\'form[data-preferences="loaded"]\');'), 'the sign-in screen');
      await session.type('//input[@id="auth-email"]', SIGN_IN.email);
      await session.type('//input[@id="auth-password"]', SIGN_IN.password);
      signIn.noOp.push(await clickToFrame('//h1[following-sibling::form[@data-preferences]]', 'true', 'a no-op click on the sign-in screen'));
      signIn.toPricedHoldings.push(await clickToFrame('//form//button[@type="submit"]', `!document.querySelector('${HOLDINGS}')?.hidden && ${pricedRows}`, 'the priced holdings after the sign-in'));
      if (round === 0) await shot('scale-signed-in-holdings-1280x800.png');
    }
    record(`sign-in to ${POSITIONS} priced holdings painted, a fresh start each (ms), a no-op click beside`, signIn);
    await waitFor(async () => !(await session.bodyText()).includes('系统基础数据初始化中'), 'no settlement running');
    await invoke('stop_price_polling');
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

  test('the process tree\'s memory after a cycle of every tab and sub-tab', { timeout: 900_000 + CYCLE_MINUTES * 60_000 }, async () => {
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    const pid = applicationPid(driver.process, binary);
    assert.ok(pid, 'the application process');
    const frames = () => session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    const tabShown = (tab) => `!document.querySelector('section[data-page="${tab}"]')?.hidden`;
    // One cycle of every tab and sub-tab as steps: a press waits for what it shows and a
    // frame; a scroll goes over the rows to their middle, their end and back, a frame each.
    const press = (xpath, ready, what) => ({ press: xpath, ready, what });
    const scroll = (rows) => ({ scroll: rows });
    const steps = [
      press('//button[@data-tab="holdings"]', `${tabShown('holdings')} && document.querySelector('${HOLDINGS} tr[data-row]')`, 'the holdings'),
      ...['按证券汇总', '平台明细'].map((view) => press(`//section[@data-page="holdings"]//button[normalize-space()="${view}"]`, 'true', view)),
      scroll(`${HOLDINGS} tbody`),
      press('//button[@data-tab="cleared"]', tabShown('cleared'), 'the clearance tab'),
      ...['ticker', 'batch'].flatMap((view) => [
        press(`//section[@data-page="cleared"]//button[@data-view="${view}"]`, `document.querySelector('${CLEARED} [data-clearance-table="${view}"] tbody tr')`, `the clearance view ${view}`),
        scroll(`${CLEARED} [data-clearance-table="${view}"] tbody`),
      ]),
      press('//button[@data-tab="transactions"]', `${tabShown('transactions')} && document.querySelector('${TRANSACTIONS} tr[data-transaction-id]')`, 'the transactions'),
      scroll(`${TRANSACTIONS} tbody`),
      press('//button[@data-tab="funds"]', `${tabShown('funds')} && document.querySelector('${FUNDS} tr[data-flow-id]')`, 'the funds'),
      scroll(`${FUNDS} tbody[data-row-count]`),
      press('//button[@data-tab="analysis"]', tabShown('analysis'), 'the analysis tab'),
      ...['tStatistics', 'attribution', 'journal', 'assets'].map((sub) => press(`//section[@data-page="analysis"]//button[@data-subtab="${sub}"]`,
        `document.querySelector('${ANALYSIS} button[data-subtab="${sub}"]').getAttribute('aria-selected') === 'true' && !document.querySelector('${ANALYSIS} [data-analysis-page][data-loading]')`, `the sub-tab ${sub}`)),
      press('//button[normalize-space()="系统设置"]', 'document.querySelector(\'[role="dialog"] [data-settings-tab]\')', 'the settings dialog'),
      { closeDialog: true },
    ];
    async function cycle() {
      for (const step of steps) {
        if (step.press) {
          await session.pointerClick(step.press);
          await waitFor(() => session.execute(`return !!(${step.ready});`), step.what, 120_000);
          await frames();
        } else if (step.scroll) {
          for (const at of ['s.scrollHeight / 2', 's.scrollHeight', '0']) {
            await session.execute(`const s = ${scrollerOf(step.scroll)}; s.scrollTop = ${at};`);
            await frames();
          }
        } else {
          await dialogClosed();
        }
      }
    }
    /**
     * The same steps run by the page itself for `minutes` (VORLANE_SCALE_CYCLE_BY=page): its
     * clicks are the elements' own and the driver only reads a count now and then, so a run
     * of each kind tells what the automation keeps from what the page keeps.
     */
    const pageSteps = `[${steps.map((step) => (step.press
      ? `{ press: ${JSON.stringify(step.press)}, ready: () => !!(${step.ready}), what: ${JSON.stringify(step.what)} }`
      : step.scroll ? `{ scroll: () => ${scrollerOf(step.scroll)} }` : '{ closeDialog: true }')).join(',\n')}]`;
    async function cycleInPage(minutes, report) {
      await session.execute(
        `const steps = ${pageSteps};
         const run = window.__selfCycle = { cycles: 0, error: null, done: false };
         const frame = () => new Promise((r) => requestAnimationFrame(r));
         const until = async (ready, what) => {
           const began = performance.now();
           while (!ready()) {
             if (performance.now() - began > 120000) throw new Error('waited in vain for ' + what);
             await frame();
           }
         };
         const at = (xpath) => document.evaluate(xpath, document, null, 9, null).singleNodeValue;
         const end = performance.now() + ${minutes * 60_000};
         (async () => {
           do {
             for (const step of steps) {
               if (step.press) {
                 await until(() => at(step.press), step.what);
                 at(step.press).click();
                 await until(step.ready, step.what);
                 await frame(); await frame();
               } else if (step.scroll) {
                 for (const to of [0.5, 1, 0]) {
                   const s = step.scroll();
                   s.scrollTop = s.scrollHeight * to;
                   await frame(); await frame();
                 }
               } else if (document.querySelector('[role="dialog"]')) {
                 document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
                 await until(() => !document.querySelector('[role="dialog"]'), 'the dialog to close');
               }
             }
             run.cycles += 1;
           } while (performance.now() < end);
         })().catch((e) => { run.error = String(e?.message ?? e); }).finally(() => { run.done = true; });`,
      );
      // Read every few seconds, not at the driver's usual pace: the reads are what is left
      // of the automation in this run.
      const deadline = Date.now() + minutes * 60_000 + 600_000;
      let reported = Date.now();
      for (;;) {
        const run = await session.execute('return window.__selfCycle;');
        if (run.error) throw new Error(run.error);
        if (run.done) return run.cycles;
        if (Date.now() > deadline) throw new Error(`the page's own cycle did not end: ${JSON.stringify(run)}`);
        sample();
        if (Date.now() - reported > 5 * 60_000) {
          reported = Date.now();
          await report(run.cycles);
        }
        await delay(5_000);
      }
    }

    // What the page holds beside the processes' memory: a count that grows with the
    // cycles points at the page keeping what it draws, a flat one at memory not given back.
    const pageHolds = () => session.execute(
      'return { nodes: document.getElementsByTagName("*").length, charts: document.querySelectorAll("[_echarts_instance_]").length };',
    );
    const webPid = () => processTree(pid).find((p) => {
      try {
        // The kernel keeps 15 characters of a command's name.
        return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
    const began = Date.now();
    // The web process gives memory back in steps, so one reading lands anywhere between a
    // low and a high: each line also gives the lowest and highest total of the readings
    // taken after every cycle (every few seconds when the page cycles) since the last line.
    let span = { low: Infinity, high: 0, readings: 0 };
    // Every reading also goes to the artefacts, one line each with its minute, so the low,
    // median and high of any stretch of the run can be worked out afterwards.
    const readings = join(artifacts, 'scale-memory-readings.jsonl');
    writeFileSync(readings, '');
    const sample = () => {
      const tree = treePss(pid);
      const { totalMb } = tree;
      appendFileSync(readings, `${JSON.stringify({ minute: Math.round((Date.now() - began) / 600) / 100, ...tree })}\n`);
      span = { low: Math.min(span.low, totalMb), high: Math.max(span.high, totalMb), readings: span.readings + 1 };
    };
    const report = async (cycles) => {
      console.log(`after ${cycles} cycles, ${Math.round((Date.now() - began) / 60_000)} min: ${JSON.stringify(treePss(pid))}, `
        + `total since the last line ${JSON.stringify(span)}, web process by mapping ${JSON.stringify(pssByMapping(webPid()))}, window process by mapping ${JSON.stringify(pssByMapping(pid))}, page ${JSON.stringify(await pageHolds())}`);
      span = { low: Infinity, high: 0, readings: 0 };
    };
    // Without a GPU render node this user may open, the app paints on the processor: the
    // window itself draws with no GL, and maps neither the software GL driver nor its
    // compiler. (With one, the window composites on the card and maps its driver.)
    const gpuRenderNode = (() => {
      try {
        return readdirSync('/dev/dri').some((name) => {
          if (!name.startsWith('renderD')) return false;
          try {
            accessSync(join('/dev/dri', name), fsConstants.R_OK | fsConstants.W_OK);
            return true;
          } catch {
            return false;
          }
        });
      } catch {
        return false;
      }
    })();
    if (!gpuRenderNode) {
      assert.doesNotMatch(readFileSync(`/proc/${pid}/maps`, 'utf8'), /swrast_dri|libgallium|libLLVM/, 'the window maps the software GL driver');
    }
    record('memory before the cycle (PSS, MB)', treePss(pid));
    record('the web process before the cycle, by mapping (PSS, MB)', pssByMapping(webPid()));
    let cycles = 0;
    if (process.env.VORLANE_SCALE_CYCLE_BY === 'page') {
      cycles = await cycleInPage(CYCLE_MINUTES, report);
    } else {
      let reported = began;
      do {
        await cycle();
        cycles += 1;
        sample();
        if (Date.now() - reported > 5 * 60_000) {
          reported = Date.now();
          await report(cycles);
        }
      } while (Date.now() - began < CYCLE_MINUTES * 60_000);
    }
    record('cycle of every tab and sub-tab (cycles, minutes)', { cycles, minutes: Math.round((Date.now() - began) / 6_000) / 10, by: process.env.VORLANE_SCALE_CYCLE_BY === 'page' ? 'the page' : 'the driver' });
    record('memory after the cycle (PSS, MB)', treePss(pid));
    record('the web process after the cycle, by mapping (PSS, MB)', pssByMapping(webPid()));
    record('the page after the cycle (document nodes, charts)', await pageHolds());
    await shot('scale-after-cycle.png');
  });
});
