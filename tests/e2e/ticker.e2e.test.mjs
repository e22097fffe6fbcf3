// The mini ticker in its own window of the real application on the real back end, for
// fresh local accounts: holdings booked through the bridge, prices from a loopback
// quote-list server fetched by the back end's price refresh, one code's update, the
// amount mask, the arrow keys, Escape and Alt+M, a security bought while the ticker was
// hidden, and another account's holdings after signing out and in. Screenshots of each
// step go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { applicationPid, findDialogWindow, userEnvironment } from './environment.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';
const HOME_HEADER = '当前模块: 持仓信息';
const LOGIN_SUBTITLE = '登录后访问属于当前账号的本地数据。';

// WebDriver key codes.
const KEY = { left: '\uE012', right: '\uE014', escape: '\uE00C', alt: '\uE00A' };

const button = (text) => `//button[normalize-space()="${text}"]`;
const field = (id) => `//input[@id="${id}"]`;
const tickerButton = (label) => `//button[@aria-label="${label}"]`;

// Two rising and falling securities of the first account, one it buys while the ticker
// is hidden, and one of the second account.
const PRICES = {
  sh600000: { name: '浦发银行', prevClose: '10.00', price: '10.50' },
  sz000001: { name: '平安银行', prevClose: '12.00', price: '11.40' },
  sh600036: { name: '招商银行', prevClose: '30.00', price: '30.00' },
  sz000002: { name: '万科A', prevClose: '8.00', price: '8.40' },
};

