// The lock over a damaged vault file in the real window: a fresh local account whose
// "security_vault.json" is then garbage. After a reload the window stays locked, names
// the damage and offers only the reset (screenshots at 1280x800 and 1024x640); the reset
// keeps the damaged file beside the new one and sets a new master password, which then
// locks the window as any other. The lock is lifted again at the end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, closeApplication, openApplication, PAGE } from './app_support.mjs';
import { waitFor } from './webdriver.mjs';

const EMAIL = 'vault@example.com';
const GARBAGE = '{"isEncrypted": tru';
const NEW_MASTER = 'new-master-1';

describe('a damaged vault file', () => {
  let app;
  const session = () => app.session;
  const shot = (name) => session().saveScreenshot(join(artifacts, name));
  const exists = (css) => session().execute('return document.querySelector(arguments[0]) !== null;', [css]);
  const bodyText = () => session().bodyText();
  const vaultFolder = () => join(app.user.env.XDG_DATA_HOME, 'com.vorlane.desk', 'users', 'default');

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication(EMAIL);
  });

  after(async () => {
    // Whatever failed, the lock is lifted for the next file's window.
    await session()?.invokeCommand('disable_master_password', { password: NEW_MASTER }).catch(() => {});
    await closeApplication(app);
  });

  test('keeps the window locked, names the damage and resets to a new master password', async () => {
    mkdirSync(vaultFolder(), { recursive: true });
    writeFileSync(join(vaultFolder(), 'security_vault.json'), GARBAGE);
    await session().navigate(PAGE);
    const seen = await waitFor(async () => session().execute(`
      if (document.querySelector('[data-unlock-overlay]')) return 'locked';
      if (document.querySelector('form[data-preferences="loaded"]')) return 'sign-in';
      return false;`), 'the lock or the sign-in screen');
    if (seen === 'sign-in') {
      await session().type('//input[@id="auth-email"]', EMAIL);
      await session().type('//input[@id="auth-password"]', 'txn-pass-1');
      await session().press('//form//button[@type="submit"]');
    }
    await waitFor(() => exists('[data-vault-damaged]'), 'the lock naming the damaged vault');
    assert.equal(await exists('section[data-page]'), false, 'no page beneath the lock');
    assert.match(await bodyText(), /安全配置文件已损坏/);
    assert.equal(await exists('#unlock-password'), false, 'no password to check against a damaged file');
    await session().resize(1280, 800);
    await shot('vault-damaged-1280.png');
    await session().resize(1024, 640);
    await shot('vault-damaged-1024.png');

    await session().press('//button[normalize-space()="重置主密码"]');
    await waitFor(() => exists('#reset-password'), 'the reset form');
    await shot('vault-reset-1024.png');
    await session().resize(1280, 800);
    await session().type('//input[@id="reset-password"]', NEW_MASTER);
    await session().type('//input[@id="reset-confirm"]', NEW_MASTER);
    await session().press('//button[normalize-space()="设置新主密码并解锁"]');
    await waitFor(() => exists('section[data-page="holdings"]'), 'the pages after the reset');
    assert.equal(await exists('[data-unlock-overlay]'), false);

    // The damaged file is kept beside the new lock, byte for byte.
    const kept = readdirSync(vaultFolder()).filter((n) => n.startsWith('security_vault.damaged-'));
    assert.deepEqual(kept, ['security_vault.damaged-1.json']);
    assert.equal(readFileSync(join(vaultFolder(), kept[0]), 'utf8'), GARBAGE);
    const status = await session().invokeCommand('get_vault_status', {});
    assert.equal(status.isEncrypted, true);
    assert.equal(await session().invokeCommand('verify_master_password', { password: NEW_MASTER }), true);
  });
});
