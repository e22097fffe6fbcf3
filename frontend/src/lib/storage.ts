/**
 * The page's local-storage keys and the per-user preference rules.
 *
 * A per-user key is the key name, a dot and the user key: the signed-in
 * user's id after trimming, or "default" without a user. Storage can fail
 * (quota, disabled storage, no browser at all); reads then give the default
 * and writes are skipped, so a preference never stops a page.
 */

export const STORAGE_KEYS = {
  // per user
  sidebarAutoCollapse: 'ui.sidebarAutoCollapse',
  darkMode: 'ui.darkMode',
  exportLastDirectory: 'export.lastDirectory',
  helpFirstOpenShown: 'ui.helpFirstOpenShown',
  // shared by all users of the installation
  privacyMode: 'vorlane_privacy_mode',
  authPreferencesCache: 'ui.authPreferencesCache.v1',
  priceAlertSoundPreset: 'securities_price_alert_sound_preset',
  holdingsShowDilutedCost: 'holdings_show_diluted_cost',
  marketIndexTickerCollapsed: 'sec_market_index_ticker_collapsed',
  // per user as well, written with userScopedKey: only the address, never a credential
  webdavConfig: 'tsl_webdav_config_v1',
  reportAuthorName: 'tsl_report_author_name',
  reportQuoteText: 'tsl_report_quote_text',
} as const;

export type PerUserKeyName =
  | typeof STORAGE_KEYS.sidebarAutoCollapse
  | typeof STORAGE_KEYS.darkMode
  | typeof STORAGE_KEYS.exportLastDirectory
  | typeof STORAGE_KEYS.helpFirstOpenShown;

// Earlier versions stored these without a user suffix; such a value still
// counts for a user who has none of their own yet.
const KEYS_WITH_UNSCOPED_FALLBACK: ReadonlySet<string> = new Set([
  STORAGE_KEYS.sidebarAutoCollapse,
  STORAGE_KEYS.darkMode,
  STORAGE_KEYS.exportLastDirectory,
]);

export function userStorageKey(userId: string | null | undefined): string {
  const trimmed = typeof userId === 'string' ? userId.trim() : '';
  return trimmed === '' ? 'default' : trimmed;
}

export function userScopedKey(name: string, userId: string | null | undefined): string {
  return `${name}.${userStorageKey(userId)}`;
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored text, or null when absent or unreadable. */
export function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores a text; false when storage is unavailable or refused the write. */
export function writeStorage(key: string, value: string): boolean {
  const target = storage();
  if (!target) return false;
  try {
    target.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** A per-user text: the user's own value, else the unscoped value where one counts, else null. */
export function readUserText(name: PerUserKeyName, userId: string | null | undefined): string | null {
  const own = readStorage(userScopedKey(name, userId));
  if (own !== null) return own;
  return KEYS_WITH_UNSCOPED_FALLBACK.has(name) ? readStorage(name) : null;
}

export function writeUserText(name: PerUserKeyName, userId: string | null | undefined, value: string): boolean {
  return writeStorage(userScopedKey(name, userId), value);
}

/** A per-user on/off flag stored as "1" or "0". */
export function readUserFlag(name: PerUserKeyName, userId: string | null | undefined, defaultValue: boolean): boolean {
  const text = readUserText(name, userId);
  return text === null ? defaultValue : text === '1';
}

export function writeUserFlag(name: PerUserKeyName, userId: string | null | undefined, on: boolean): boolean {
  return writeUserText(name, userId, on ? '1' : '0');
}

/**
 * The folder last chosen in a save dialog: the user's own, else the unscoped one
 * older versions wrote; a blank value at either key counts as none.
 */
export function readLastExportDirectory(userId: string | null | undefined): string | null {
  const nonBlank = (text: string | null) => (text !== null && text.trim() !== '' ? text : null);
  return nonBlank(readStorage(userScopedKey(STORAGE_KEYS.exportLastDirectory, userId))) ?? nonBlank(readStorage(STORAGE_KEYS.exportLastDirectory));
}

export function writeLastExportDirectory(userId: string | null | undefined, directory: string): boolean {
  return writeUserText(STORAGE_KEYS.exportLastDirectory, userId, directory);
}
