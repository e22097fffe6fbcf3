// The real window on a data disk with no room: a 20 MB tmpfs holds the data folder, a
// local account is made while there is room, a file then fills the disk, and the next
// start signs in to a ledger open for reading only. The notice above the pages is looked
// at (screenshots at 1280x800 and 1024x640) and a save through the bridge is refused with
// the one text. Needs the right to mount (root or CAP_SYS_ADMIN); skipped otherwise.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, binary, PAGE } from './app_support.mjs';
import { removeUserFolder, userEnvironment } from './environment.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const EMAIL = 'full-disk@example.com';
const PASSWORD = 'full-disk-pass-1';
const NOTICE = '磁盘空间不足，账本已只读打开';

describe('a full data disk', () => {
  let user;
  let driver;
  let session;
  let mounted = false;

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    user = userEnvironment({ VORLANE_AUTOMATION: '1', VORLANE_NO_CATCH_UP: '1' });
    mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=20m,mode=0700', 'tmpfs', user.env.XDG_DATA_HOME]).status === 0;
    if (mounted) driver = await startDriver(user.env);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (mounted) spawnSync('umount', ['-l', user.env.XDG_DATA_HOME]);
    if (user) await removeUserFolder(user.root);
  });

  test('the window opens the ledger for reading only and says why saves fail', async (t) => {
    if (!mounted) {
      t.skip('cannot mount a 20 MB tmpfs for the data folder: needs root or CAP_SYS_ADMIN');
      return;
    }
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await session.registerLocalAccount({ email: EMAIL, name: '满盘', password: PASSWORD });
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    assert.ok(!(await session.bodyText()).includes(NOTICE), 'no notice while there is room');
    // The close returns once the process has ended: the next start can take the lock.
    await session.close();
    session = undefined;

    const fd = openSync(join(user.env.XDG_DATA_HOME, 'filler'), 'w');
    const chunk = Buffer.alloc(64 * 1024, 120);
    try {
      for (;;) writeSync(fd, chunk);
    } catch (error) {
      assert.equal(error.code, 'ENOSPC');
    } finally {
      closeSync(fd);
    }

    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await waitFor(() => session.execute('return !!document.querySelector(\'form[data-preferences="loaded"]\');'), 'the sign-in screen');
    await session.type('//input[@id="auth-email"]', EMAIL);
    await session.type('//input[@id="auth-password"]', PASSWORD);
    await session.click('//form//button[@type="submit"]');
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await waitFor(async () => (await session.bodyText()).includes(NOTICE), 'the read-only notice');
    // A new user's first start opens the help over the page; the pictures are of the notice.
    if (await session.execute('return !!document.querySelector(\'[role="dialog"]\');')) {
      await session.keys('\uE00C');
      await waitFor(() => session.execute('return !document.querySelector(\'[role="dialog"]\');'), 'the help to close');
    }
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    await session.saveScreenshot(join(artifacts, 'full-disk-notice-1280.png'));
    await session.call('POST', '/window/rect', { width: 1024, height: 640 });
    await session.saveScreenshot(join(artifacts, 'full-disk-notice-1024.png'));

    await assert.rejects(
      session.invokeCommand('save_trade_journal', { input: { date: '2024-03-05', contentMd: 'x' } }),
      /磁盘空间不足/,
    );
  });
});
