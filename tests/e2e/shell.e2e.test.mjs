// The real application under Xvfb, driven through WebKitWebDriver: the page calls
// back-end commands and shell operations, receives a broadcast event in both windows,
// toggles the mini window, is photographed, and a second start hands itself to the
// running instance.
//
//   VORLANE_BINARY=<build>/vorlane VORLANE_E2E_ARTIFACTS=<folder> \
//     node --test tests/e2e/   (each file starts its own X server)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { applicationPid, findDialogWindow, userEnvironment } from './environment.mjs';
import { Session, executeWhileNavigating, startDriver, waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';

/** Waits until the page in the current window has its bridge and has rendered. */
async function pageReady(session, label) {
  return waitFor(
    async () =>
      (await executeWhileNavigating(
        session,
        'return document.readyState === "complete" && !!window.__VORLANE_SHELL__ && ' +
          'document.querySelector("#root")?.childElementCount > 0 && window.__VORLANE_SHELL__.label',
      )) === label,
    `the ${label} page`,
  );
}

async function handleOf(session, label) {
  for (const handle of await session.windowHandles()) {
    await session.switchTo(handle);
    const found = await session.execute('return window.__VORLANE_SHELL__ ? window.__VORLANE_SHELL__.label : null');
    if (found === label) return handle;
  }
  return undefined;
}

function pressKey(windowId, key) {
  const r = spawnSync('xdotool', ['windowfocus', '--sync', windowId, 'key', key], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

describe('the Vorlane window', () => {
  let user;
  let driver;
  let session;
  let mainHandle;

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    user = userEnvironment();
    driver = await startDriver({ ...user.env, VORLANE_AUTOMATION: '1' });
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await pageReady(session, 'main');
    mainHandle = await session.currentHandle();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 5 });
  });

  test('a back-end command answers the page, and its rejections come through unchanged', async () => {
    await session.switchTo(mainHandle);
    const dir = await session.evaluate('return window.__VORLANE_SHELL__.invoke("get_install_directory", {});');
    assert.deepEqual(dir, { value: dirname(binary) });

    const unknown = await session.evaluate('return window.__VORLANE_SHELL__.invoke("no_such_command", {});');
    assert.deepEqual(unknown, { rejected: 'Command no_such_command not found' });

    const refusedLink = await session.evaluate(
      'return window.__VORLANE_SHELL__.invoke("open_external_url", { url: "javascript:alert(1)" });',
    );
    assert.equal(refusedLink.rejected.code, 'INVALID_ARGUMENT');
    assert.equal(refusedLink.rejected.detail, '参数错误: 打开浏览器失败: javascript:alert(1)');

    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.app.getVersion();'), { value: '0.7.1' });
  });

  test('the window sets itself up without a GLib critical: a setting GTK or WebKit refuses is dropped with no other sign', async () => {
    // The window's process writes to the driver's stderr; by now the page has loaded, so
    // the web context, its memory settings and the window are all made.
    const criticals = driver.stderr().split('\n').filter((line) => /\(vorlane:\d+\): .*CRITICAL/.test(line));
    assert.deepEqual(criticals, []);
  });

  test('a message without the invoke key is refused', async () => {
    await session.switchTo(mainHandle);
    const forged = await session.evaluate(
      `const text = await window.webkit.messageHandlers.vorlane.postMessage(
         JSON.stringify({ key: "0".repeat(32), op: "invoke", args: { cmd: "exit_application", args: {} } }));
       return JSON.parse(text);`,
    );
    assert.deepEqual(forged, { value: { ok: false, error: 'shell message without a valid invoke key' } });
  });

  test('a page hook on Object.prototype.toJSON never reads the invoke key, and the main frame keeps the app page', async () => {
    await session.switchTo(mainHandle);
    const forged = await session.evaluate(
      `const keys = [];
       Object.prototype.toJSON = function () {
         if (typeof this.key === 'string') keys.push(this.key);
         return this;
       };
       try {
         await window.__VORLANE_SHELL__.invoke('get_install_directory', {});
         await window.__VORLANE_SHELL__.app.getVersion();
       } finally {
         delete Object.prototype.toJSON;
       }
       // Whatever the hook saw, posted from a blank frame as the attack would.
       const frame = document.createElement('iframe');
       frame.src = 'about:blank';
       document.body.appendChild(frame);
       const answers = [];
       try {
         for (const key of keys) {
           const text = await frame.contentWindow.webkit.messageHandlers.vorlane.postMessage(
             JSON.stringify({ key, op: 'invoke', args: { cmd: 'exit_application', args: {} } }));
           answers.push(JSON.parse(text));
         }
       } finally {
         frame.remove();
       }
       return { keys, answers };`,
    );
    assert.deepEqual(forged, { value: { keys: [], answers: [] } });

    // A main frame sent to about:blank gets the app's page and its bridge back.
    await session.execute('window.__beforeBlank = true; setTimeout(() => { window.location.href = "about:blank"; }, 0); return true;');
    await waitFor(
      async () =>
        (await executeWhileNavigating(session, 'return window.__beforeBlank === undefined && window.location.href;')) === PAGE,
      'the app page after about:blank',
    );
    await pageReady(session, 'main');
    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.app.getVersion();'), { value: '0.7.1' });
  });

  test('a main frame sent to another path of the app scheme stays on the app page with its bridge', async () => {
    await session.switchTo(mainHandle);
    await session.execute('window.__stayed = true; return true;');
    // The window refuses the navigation, so no load follows: the driver's wait for one
    // ends at this limit instead of its own five minutes.
    await session.call('POST', '/timeouts', { pageLoad: 5000 });
    try {
      for (const target of ['vorlane://app/missing.html', 'vorlane://app/index.html/../x', 'vorlane://app/assets/']) {
        await session.navigate(target).catch(() => undefined);
        await waitFor(
          async () => (await executeWhileNavigating(session, 'return document.readyState === "complete" && window.location.href;')) === PAGE,
          `the app page after ${target}`,
        );
        // The page is the one it was, not a reload of it.
        assert.equal(await session.execute('return window.__stayed === true;'), true, target);
      }
    } finally {
      await session.call('POST', '/timeouts', { pageLoad: 300000 });
    }
    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.app.getVersion();'), { value: '0.7.1' });
  });

  test('alert returns at once and confirm resolves to the answer of a native dialog', async () => {
    await session.switchTo(mainHandle);
    assert.equal(await session.execute('return window.alert("已保存") === undefined;'), true);
    const alertDialog = await waitFor(() => findDialogWindow(applicationPid(driver.process, binary)), 'the message dialog');
    pressKey(alertDialog, 'Return');
    await waitFor(() => findDialogWindow(applicationPid(driver.process, binary)) === undefined, 'the message dialog to close');

    for (const [key, answer] of [
      ['Return', true],
      ['Escape', false],
    ]) {
      assert.equal(
        await session.execute(
          'const p = window.confirm("确定删除吗？"); window.__answer = undefined; ' +
            'p.then((v) => { window.__answer = v; }); return p instanceof Promise;',
        ),
        true,
      );
      pressKey(await waitFor(() => findDialogWindow(applicationPid(driver.process, binary)), 'the confirm dialog'), key);
      assert.equal(
        await waitFor(async () => {
          const v = await session.execute('return window.__answer;');
          return v === undefined || v === null ? undefined : { v };
        }, 'the answer').then((r) => r.v),
        answer,
      );
    }
  });

  test('the mini window toggles, and a broadcast event reaches both windows', async () => {
    await session.switchTo(mainHandle);
    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.invoke("toggle_mini_window", {});'), {
      value: true,
    });
    const miniHandle = await waitFor(() => handleOf(session, 'mini'), 'the mini window');
    await session.switchTo(miniHandle);
    await pageReady(session, 'mini');
    const size = await session.execute('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(size, [380, 68]);

    const subscribe =
      'window.__seen = []; window.__VORLANE_SHELL__.listen("price_update", (e) => window.__seen.push(e.payload)); return true;';
    await session.execute(subscribe);
    await session.switchTo(mainHandle);
    await session.execute(subscribe);

    const payload = { items: [{ securityId: 1, code: '600000', currentPrice: '10.01', prevClose: '9.98' }] };
    assert.deepEqual(
      await session.evaluate('return window.__VORLANE_SHELL__.emit("price_update", args[0]);', [payload]),
      { value: null },
    );
    for (const handle of [mainHandle, miniHandle]) {
      await session.switchTo(handle);
      const seen = await waitFor(async () => {
        const list = await session.execute('return window.__seen;');
        return list.length > 0 ? list : undefined;
      }, 'the broadcast event');
      assert.deepEqual(seen, [payload]);
    }

    // Hidden, not destroyed: the page stays and the next toggle shows it again.
    await session.switchTo(mainHandle);
    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.invoke("toggle_mini_window", {});'), {
      value: false,
    });
    assert.ok((await session.windowHandles()).includes(miniHandle));
    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.invoke("toggle_mini_window", {});'), {
      value: true,
    });
  });

  test('screenshots of the window and of the whole screen', async () => {
    await session.switchTo(mainHandle);
    const png = Buffer.from(await session.screenshot(), 'base64');
    assert.equal(png.subarray(1, 4).toString('ascii'), 'PNG');
    writeFileSync(join(artifacts, 'main-window.png'), png);
    // The test before leaves the mini window shown; it is shown here when that test failed first.
    let miniHandle = await handleOf(session, 'mini');
    if (!miniHandle) {
      await session.evaluate('return window.__VORLANE_SHELL__.invoke("toggle_mini_window", {});');
      miniHandle = await waitFor(() => handleOf(session, 'mini'), 'the mini window');
    }
    await session.switchTo(miniHandle);
    writeFileSync(join(artifacts, 'mini-window.png'), Buffer.from(await session.screenshot(), 'base64'));
    await session.switchTo(mainHandle);
    // The whole X screen shows both windows with their frames (WebDriver sees only the
    // web view).
    const grab = spawnSync('import', ['-window', 'root', join(artifacts, 'screen.png')], { env: process.env });
    assert.equal(grab.status, 0, String(grab.stderr));
  });
  test('a second start hands over to the running instance and ends', async () => {
    const second = spawn(binary, [], { env: user.env, stdio: 'ignore' });
    const code = await new Promise((resolveExit) => second.once('exit', resolveExit));
    assert.equal(code, 0);
    await session.switchTo(mainHandle);
    assert.deepEqual(await session.evaluate('return window.__VORLANE_SHELL__.invoke("show_main_window", {});'), {
      value: null,
    });
  });

});
