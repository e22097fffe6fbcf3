/**
 * Remembered accounts of the sign-in screen.
 *
 * The whole record lives in the shell's encrypted secret store (snapshot
 * "<app data folder>auth-credentials.hold", client "auth", record
 * "login-preferences"). Local storage keeps a copy without passwords and
 * password hashes, so the screen can list the e-mails before the store is open
 * and still works when the store cannot be read.
 *
 * cachedPasswordHash is an Argon2id string made and checked by the shell: a
 * fast unsalted digest in a copied store could be guessed at speed.
 */
import { getAppDataDir, getShell, openSecretStore, type SecretClient, type SecretStore } from '../lib/shell';
import { readStorage, STORAGE_KEYS, writeStorage } from '../lib/storage';

export interface RememberedAccount {
  email: string;
  password?: string;
  rememberPassword: boolean;
  lastUserId?: string;
  displayName?: string;
  userMetadata?: Record<string, unknown>;
  cachedPasswordHash?: string;
  lastLoginAt: string;
}

export interface LoginPreferences {
  lastEmail?: string;
  autoLogin: boolean;
  accounts: Record<string, RememberedAccount>;
}

export const SNAPSHOT_FILE_SUFFIX = 'auth-credentials.hold';
export const STORE_CLIENT = 'auth';
export const STORE_RECORD = 'login-preferences';
/** Where earlier versions kept the preferences in plain local storage. */
export const OLD_PREFERENCES_KEY = 'auth.loginPreferences';

export const emptyPreferences = (): LoginPreferences => ({ autoLogin: false, accounts: {} });

const accountKey = (email: string) => email.trim().toLowerCase();

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function readAccount(raw: Record<string, unknown>, fallbackEmail: string, now: string): RememberedAccount | null {
  const email = (text(raw.email) ?? fallbackEmail).trim();
  if (email === '') return null;
  const account: RememberedAccount = {
    email,
    rememberPassword: raw.rememberPassword === true,
    lastLoginAt: text(raw.lastLoginAt) ?? now,
  };
  const password = text(raw.password);
  if (password !== undefined) account.password = password;
  const lastUserId = text(raw.lastUserId);
  if (lastUserId !== undefined) account.lastUserId = lastUserId;
  const displayName = text(raw.displayName);
  if (displayName !== undefined) account.displayName = displayName;
  if (isObject(raw.userMetadata)) account.userMetadata = raw.userMetadata;
  const hash = text(raw.cachedPasswordHash);
  if (hash !== undefined) account.cachedPasswordHash = hash;
  return account;
}

/** Any stored value, of this or the older single-account form, as preferences. */
export function normalizeLoginPreferences(value: unknown, now: Date = new Date()): LoginPreferences {
  if (!isObject(value)) return emptyPreferences();
  const stamp = now.toISOString();
  const prefs = emptyPreferences();
  if (isObject(value.accounts)) {
    for (const [key, raw] of Object.entries(value.accounts)) {
      if (!isObject(raw)) continue;
      const account = readAccount(raw, key, stamp);
      if (account) prefs.accounts[accountKey(account.email)] = account;
    }
  }
  const oldEmail = text(value.email)?.trim();
  if (oldEmail) {
    const key = accountKey(oldEmail);
    if (!(key in prefs.accounts)) {
      const account = readAccount({ ...value, lastLoginAt: undefined }, oldEmail, stamp);
      if (account) {
        account.rememberPassword = value.rememberPassword === true && account.password !== undefined;
        prefs.accounts[key] = account;
      }
    }
  }
  const lastEmail = text(value.lastEmail)?.trim() || oldEmail;
  if (lastEmail) prefs.lastEmail = lastEmail;
  prefs.autoLogin = value.autoLogin === true;
  return prefs;
}

/** Newest lastLoginAt first (compared as text). */
export function listRememberedAccounts(prefs: LoginPreferences): RememberedAccount[] {
  return Object.values(prefs.accounts).sort((a, b) =>
    (b.lastLoginAt ?? '') < (a.lastLoginAt ?? '') ? -1 : (b.lastLoginAt ?? '') > (a.lastLoginAt ?? '') ? 1 : 0,
  );
}

export function findRememberedAccount(prefs: LoginPreferences, email: string | undefined): RememberedAccount | undefined {
  if (!email || email.trim() === '') return undefined;
  return prefs.accounts[accountKey(email)];
}

export function upsertRememberedAccount(
  prefs: LoginPreferences,
  account: Partial<RememberedAccount> & { email: string },
  makeCurrent = true,
  now: Date = new Date(),
): LoginPreferences {
  const key = accountKey(account.email);
  const merged: RememberedAccount = {
    ...(prefs.accounts[key] ?? { rememberPassword: false, lastLoginAt: '' }),
    ...account,
    email: account.email.trim(),
    lastLoginAt: now.toISOString(),
  } as RememberedAccount;
  merged.rememberPassword = merged.rememberPassword === true;
  if (!merged.rememberPassword) delete merged.password;
  const next: LoginPreferences = { ...prefs, accounts: { ...prefs.accounts, [key]: merged } };
  if (makeCurrent) {
    next.lastEmail = merged.email;
    next.autoLogin = merged.rememberPassword && merged.password !== undefined && prefs.autoLogin;
  }
  return next;
}

