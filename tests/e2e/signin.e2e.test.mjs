// The sign-in gate in the real window, on a fresh HOME: a new local account reaches
// the application, tabs switch, a restart signs the same account in again (with its
// e-mail in another letter case) onto the same data, a wrong password is refused, and
// a second account sees none of the first's data. Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { applicationPid, findDialogWindow, userEnvironment } from './environment.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';

const LOGIN_SUBTITLE = '登录后访问属于当前账号的本地数据。';
const HOME_HEADER = '当前模块: 持仓信息';
const button = (text) => `//button[normalize-space()="${text}"]`;
const field = (id) => `//input[@id="${id}"]`;

async function waitForText(session, text, limitMs) {
  try {
    return await waitFor(async () => (await session.bodyText()).includes(text), `the text "${text}"`, limitMs);
  } catch (error) {
    // What the window showed instead.
    await shot(session, `failed-waiting-${Date.now()}.png`).catch(() => {});
    throw new Error(`${error.message}; the page shows: ${(await session.bodyText().catch(() => '?')).slice(0, 300)}`);
  }
}

async function shot(session, name) {
  // Let the page paint what it has rendered before the picture is taken.
  await session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  writeFileSync(join(artifacts, name), Buffer.from(await session.screenshot(), 'base64'));
}

async function invoke(session, cmd, args = {}) {
  const r = await session.evaluate('return window.__VORLANE_SHELL__.invoke(args[0], args[1]);', [cmd, args]);
  assert.ok(!('rejected' in r), `${cmd} rejected: ${JSON.stringify(r.rejected)}`);
  return r.value;
}

const platformNames = async (session) => (await invoke(session, 'get_platforms')).map((p) => p.name);

describe('signing in to the Vorlane window', () => {
  let user;
  let driver;
  let session;

  // Opens the app (a new process) and waits for the sign-in screen; returns the time
  // from asking for the session to the screen being drawn.
  async function start() {
    if (session) await stop(); // left open by a failed test
    const began = Date.now();
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await waitForText(session, LOGIN_SUBTITLE);
    const shown = Date.now() - began;
    // Typing starts once the remembered accounts have been read.
    await waitFor(() => session.execute('return !!document.querySelector(\'form[data-preferences="loaded"]\');'), 'the remembered accounts');
    return shown;
  }

  async function stop() {
    // The close returns once the process has ended, so the next start can take the lock.
    await session.close();
    session = undefined;
  }

  async function register(email, name, password) {
    await session.click(button('注册账号'));
    await waitForText(session, '账号只保存在这台电脑上。');
    await session.type(field('auth-email'), email);
    await session.type(field('auth-name'), name);
    await session.type(field('auth-password'), password);
    await session.type(field('auth-confirm'), password);
    await session.click(button('创建账号'));
    await waitForText(session, HOME_HEADER);
    await session.closeFirstVisit();
  }

  async function signIn(email, password) {
    await session.type(field('auth-email'), email);
    await session.type(field('auth-password'), password);
    await session.click(`//form//button[@type="submit"]`);
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    user = userEnvironment({ VORLANE_AUTOMATION: '1' });
    driver = await startDriver(user.env);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 5 });
  });

  test('a new local account reaches the holdings tab, and the tabs switch', async () => {
    const launchToSignIn = await start();
    console.log(`launch to sign-in screen: ${launchToSignIn} ms`);
    writeFileSync(join(artifacts, 'launch-to-sign-in-ms.txt'), `${launchToSignIn}\n`);
    await shot(session, 'sign-in.png');
    assert.doesNotMatch(await session.bodyText(), /忘记密码/); // no reset by code for local accounts

    await register('Ann.Lee@Example.com', '安妮', 'correct-horse-1');
    await shot(session, 'holdings.png');
    assert.ok((await platformNames(session)).every((n) => n !== '安妮的券商'));
    await invoke(session, 'create_platform', { input: { name: '安妮的券商' } });

    for (const [tab, label] of [
      ['transactions', '交易记录'],
      ['analysis', '复盘分析'],
      ['holdings', '持仓信息'],
    ]) {
      await session.click(`//button[@data-tab="${tab}"]`);
      await waitForText(session, `当前模块: ${label}`);
    }
    // The holdings tab is the real page now: a new ledger shows its empty table.
    assert.match(await session.bodyText(), /暂无持仓数据/);

    await session.click(button('系统设置'));
    await waitForText(session, '数据与当前本地专属数据库隔离绑定');
    assert.match(await session.bodyText(), /Ann\.Lee@Example\.com/);
    await shot(session, 'account-block.png');

    const accounts = join(user.env.XDG_CONFIG_HOME, 'com.vorlane.desk', 'local_accounts.json');
    assert.equal(statSync(accounts).mode & 0o777, 0o600);
    const text = readFileSync(accounts, 'utf8');
    assert.match(text, /\$argon2id\$/);
    assert.doesNotMatch(text, /correct-horse-1/);
    await stop();

    // Closing the window keeps it visible for the next start.
    const state = JSON.parse(readFileSync(join(user.env.XDG_DATA_HOME, 'com.vorlane.desk', '.window-state.json'), 'utf8'));
    assert.equal(state.main.visible, true);
  });

  test('after a restart a wrong password is refused and the right one opens the same data', async () => {
    await start();
    await signIn('ann.lee@example.com', 'wrong-password');
    await waitForText(session, '邮箱或密码错误，或账号尚未完成验证。');
    await shot(session, 'wrong-password.png');

    await signIn('ANN.LEE@EXAMPLE.COM', 'correct-horse-1');
    await waitForText(session, HOME_HEADER);
    assert.ok((await platformNames(session)).includes('安妮的券商'));
    // The remembered account is written to the secret store just after the app opens.
    const snapshot = join(user.env.XDG_DATA_HOME, 'com.vorlane.deskauth-credentials.hold');
    await waitFor(() => existsSync(snapshot), 'the remembered account');
    await stop();
  });

  test('a second account sees none of the first one\'s data', async () => {
    await start();
    // The last sign-in was remembered (in the secret store), password included; the
    // page's local storage holds the e-mail only.
    assert.deepEqual(
      await session.execute('return [document.getElementById("auth-email").value, document.getElementById("auth-password").value];'),
      ['ANN.LEE@EXAMPLE.COM', 'correct-horse-1'],
    );
    const cache = await session.execute('return window.localStorage.getItem("ui.authPreferencesCache.v1");');
    assert.match(cache, /ANN\.LEE@EXAMPLE\.COM/);
    assert.doesNotMatch(cache, /correct-horse-1|argon2id/);
    await register('bob@example.com', 'Bob', 'another-pass-2');
    assert.ok(!(await platformNames(session)).includes('安妮的券商'));
    await shot(session, 'second-account.png');
    await stop();

    await start();
    await signIn('bob@example.com', 'another-pass-2');
    await waitForText(session, HOME_HEADER);
    assert.ok(!(await platformNames(session)).includes('安妮的券商'));

    // Signing out asks first, then goes back to the sign-in screen on the default data.
    await session.click(button('系统设置'));
    await session.press(button('退出登录'));
    const dialog = await waitFor(() => findDialogWindow(applicationPid(driver.process, binary)), 'the sign-out question');
    const answered = spawnSync('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Return'], { encoding: 'utf8' });
    assert.equal(answered.status, 0, answered.stderr);
    await waitForText(session, LOGIN_SUBTITLE);
    assert.ok(!(await platformNames(session)).includes('安妮的券商'));
  });
});
