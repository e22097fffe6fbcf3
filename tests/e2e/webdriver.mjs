// A small W3C WebDriver client for WebKitWebDriver, on Node's own fetch: just what the
// end-to-end tests of the real window need.
import './display.mjs';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { afterEach, beforeEach } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { isDeepStrictEqual } from 'node:util';
import { applicationPid, findDialogWindow } from './environment.mjs';

// The limit of a script and of a wait for a state. A wait ends as soon as the state is
// there, so the limit only bounds a state that never comes; it allows for two cores loaded
// by other work, where a page that paints in a second on a quiet machine takes many.
export const SCRIPT_TIMEOUT_MS = 90_000;

/** The sessions open now, which a failed test's clean-up puts back in order. */
const openSessions = new Set();

// A failed test must not take the next ones with it: its dialog left open would intercept
// their clicks, a window it made smaller would change what they measure. Before each test
// every open session notes its window's size; after a failure each one's window is
// pictured, its held keys and buttons released, a native dialog still on the screen
// answered, its open layers closed with Escape, the main window selected again and its
// size put back.
beforeEach(async () => {
  for (const session of openSessions) session.sizeBeforeTest = await session.windowSize().catch(() => null);
});

afterEach(async (t) => {
  if (t.passed) return;
  for (const session of openSessions) await session.restoreAfterFailure(t.name).catch(() => {});
});

/** Where a symbolic link points, or null once it is gone (a process that has ended). */
function readlinkOr(path) {
  try {
    return readlinkSync(path);
  } catch {
    return null;
  }
}

/** A loopback port nobody listens on right now. */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.value = value;
  }
}

/** Whether process `pid` holds the socket listening on loopback port `port` (from /proc). */
function listensOn(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      // local address, state 0A (listening), inode
      if (f.length > 9 && f[1].endsWith(`:${hex}`) && f[3] === '0A') inodes.add(f[9]);
    }
  }
  if (inodes.size === 0) return false;
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        return m !== null && inodes.has(m[1]);
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

/**
 * Starts WebKitWebDriver with `env` (which the application it launches inherits). The port
 * is free when chosen but another file's process can take it before the driver binds: the
 * driver then ends, and another file's driver may even answer on it, so the driver is ready
 * only once its own process holds the listening socket; a lost port is chosen again.
 */