describe('the mini ticker window', () => {
  let quotes;
  let user;
  let driver;
  let session;
  let mainHandle;
  let miniHandle;
  let securities;
  const accounts = {
    ann: { email: 'ann@example.com', name: '安妮', password: 'ticker-pass-1' },
    bob: { email: 'bob@example.com', name: '鲍勃', password: 'ticker-pass-2' },
  };

  async function shot(name) {
    await session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    writeFileSync(join(artifacts, name), Buffer.from(await session.screenshot(), 'base64'));
  }

  /** A photograph of the whole X screen: both windows as the person sees them. */
  function screenShot(name) {
    const grab = spawnSync('import', ['-window', 'root', join(artifacts, name)], { env: process.env });
    assert.equal(grab.status, 0, String(grab.stderr));
  }

  async function inMain(fn) {
    await session.switchTo(mainHandle);
    return fn();
  }

  async function inMini(fn) {
    await session.switchTo(miniHandle);
    return fn();
  }

  async function invoke(cmd, args = {}) {
    const r = await inMain(() =>
      session.evaluate('return window.__VORLANE_SHELL__.invoke(args[0], args[1]);', [cmd, args]),
    );
    assert.ok(!('rejected' in r), `${cmd} rejected: ${JSON.stringify(r.rejected)}`);
    return r.value;
  }

  const mainText = () => inMain(() => session.bodyText());
  const tickerText = () => inMini(() => session.execute('return document.querySelector("#root")?.innerText ?? "";'));

  async function waitForText(read, text, what = `the text "${text}"`) {
    try {
      return await waitFor(async () => (await read()).includes(text), what);
    } catch (error) {
      await shot(`ticker-failed-${Date.now()}.png`).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await read().catch(() => '?')).slice(0, 300)}`);
    }
  }

  /** Presses keys in the current window, modifiers held until the end. */
  async function press(...keys) {
    const down = keys.map((value) => ({ type: 'keyDown', value }));
    const up = keys.toReversed().map((value) => ({ type: 'keyUp', value }));
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
    await session.call('DELETE', '/actions');
  }

  /** The ticker's X window is mapped (WebDriver cannot tell a hidden window). */
  function tickerMapped() {
    const search = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '迷你盯盘'], { encoding: 'utf8' });
    return search.stdout
      .split(/\s+/)
      .filter(Boolean)
      .some((id) => /Geometry: 380x68\b/.test(spawnSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).stdout));
  }

  async function register(account) {
    await inMain(() => session.registerLocalAccount(account));
    await waitForText(mainText, HOME_HEADER);
  }

  async function signIn({ email, password }) {
    await inMain(async () => {
      await waitFor(() => session.execute('return !!document.querySelector(\'form[data-preferences="loaded"]\');'), 'the sign-in form');
      await session.type(field('auth-email'), email);
      await session.type(field('auth-password'), password);
      await session.click('//form//button[@type="submit"]');
    });
    await waitForText(mainText, HOME_HEADER);
  }

  async function signOut() {
    await inMain(async () => {
      await session.click(button('系统设置'));
      await session.press(button('退出登录'));
    });
    const dialog = await waitFor(() => findDialogWindow(applicationPid(driver.process, binary)), 'the sign-out question');
    const answered = spawnSync('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Return'], { encoding: 'utf8' });
    assert.equal(answered.status, 0, answered.stderr);
    await waitForText(mainText, LOGIN_SUBTITLE);
  }

  /** Buys 1,000 shares of each code at 10 on a new account of the current user. */
  async function buy(platformName, codes) {
    const platform = await invoke('create_platform', { input: { name: platformName, balance: 10_000_000 } });
    for (const code of codes) {
      await invoke('create_transaction', {
        input: { platformId: platform.id, securityId: securities[code].id, txnDate: '2026-12-01', txnType: 'BUY', price: 10, quantity: 1000 },
      });
    }
    // The back end's own refresh asks the quote server for every held code and
    // broadcasts what it got.
    assert.ok((await invoke('refresh_prices_once')) >= codes.length);
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    quotes = await startQuoteServer(PRICES);
    user = userEnvironment({ VORLANE_AUTOMATION: '1', ...serviceEnvironment(quotes.url, await closedAddress()) });
    driver = await startDriver(user.env);
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    mainHandle = await session.currentHandle();
    await register(accounts.ann);
    securities = Object.fromEntries(
      (await invoke('get_securities'))
        .filter((s) => ['600000', '000001', '600036', '000002'].includes(s.code))
        .map((s) => [s.code, s]),
    );
    assert.equal(Object.keys(securities).length, 4);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await quotes?.close();
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 5 });
  });

  const entryCount = () => inMini(() => session.execute('return Number(document.querySelector("#root [data-entries]")?.dataset.entries);'));
  const priceTone = () => inMini(() => session.execute('return document.querySelector("#root div.text-right.font-mono")?.className ?? "";'));

  /**
   * The ticker on the screen, unmasked, showing this holding: where the test before leaves it,
   * and where a test puts it when the one before failed half way.
   */
  async function showTickerOn(name) {
    if (!tickerMapped()) {
      await inMain(() => press(KEY.alt, 'm'));
      miniHandle = await waitFor(async () => (await session.windowHandles()).find((h) => h !== mainHandle), 'the ticker window');
      await waitFor(() => tickerMapped(), 'the ticker on the screen');
      await waitFor(async () => (await entryCount()) > 0, 'the ticker\'s holdings');
    }
    if ((await tickerText()).includes('****股')) {
      await inMini(() => session.click(tickerButton('显示持仓金额')));
      await waitForText(tickerText, '1000股');
    }
    for (let step = 0; step < 4 && !(await tickerText()).includes(name); step += 1) {
      const before = await tickerText();
      await inMini(() => press(KEY.right));
      await waitFor(async () => (await tickerText()) !== before, 'the next holding');
    }
    await waitForText(tickerText, name);
  }

  test('Alt+M opens the ticker on the holdings booked through the bridge, with their live figures', async () => {
    await buy('安妮的券商', ['600000', '000001']);
    assert.ok(quotes.requests.some((codes) => codes.includes('sh600000') && codes.includes('sz000001')));

    await inMain(() => press(KEY.alt, 'm'));
    miniHandle = await waitFor(async () => (await session.windowHandles()).find((h) => h !== mainHandle), 'the ticker window');
    await waitFor(() => tickerMapped(), 'the ticker on the screen');
    // The holdings come by account name and code: 000001 first.
    await waitForText(tickerText, '平安银行');
    const text = await tickerText();
    assert.match(text, /000001/);
    assert.match(text, /1000股/);
    assert.match(text, /-¥600\.00/); // (11.40 - 12.00) x 1000
    assert.match(text, /11\.40/);
    assert.match(text, /-5\.00%/);
    assert.match(await priceTone(), /text-emerald-400/);
    assert.deepEqual(await inMini(() => session.execute('return [window.innerWidth, window.innerHeight];')), [380, 68]);
    await inMini(() => shot('ticker-entry.png'));
    screenShot('ticker-screen.png');
  });

  test('the arrow keys step through the holdings and wrap around', async () => {
    await showTickerOn('平安银行');
    await inMini(() => press(KEY.right));
    await waitForText(tickerText, '浦发银行');
    const rising = await tickerText();
    assert.match(rising, /\+¥500\.00/); // (10.50 - 10.00) x 1000
    assert.match(rising, /10\.50/);
    assert.match(rising, /\+5\.00%/);
    assert.match(await priceTone(), /text-rose-400/);
    await inMini(() => shot('ticker-second-entry.png'));
    await inMini(() => press(KEY.right));
    await waitForText(tickerText, '平安银行');
    await inMini(() => press(KEY.left));
    await waitForText(tickerText, '浦发银行');
  });

  test('a new price for one code changes only that holding', async () => {
    await showTickerOn('浦发银行');
    quotes.set('sh600000', { price: '10.80' });
    assert.equal(await invoke('refresh_prices_once'), 2);
    await waitForText(tickerText, '10.80');
    const updated = await tickerText();
    assert.match(updated, /浦发银行/);
    assert.match(updated, /\+¥800\.00/);
    assert.match(updated, /\+8\.00%/);
    await inMini(() => shot('ticker-price-update.png'));
    // The other holding, quoted again at its old price, stays as it was.
    await inMini(() => press(KEY.right));
    await waitForText(tickerText, '平安银行');
    const other = await tickerText();
    assert.match(other, /11\.40/);
    assert.match(other, /-5\.00%/);
    assert.match(other, /-¥600\.00/);
  });

  test('the mask hides quantity and profit but not price and change', async () => {
    await showTickerOn('平安银行');
    await inMini(() => session.click(tickerButton('金额脱敏')));
    await waitForText(tickerText, '****股');
    const masked = await tickerText();
    assert.doesNotMatch(masked, /1000股|600\.00/);
    assert.match(masked, /11\.40/);
    assert.match(masked, /-5\.00%/);
    await inMini(() => shot('ticker-masked.png'));
    await inMini(() => session.click(tickerButton('显示持仓金额')));
    await waitForText(tickerText, '1000股');
  });

  test('Escape hides the ticker; shown again by Alt+M it keeps its entry and has the security bought meanwhile', async () => {
    await showTickerOn('平安银行');
    await inMini(() => press(KEY.right));
    await waitForText(tickerText, '浦发银行');
    await inMini(() => press(KEY.escape));
    await waitFor(() => !tickerMapped(), 'the ticker to hide');
    assert.ok((await session.windowHandles()).includes(miniHandle), 'hidden, not closed');
    screenShot('ticker-hidden-screen.png');

    await buy('安妮的第二券商', ['600036']);
    await inMain(() => press(KEY.alt, 'm'));
    await waitFor(() => tickerMapped(), 'the ticker to show again');
    await waitFor(async () => (await entryCount()) === 3, 'the holdings read again');
    // The same security as before it was hidden, and the new one a step away.
    assert.match(await tickerText(), /浦发银行/);
    await inMini(() => press(KEY.right));
    await waitForText(tickerText, '招商银行');
    assert.match(await tickerText(), /30\.00[\s\S]*0\.00%/);
    assert.match(await priceTone(), /text-slate-300/);
    await inMini(() => shot('ticker-bought-while-hidden.png'));
    await inMini(() => press(KEY.right));
    await waitForText(tickerText, '平安银行');
  });

  test('signing out and in as another account shows that account\'s holdings', async () => {
    // The ticker shows the account's holdings: it goes with the account.
    await signOut();
    await waitFor(() => !tickerMapped(), 'the ticker to hide at the sign-out');
    screenShot('ticker-signed-out.png');

    await register(accounts.bob);
    await buy('鲍勃的券商', ['000002']);
    // Shown again, it reads the holdings of the account signed in now.
    await inMain(() => press(KEY.alt, 'm'));
    await waitForText(tickerText, '万科A');
    assert.doesNotMatch(await tickerText(), /浦发银行|平安银行|招商银行/);
    await inMini(() => shot('ticker-second-account.png'));

    await signOut();
    await waitFor(() => !tickerMapped(), 'the ticker to hide at the sign-out');
    await signIn(accounts.ann);
    await inMain(() => press(KEY.alt, 'm'));
    await waitFor(async () => (await entryCount()) === 3, 'the first account\'s holdings');
    await waitForText(tickerText, '平安银行');
    assert.doesNotMatch(await tickerText(), /万科A/);
    for (const name of ['浦发银行', '招商银行', '平安银行']) {
      await inMini(() => press(KEY.right));
      await waitForText(tickerText, name);
    }
    await inMini(() => shot('ticker-first-account-again.png'));
    screenShot('ticker-screen-end.png');
  });
});