export function forgetRememberedAccount(prefs: LoginPreferences, email: string): LoginPreferences {
  const key = accountKey(email);
  const accounts = { ...prefs.accounts };
  delete accounts[key];
  const next: LoginPreferences = { ...prefs, accounts };
  if (prefs.lastEmail !== undefined && accountKey(prefs.lastEmail) === key) {
    const newest = listRememberedAccounts(next)[0];
    if (newest) {
      next.lastEmail = newest.email;
    } else {
      delete next.lastEmail;
      next.autoLogin = false;
    }
  }
  return next;
}

/** The preferences without passwords and password hashes: what local storage may hold. */
export function withoutSecrets(prefs: LoginPreferences): LoginPreferences {
  const accounts: Record<string, RememberedAccount> = {};
  for (const [key, account] of Object.entries(prefs.accounts)) {
    const copy = { ...account };
    delete copy.password;
    delete copy.cachedPasswordHash;
    accounts[key] = copy;
  }
  return { ...prefs, accounts };
}

export function readCachedPreferences(): LoginPreferences {
  const stored = readStorage(STORAGE_KEYS.authPreferencesCache);
  if (stored === null) return emptyPreferences();
  try {
    return normalizeLoginPreferences(JSON.parse(stored));
  } catch {
    return emptyPreferences();
  }
}

function writeCache(prefs: LoginPreferences): void {
  writeStorage(STORAGE_KEYS.authPreferencesCache, JSON.stringify(withoutSecrets(prefs)));
}

export function removeOldPreferencesEntry(): void {
  try {
    window.localStorage.removeItem(OLD_PREFERENCES_KEY);
  } catch {
    // storage unavailable: nothing to remove
  }
}

interface OpenStore {
  store: SecretStore;
  client: SecretClient;
}

let storePromise: Promise<OpenStore | null> | null = null;

async function openStore(): Promise<OpenStore | null> {
  if (!getShell()) return null;
  const dir = await getAppDataDir();
  // The record lies beside the folder: its name is the folder's path text with the
  // suffix appended directly.
  const store = await openSecretStore(`${dir}${SNAPSHOT_FILE_SUFFIX}`);
  let client: SecretClient;
  try {
    client = await store.loadClient(STORE_CLIENT);
  } catch {
    client = await store.createClient(STORE_CLIENT);
  }
  return { store, client };
}

/** The secret store, opened once per page; null outside the shell or when it cannot be opened. */
function secretStore(): Promise<OpenStore | null> {
  if (!storePromise) {
    storePromise = openStore().catch((error: unknown) => {
      console.error('打开凭据存储失败:', error);
      storePromise = null;
      return null;
    });
  }
  return storePromise;
}

/** Test hook: open the store again on the next call. */
export function resetSecretStoreForTests(): void {
  storePromise = null;
}

/**
 * Another record of the same store (the WebDAV credentials): its bytes, or null when
 * missing or when no store can be opened.
 */
export async function readSecretRecord(key: string): Promise<Uint8Array | null> {
  const opened = await secretStore();
  if (!opened) return null;
  return opened.client.get(key);
}

/** Writes a record of the store and saves the snapshot; rejects when no store can be opened. */
export async function writeSecretRecord(key: string, value: Uint8Array): Promise<void> {
  const opened = await secretStore();
  if (!opened) throw new Error('凭据存储不可用');
  await opened.client.insert(key, value);
  await opened.store.save();
}

export async function loadLoginPreferences(): Promise<LoginPreferences> {
  const opened = await secretStore();
  if (!opened) return readCachedPreferences();
  try {
    const bytes = await opened.client.get(STORE_RECORD);
    if (!bytes) return readCachedPreferences();
    const prefs = normalizeLoginPreferences(JSON.parse(new TextDecoder().decode(bytes)));
    writeCache(prefs);
    return prefs;
  } catch (error) {
    console.error('读取登录偏好失败:', error);
    return readCachedPreferences();
  }
}

export async function saveLoginPreferences(prefs: LoginPreferences): Promise<void> {
  const normalized = normalizeLoginPreferences(prefs);
  writeCache(normalized);
  const opened = await secretStore();
  if (!opened) return;
  await opened.client.insert(STORE_RECORD, new TextEncoder().encode(JSON.stringify(normalized)));
  await opened.store.save();
}

/** An Argon2id string of the password, made by the shell; none outside it. */
export async function passwordHash(password: string): Promise<string | undefined> {
  const shell = getShell();
  if (!shell) return undefined;
  return shell.account.hashPassword(password);
}

export async function passwordMatchesHash(hash: string | undefined, password: string): Promise<boolean> {
  const shell = getShell();
  if (!shell || !hash) return false;
  return shell.account.verifyPassword(hash, password);
}