export async function startDriver(env) {
  for (let start = 0; ; start += 1) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    driver.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const base = `http://127.0.0.1:${port}`;
    let ready = false;
    for (let attempt = 0; ; attempt += 1) {
      if (driver.exitCode !== null || driver.signalCode !== null) break;
      if (listensOn(driver.pid, port)) {
        try {
          const r = await fetch(`${base}/status`);
          if (r.ok) {
            ready = true;
            break;
          }
        } catch {
          // listening, not answering yet
        }
      }
      if (attempt > 300) {
        driver.kill('SIGTERM');
        throw new Error(`WebKitWebDriver does not answer on ${base}: ${stderr}`);
      }
      await sleep(50);
    }
    if (!ready) {
      if (/Unable to listen/i.test(stderr) && start < 5) continue;
      throw new Error(`WebKitWebDriver ended: ${stderr}`);
    }
    return {
      base,
      process: driver,
      stderr: () => stderr,
      async stop() {
        if (driver.exitCode === null && driver.signalCode === null) {
          driver.kill('SIGTERM');
          await new Promise((resolve) => driver.once('exit', resolve));
        }
      },
    };
  }
}

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new WebDriverError(response.status, json.value);
  return json.value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async open(driver, binary) {
    const value = await request(driver.base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    const session = new Session(driver.base, value.sessionId);
    session.driverProcess = driver.process;
    session.binary = binary;
    await session.call('POST', '/timeouts', { script: SCRIPT_TIMEOUT_MS });
    session.mainHandle = await session.currentHandle().catch(() => null);
    openSessions.add(session);
    return session;
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url) {
    return this.call('POST', '/url', { url });
  }

  /** Runs a script body in the current window; `arguments` are the args. */
  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  /**
   * Runs an async function body in the page and returns what it resolves to. A
   * rejection comes back as { rejected: <value> } so tests can look at it.
   */
  async evaluate(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (async (...args) => { ${body} })(...args))
        .then((value) => done({ value: value === undefined ? null : value }),
              (error) => done({ rejected: error instanceof Error ? 'Error: ' + error.message : error }));`;
    return this.call('POST', '/execute/async', { script, args });
  }

  /** The element found by an XPath expression (throws "no such element" when none). */
  async element(xpath) {
    const found = await this.call('POST', '/element', { using: 'xpath', value: xpath });
    return Object.values(found)[0];
  }

  /**
   * Clicks an element. A layer that is still closing (its removal not yet rendered on a busy
   * machine) may intercept the click for a moment: that is tried again for a while.
   */
  async click(xpath) {
    const deadline = Date.now() + 10_000;
    for (;;) {
      try {
        await this.call('POST', `/element/${await this.element(xpath)}/click`, {});
        return;
      } catch (error) {
        if (!/element click intercepted/.test(error.message) || Date.now() > deadline) throw error;
        await sleep(100);
      }
    }
  }

  /**
   * Empties a text field and types `text` into it, as a person would. The clear alone is not
   * enough for a field the page keeps in its own state: a render between the clear and the
   * keys (a reply coming in on a busy machine) writes the old value back, and the keys land
   * after it. Selecting all and deleting it with keys goes through the page's input handling.
   */
  async type(xpath, text) {
    const id = await this.element(xpath);
    await this.call('POST', `/element/${id}/clear`, {});
    await this.call('POST', `/element/${id}/value`, { text: '\uE009a\uE000\uE003' });
    await this.call('POST', `/element/${id}/value`, { text });
  }

  /**
   * Real input through WebDriver's input sources: `keys` types each character (or a key
   * such as "\uE003", Backspace) as a key press into the focused element; `pointerClick`
   * moves the mouse to the middle of the element and presses and releases its left button.
   */
  async keys(text) {
    const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async pointerClick(xpath) {
    const element = await this.element(xpath);
    // The pointer reaches only what is in view: an element below the fold is brought up first.
    await this.execute(
      'const r = arguments[0].getBoundingClientRect(); if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) arguments[0].scrollIntoView({ block: "center" });',
      [{ 'element-6066-11e4-a52e-4f735466cecf': element }],
    );
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': element };
    await this.call('POST', '/actions', {
      actions: [{
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }],
    });
  }

  /** The window's outer size, { width, height }. */
  async windowSize() {
    const { width, height } = await this.call('GET', '/window/rect');
    return { width, height };
  }

  /**
   * Gives the window this outer size and returns once the page has laid itself out at it and
   * painted a frame: the window manager's answer and the page's relayout come later than the
   * command's own reply on a busy machine.
   */
  async resize(width, height) {
    await this.call('POST', '/window/rect', { width, height });
    await waitFor(async () => {
      const now = await this.windowSize();
      return now.width === width && now.height === height;
    }, `a ${width} x ${height} window`);
    // The web view fills the window below any title bar: its width is the window's, its
    // height at most the window's.
    await waitFor(
      () => this.execute('return innerWidth === arguments[0] && innerHeight <= arguments[1] && innerHeight > arguments[1] - 80;', [width, height]),
      `a page laid out at ${width} x ${height}`,
    );
    await this.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  }

  /** The page's visible text. */
  bodyText() {
    return this.execute('return document.body.innerText;');
  }

  windowHandles() {
    return this.call('GET', '/window/handles');
  }

  currentHandle() {
    return this.call('GET', '/window');
  }

  switchTo(handle) {
    return this.call('POST', '/window', { handle });
  }

  /**
   * A PNG of the page (base64). Painted without the compositor (a machine with no GPU), the
   * web view hands out its picture only after a frame it has painted, and a page that
   * changes nothing paints none: until the picture comes, a pixel nobody sees (fully
   * transparent, between two such colours) is repainted at every frame.
   */
  async screenshot() {
    await this.execute(
      `const pixel = document.createElement('div');
       pixel.setAttribute('data-frame-request', '');
       pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background-color:rgba(0,0,0,0)';
       document.documentElement.append(pixel);
       let odd = false;
       const repaint = () => {
         if (!pixel.isConnected) return;
         odd = !odd;
         pixel.style.backgroundColor = odd ? 'rgba(255,255,255,0)' : 'rgba(0,0,0,0)';
         requestAnimationFrame(repaint);
       };
       requestAnimationFrame(repaint);`,
    ).catch(() => {});
    try {
      return await this.call('GET', '/screenshot');
    } finally {
      await this.execute('document.querySelectorAll("[data-frame-request]").forEach((n) => n.remove());').catch(() => {});
    }
  }

  /** Writes a PNG of the page to `file` once the page has painted what it rendered. */
  async saveScreenshot(file) {
    await this.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    writeFileSync(file, Buffer.from(await this.screenshot(), 'base64'));
  }

  /**
   * Counts, from now on, the page's commands of these names as they leave it. The bridge is
   * frozen, but it names each command through the global String on its way out.
   */
  async watchCommands(names) {
    await this.execute(
      `const names = new Set(arguments[0]);
       const sent = (window.__sentCommands ??= {});
       const Original = window.String;
       window.String = new Proxy(Original, { apply(target, self, list) {
         if (list.length === 1 && typeof list[0] === 'string' && names.has(list[0])) sent[list[0]] = (sent[list[0]] ?? 0) + 1;
         return Reflect.apply(target, self, list);
       } });`,
      [names],
    );
  }

  /** Waits until the page has sent the command `name` since `watchCommands` named it. */
  async waitForCommandSent(name) {
    await waitFor(() => this.execute('return (window.__sentCommands?.[arguments[0]] ?? 0) > 0;', [name]), `the page to send ${name}`);
  }

  /** An application command through the page's bridge: its reply, or an Error naming the rejection. */
  async invokeCommand(cmd, args = {}) {
    const r = await this.evaluate('return window.__VORLANE_SHELL__.invoke(args[0], args[1]);', [cmd, args]);
    if ('rejected' in r) throw new Error(`${cmd} rejected: ${JSON.stringify(r.rejected)}`);
    return r.value;
  }

  /**
   * Clicks an element; one below the fold of a scrolling panel is first brought into view.
   * A list that React is still rendering (search suggestions) may not hold the element yet or
   * may replace it between the look-up and the click: both are tried again for a while.
   */
  async press(xpath) {
    const deadline = Date.now() + 15_000;
    for (;;) {
      try {
        await this.click(xpath);
        return;
      } catch (error) {
        if (/not interactable/.test(error.message)) {
          await this.execute(
            'document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.scrollIntoView({ block: "center" });',
            [xpath],
          );
          await this.click(xpath);
          return;
        }
        if (!/stale element reference|no such element/.test(error.message) || Date.now() > deadline) throw error;
        await new Promise((done) => setTimeout(done, 100));
      }
    }
  }

  /**
   * Creates a local account from the sign-in screen, once its saved preferences are loaded.
   * A first sign-in opens the settings on the manual; that is closed again unless
   * `keepFirstVisit` asks to look at it.
   */
  async registerLocalAccount({ email, name, password, keepFirstVisit = false }) {
    await waitFor(() => this.execute('return !!document.querySelector(\'form[data-preferences="loaded"]\');'), 'the sign-in screen');
    await this.click('//button[normalize-space()="注册账号"]');
    for (const [id, text] of [['auth-email', email], ['auth-name', name], ['auth-password', password], ['auth-confirm', password]]) {
      await this.type(`//input[@id="${id}"]`, text);
    }
    await this.click('//button[normalize-space()="创建账号"]');
    if (!keepFirstVisit) await this.closeFirstVisit();
  }

  /** Closes the dialogs a test that failed half way left open, by their close buttons. */
  async closeOpenDialogs() {
    const closed = () => this.execute('return document.querySelector(\'[role="dialog"]\') === null;');
    for (let i = 0; i < 3 && !(await closed()); i += 1) {
      await this.execute('document.querySelector(\'[role="dialog"] button[aria-label="关闭"]\')?.click();');
      await waitFor(closed, 'the dialog to close', 5_000).catch(() => {});
    }
  }

  /** Waits for the manual that a user's first sign-in opens, and closes it. */
  async closeFirstVisit() {
    await waitFor(() => this.execute('return !!document.querySelector(\'[data-settings-tab="help"]\');'), 'the first visit\'s manual');
    await this.click('//button[@data-settings-close]');
    await waitFor(() => this.execute('return !document.querySelector(\'[role="dialog"]\');'), 'the manual to close');
  }

  /** What a failed test leaves: a picture of the window, then the window put back in order. */
  async restoreAfterFailure(testName) {
    const folder = process.env.VORLANE_E2E_ARTIFACTS;
    if (folder) {
      mkdirSync(folder, { recursive: true });
      const name = `failed-${String(testName).replace(/[^\w.-]+/g, '_').slice(0, 80)}-${Date.now()}.png`;
      await this.saveScreenshot(join(folder, name)).catch(() => {});
    }
    await this.call('DELETE', '/actions').catch(() => {});
    const handles = await this.windowHandles().catch(() => []);
    if (this.mainHandle && handles.includes(this.mainHandle)) await this.switchTo(this.mainHandle).catch(() => {});
    // A native dialog (a file chooser, a question) is first sent Escape, which cancels it; a
    // layer that asks again each time it is closed (an editor with unsaved text) is answered
    // with Return, its default, so that it does close.
    const answerNativeDialog = async (key) => {
      const pid = this.driverProcess && applicationPid(this.driverProcess, this.binary);
      // The main window, whatever size the test left it at, is not a dialog.
      const own = await this.windowSize().then(({ width, height }) => [`${width}x${height}`], () => []);
      const window = pid && findDialogWindow(pid, own);
      if (!window) return;
      spawnSync('xdotool', ['windowfocus', '--sync', window, 'key', key], { timeout: 10_000 });
      await waitFor(() => findDialogWindow(pid, own) === undefined, 'the native dialog to close', 5_000).catch(() => {});
    };
    await answerNativeDialog('Escape');
    const layerOpen = () => this.execute(
      'return !!document.querySelector(\'[role="dialog"], [role="menu"], [role="listbox"], [aria-modal="true"], [data-update-dialog]\');',
    );
    for (let i = 0; i < 5 && (await layerOpen().catch(() => false)); i += 1) {
      await this.keys('\uE00C').catch(() => {});
      await waitFor(async () => !(await layerOpen().catch(() => false)), 'the layer to close', 2_000).catch(() => {});
      await answerNativeDialog(i === 0 ? 'Escape' : 'Return');
    }
    const size = this.sizeBeforeTest;
    if (size && !(await this.windowSize().then((now) => now.width === size.width && now.height === size.height, () => true))) {
      await this.resize(size.width, size.height).catch(() => {});
    }
  }

  /**
   * Ends the session and returns once the application's process has ended: until then it
   * holds its data folder's lock, which the next start of the same user must take.
   */
  async close() {
    openSessions.delete(this);
    const pid = this.driverProcess && applicationPid(this.driverProcess, this.binary);
    try {
      await this.call('DELETE', '');
    } catch {
      // The application may already have ended with its last window.
    }
    // One that does not end is left to the caller's next step, which then says what failed.
    if (pid) await waitFor(() => readlinkOr(`/proc/${pid}/exe`) !== this.binary, 'the application to end', 30_000).catch(() => {});
  }
}

/**
 * Runs `script` in a page that may be navigating: a script that lands while
 * the document unloads (or before the new one has a frame) answers with an
 * error, which here reads as "not yet" (undefined) rather than a failure.
 */
export async function executeWhileNavigating(session, script, args = []) {
  try {
    return await session.execute(script, args);
  } catch (error) {
    if (error instanceof WebDriverError && /unload|no such frame|no such window|navigat/i.test(error.message)) {
      return undefined;
    }
    throw error;
  }
}

/** Polls `probe` until it returns a value other than undefined or false. */
export async function waitFor(probe, what, limitMs = SCRIPT_TIMEOUT_MS) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

/**
 * Waits until `probe` gives `expected` (compared deeply) and fails with both values when it
 * does not come: a page that answers an action a moment later is read once it has.
 */
export async function waitForValue(probe, expected, what = 'the value', limitMs = SCRIPT_TIMEOUT_MS) {
  let last;
  try {
    await waitFor(async () => {
      last = await probe();
      return isDeepStrictEqual(last, expected);
    }, what, limitMs);
  } catch (error) {
    if (!/gave up waiting/.test(error.message)) throw error;
    assert.deepStrictEqual(last, expected, `${what} (after ${limitMs} ms)`);
  }
}
