import { describe, expect, it } from 'vitest';
import {
  forgetRememberedAccount, listRememberedAccounts, loadLoginPreferences, normalizeLoginPreferences,
  resetSecretStoreForTests, saveLoginPreferences, upsertRememberedAccount, type LoginPreferences,
} from './loginPreferences';
import { installFakeShell } from '../test/fakeShell';
import { STORAGE_KEYS } from '../lib/storage';

const NOW = new Date('2026-12-15T08:00:00.000Z');

describe('normalizeLoginPreferences', () => {
  it.each<[string, unknown, LoginPreferences]>([
    ['not an object', 'x', { autoLogin: false, accounts: {} }],
    [
      'accounts keyed by the lower-case trimmed e-mail, blank ones dropped',
      { lastEmail: ' Ann@X.cn ', autoLogin: 1, accounts: { a: { email: ' Ann@X.cn ', rememberPassword: 'yes' }, b: { email: ' ' }, c: 5 } },
      { lastEmail: 'Ann@X.cn', autoLogin: false, accounts: { 'ann@x.cn': { email: 'Ann@X.cn', rememberPassword: false, lastLoginAt: NOW.toISOString() } } },
    ],
    [
      'the old single-account form, remembered only with a password',
      { email: 'Bob@x.cn', rememberPassword: true, lastUserId: 'u-2' },
      { lastEmail: 'Bob@x.cn', autoLogin: false, accounts: { 'bob@x.cn': { email: 'Bob@x.cn', rememberPassword: false, lastUserId: 'u-2', lastLoginAt: NOW.toISOString() } } },
    ],
  ])('%s', (_what, input, expected) => {
    expect(normalizeLoginPreferences(input, NOW)).toEqual(expected);
  });

  it('keeps an account of the new form over the old form of the same e-mail', () => {
    const prefs = normalizeLoginPreferences(
      { email: 'bob@x.cn', password: 'old', rememberPassword: true, accounts: { 'bob@x.cn': { email: 'bob@x.cn', rememberPassword: false, lastLoginAt: '1' } } },
      NOW,
    );
    expect(prefs.accounts['bob@x.cn']).toEqual({ email: 'bob@x.cn', rememberPassword: false, lastLoginAt: '1' });
  });
});

describe('remember and forget', () => {
  const t = (s: string) => new Date(`2026-12-${s}T00:00:00.000Z`);

  it('keeps a password only when remembered and turns auto-login on only for such an account', () => {
    let prefs: LoginPreferences = { autoLogin: true, accounts: {} };
    prefs = upsertRememberedAccount(prefs, { email: ' Ann@x.cn ', password: 'p1', rememberPassword: false }, true, t('01'));
    expect(prefs.accounts['ann@x.cn']!.password).toBeUndefined();
    expect(prefs.autoLogin).toBe(false);
    prefs = { ...prefs, autoLogin: true };
    prefs = upsertRememberedAccount(prefs, { email: 'ANN@x.cn', password: 'p1', rememberPassword: true }, true, t('02'));
    expect(prefs).toMatchObject({ lastEmail: 'ANN@x.cn', autoLogin: true });
    expect(prefs.accounts['ann@x.cn']!.password).toBe('p1');
    // Not made current: lastEmail and autoLogin stay.
    prefs = upsertRememberedAccount(prefs, { email: 'bob@x.cn', rememberPassword: false }, false, t('03'));
    expect(prefs).toMatchObject({ lastEmail: 'ANN@x.cn', autoLogin: true });
    expect(listRememberedAccounts(prefs).map((a) => a.email)).toEqual(['bob@x.cn', 'ANN@x.cn']);
  });

  it('makes the newest remaining account current, and turns auto-login off with the last one', () => {
    let prefs: LoginPreferences = {
      lastEmail: 'ann@x.cn',
      autoLogin: true,
      accounts: {
        'ann@x.cn': { email: 'ann@x.cn', rememberPassword: true, password: 'p', lastLoginAt: '2026-12-03' },
        'bob@x.cn': { email: 'bob@x.cn', rememberPassword: false, lastLoginAt: '2026-12-01' },
        'cat@x.cn': { email: 'cat@x.cn', rememberPassword: false, lastLoginAt: '2026-12-02' },
      },
    };
    prefs = forgetRememberedAccount(prefs, 'ANN@x.cn');
    expect(prefs.lastEmail).toBe('cat@x.cn');
    expect(prefs.autoLogin).toBe(true);
    prefs = forgetRememberedAccount(forgetRememberedAccount(prefs, 'cat@x.cn'), 'bob@x.cn');
    expect(prefs).toEqual({ autoLogin: false, accounts: {} });
  });
});

describe('where the preferences are kept', () => {
  it('writes secrets only to the secret store, and local storage only without them', async () => {
    resetSecretStoreForTests();
    const shell = installFakeShell();
    const prefs: LoginPreferences = {
      lastEmail: 'ann@x.cn',
      autoLogin: true,
      accounts: { 'ann@x.cn': { email: 'ann@x.cn', password: 'pw-123456', rememberPassword: true, cachedPasswordHash: '$argon2id$h', lastLoginAt: '1' } },
    };
    await saveLoginPreferences(prefs);
    const cache = window.localStorage.getItem(STORAGE_KEYS.authPreferencesCache)!;
    expect(cache).not.toContain('pw-123456');
    expect(cache).not.toContain('argon2id');
    expect(shell.store.initialize).toHaveBeenCalledWith('/home/u/.config/com.vorlane.deskauth-credentials.hold');
    const [, client, key, bytes] = shell.store.insertRecord.mock.calls[0]!;
    expect([client, key]).toEqual(['auth', 'login-preferences']);
    expect(new TextDecoder().decode(Uint8Array.from(bytes))).toContain('pw-123456');
    expect(shell.store.save).toHaveBeenCalled();

    shell.store.getRecord.mockResolvedValueOnce(bytes);
    expect(await loadLoginPreferences()).toEqual(prefs);
  });

  it('falls back to the cache when the store cannot be opened', async () => {
    resetSecretStoreForTests();
    const shell = installFakeShell();
    shell.store.initialize.mockRejectedValueOnce('the secret store is not available');
    window.localStorage.setItem(STORAGE_KEYS.authPreferencesCache, JSON.stringify({ lastEmail: 'bob@x.cn', accounts: { 'bob@x.cn': { email: 'bob@x.cn', lastLoginAt: '1' } } }));
    expect((await loadLoginPreferences()).lastEmail).toBe('bob@x.cn');
  });
});
