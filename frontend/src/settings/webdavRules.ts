/**
 * The WebDAV panel's rules and its storage. The connection belongs to the signed-in user:
 * local storage keeps only the address ("tsl_webdav_config_v1.{user key}"), the secret
 * store the user name and both passwords ("webdav-credentials.{user key}"), so that another
 * local account of this installation neither sees nor uses them.
 */
import { readSecretRecord, writeSecretRecord } from '../auth/loginPreferences';
import { readStorage, STORAGE_KEYS, userScopedKey, writeStorage } from '../lib/storage';

export interface WebDavConfig {
  endpoint: string;
  username: string;
  password: string;
  encryptionPassword: string;
}

export interface RemoteBackupItem {
  name: string;
  path: string;
  size: number;
  lastModified?: string | null;
}

export const EMPTY_CONFIG: WebDavConfig = { endpoint: '', username: '', password: '', encryptionPassword: '' };

export const NUTSTORE_ENDPOINT: string = import.meta.env.VITE_VORLANE_NUTSTORE_WEBDAV_URL || 'https://dav.jianguoyun.com/dav/';
export const SYNOLOGY_ENDPOINT: string = import.meta.env.VITE_VORLANE_SYNOLOGY_WEBDAV_URL || 'https://your-nas-name:5006/';

export const credentialsRecordKey = (userId: string | null | undefined) => userScopedKey('webdav-credentials', userId);
export const endpointStorageKey = (userId: string | null | undefined) => userScopedKey(STORAGE_KEYS.webdavConfig, userId);

/** A name ending in ".enc" is sealed, unless it is a raw package (".raw."). */
export const isSealedName = (name: string) => name.endsWith('.enc') && !name.includes('.raw.');

export const sizeText = (bytes: number) => `${((Number(bytes) || 0) / 1024).toFixed(1)} KB`;

export const isCompleteConfig = (c: WebDavConfig) => c.endpoint.trim() !== '' && c.username.trim() !== '' && c.password !== '';

/** The connection as every command takes it: address and user name trimmed, the password as typed. */
export const connectionArgs = (c: WebDavConfig) => ({ endpoint: c.endpoint.trim(), username: c.username.trim(), password: c.password });

const trimmedOrNull = (text: string) => (text.trim() === '' ? null : text.trim());

export const uploadPassword = (c: WebDavConfig) => trimmedOrNull(c.encryptionPassword);

/** The password a restore sends: the one typed for it, else the configured one, else none. */
export const restorePassword = (typed: string, c: WebDavConfig) => trimmedOrNull(typed) ?? trimmedOrNull(c.encryptionPassword);

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function readStoredEndpoint(userId: string | null | undefined): string {
  const stored = readStorage(endpointStorageKey(userId));
  if (stored === null) return '';
  try {
    return text((JSON.parse(stored) as Record<string, unknown>)?.endpoint);
  } catch {
    return '';
  }
}

export function writeStoredEndpoint(userId: string | null | undefined, endpoint: string): void {
  writeStorage(endpointStorageKey(userId), JSON.stringify({ endpoint }));
}

type Credentials = Pick<WebDavConfig, 'username' | 'password' | 'encryptionPassword'>;

export async function readStoredCredentials(userId: string | null | undefined): Promise<Credentials> {
  try {
    const bytes = await readSecretRecord(credentialsRecordKey(userId));
    if (!bytes) return { username: '', password: '', encryptionPassword: '' };
    const raw = JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>;
    return { username: text(raw?.username), password: text(raw?.password), encryptionPassword: text(raw?.encryptionPassword) };
  } catch (error) {
    console.error('读取 WebDAV 凭据失败:', error);
    return { username: '', password: '', encryptionPassword: '' };
  }
}

export async function writeStoredCredentials(userId: string | null | undefined, c: Credentials): Promise<void> {
  const body = JSON.stringify({ username: c.username, password: c.password, encryptionPassword: c.encryptionPassword });
  await writeSecretRecord(credentialsRecordKey(userId), new TextEncoder().encode(body));
}
