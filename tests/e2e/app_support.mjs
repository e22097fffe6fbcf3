// What the tab tests share: a fresh local account in the real window, its teardown, the
// headless runner on that account's data, an xlsx read back, and frame marks that time
// how long after a step the page shows something.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { applicationPid, removeUserFolder, userEnvironment } from './environment.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

export const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
export const runner = resolve(process.env.VORLANE_INVOKE_BINARY ?? join(dirname(binary), 'vorlane-invoke'));
export const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
export const PAGE = 'vorlane://app/index.html';

/**
 * Opens the app for a fresh local account, with a loopback quote list that knows no code and
 * every other outside service on a closed port; resolves to the pieces the tests need.
 */
export async function openApplication(email, { keepFirstVisit = false } = {}) {
  const quotes = await startQuoteServer({});
  const user = userEnvironment({ VORLANE_AUTOMATION: '1', VORLANE_NO_CATCH_UP: '1', ...serviceEnvironment(quotes.url, await closedAddress()) });
  const app = { user, quotes };
  try {
    app.driver = await startDriver(user.env);
    app.session = await Session.open(app.driver, binary);
    await app.session.navigate(PAGE);
    await app.session.registerLocalAccount({ email, name: '交易', password: 'txn-pass-1', keepFirstVisit });
    await waitFor(async () => (await app.session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await app.session.call('POST', '/window/rect', { width: 1280, height: 800 });
    return app;
  } catch (error) {
    // A start that fails half way ends what it started: a driver or a server left running
    // would keep the test file's process, and so the whole suite, from ever ending.
    await closeApplication(app).catch(() => {});
    throw error;
  }
}

export async function closeApplication(app) {
  await app?.session?.close();
  await app?.driver?.stop();
  await app?.quotes?.close();
  if (app?.user) await removeUserFolder(app.user.root);
}

/** The texts of an xlsx sheet's rows (shared or inline strings, or plain values). */
export function readXlsx(file) {
  const unzip = (entry) => spawnSync('unzip', ['-p', file, entry], { encoding: 'utf8' }).stdout;
  const decode = (s) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  const shared = [...unzip('xl/sharedStrings.xml').matchAll(/<si>([\s\S]*?)<\/si>/g)].map((m) =>
    [...m[1].matchAll(/<t[^>]*>([\s\S]*?)<\/t>/g)].map((t) => decode(t[1])).join(''));
  return [...unzip('xl/worksheets/sheet1.xml').matchAll(/<row[^>]*>([\s\S]*?)<\/row>/g)].map((row) =>
    [...row[1].matchAll(/<c([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)].map(([, attributes, body = '']) => {
      if (/t="s"/.test(attributes)) return shared[Number(/<v>([^<]*)<\/v>/.exec(body)[1])];
      const inline = /<t[^>]*>([\s\S]*?)<\/t>/.exec(body);
      if (inline) return decode(inline[1]);
      const value = /<v>([^<]*)<\/v>/.exec(body);
      return value ? decode(value[1]) : '';
    }));
}

/** Runs the headless runner on this user's data with the given requests; its replies by id. */
export function runInvoke(env, requests) {
  return new Promise((done, fail) => {
    const child = spawn(runner, [], { env: { ...env, VORLANE_NO_CATCH_UP: '1' }, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', fail);
    child.on('close', (code) => {
      const replies = Object.fromEntries(out.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => 'id' in r).map((r) => [r.id, r]));
      if (code !== 0) fail(new Error(`vorlane-invoke ended with ${code}`));
      else done(replies);
    });
    child.stdin.end(requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
  });
}

/**
 * A checked statement row of a trade with no charges of its own: recording charges it at its
 * account's rates, as create_transaction does. `security` is a get_securities entry.
 */
export function statementTrade(rowIndex, { platformName, security, txnDate, txnType, price, quantity }) {
  return {
    rowIndex, txnDate, platformName, securityCode: security.code, securityName: security.name, txnType,
    txnTypeLabel: txnType === 'BUY' ? '买入' : '卖出', price, quantity,
    feeCommission: '0', feeTax: '0', feeTransfer: '0', feeOther: '0', note: null, isValid: true, errorMsg: null, isDuplicate: false,
  };
}

/** The id of the account the window signed up, read from the shell's account file. */
export function signedUpUserId(user) {
  const accounts = JSON.parse(readFileSync(join(user.env.XDG_CONFIG_HOME, 'com.vorlane.desk', 'local_accounts.json'), 'utf8'));
  return JSON.stringify(accounts).match(/"(?:id|userId)":"([0-9a-f-]{36})"/)[1];
}

/**
 * Starts a frame loop in the page that records how long after now the element of `selector`
 * first exists, with `text` in its text when given (the page's policy allows no eval).
 */
export const frameMarks = (session) => ({
  mark: (name, selector, text = null) =>
    session.execute(
      `window.__marks = window.__marks || {};
       const [name, selector, text] = arguments;
       const started = performance.now();
       window.__marks[name] = null;
       const step = () => {
         const found = document.querySelector(selector);
         if (found && (text === null || found.textContent.includes(text))) { window.__marks[name] = performance.now() - started; return; }
         if (performance.now() - started < 120000) requestAnimationFrame(step);
       };
       requestAnimationFrame(step);`,
      [name, selector, text],
    ),
  done: (name) => waitFor(() => session.execute('return window.__marks?.[arguments[0]] ?? false;', [name]), `the mark ${name}`, 120_000),
});

/**
 * The native dialogs of an opened application, told apart from its own windows (the main
 * window, the hidden ticker) by their window ids, answered with keys on the X screen.
 */
export function nativeDialogs(app) {
  const pid = applicationPid(app.driver.process, binary);
  const search = (title, visible) =>
    spawnSync('xdotool', ['search', '--all', '--pid', String(pid), ...(visible ? ['--onlyvisible'] : []), '--name', `^${title}$`], { encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean);
  const own = new Set(search('Vorlane', false));
  /** A visible window of the application with this title (the save dialog carries its own). */
  const windowNamed = (title) => search(title, true)[0];
  /** A native message or question: a window of the app's title that is not one of its own windows. */
  const questionWindow = () => search('Vorlane', true).find((id) => !own.has(id));
  /** Answers the native dialog now on the screen with keys; returns once it has gone. */
  async function answerNativeDialog(keys, picture, find = questionWindow) {
    // Found only once mapped and viewable; the keys wait for its focus and then queue behind
    // the events it has yet to handle, so nothing is typed before it can take it.
    const window = await waitFor(find, 'the native dialog');
    if (picture) spawnSync('import', ['-window', 'root', join(artifacts, picture)]);
    const answered = spawnSync('xdotool', ['windowfocus', '--sync', window, ...keys], { encoding: 'utf8' });
    assert.equal(answered.status, 0, answered.stderr);
    await waitFor(() => find() === undefined, 'the native dialog to close');
  }
  return { pid, windowNamed, questionWindow, answerNativeDialog };
}

/** The settings of an account that charges nothing, so that a ledger's figures are exact. */
export const FEE_FREE = { balance: '1000000', commissionRateStock: '0', commissionRateFund: '0', taxRate: '0', transferFeeRateSh: '0', transferFeeRateSz: '0', minFee: '0' };

/**
 * The shown text of the first element of a selector, and a wait for a text in it that keeps
 * a screenshot (named with `prefix`) and says what was shown when it times out.
 */
export function textProbes(session, prefix) {
  const text = (selector) => session.execute('return document.querySelector(arguments[0])?.innerText ?? "";', [selector]);
  async function waitForText(selector, wanted) {
    try {
      return await waitFor(async () => (await text(selector)).includes(wanted), `the text "${wanted}"`);
    } catch (error) {
      await session.saveScreenshot(join(artifacts, `${prefix}-failed-${Date.now()}.png`)).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await text(selector).catch(() => '?')).slice(0, 600)}`);
    }
  }
  return { text, waitForText };
}
