/**
 * Pages keep their own copy of the broker-account list; a command that adds, renames or
 * removes an account tells them so inside the page (the back end broadcasts no event for
 * it), whichever page or dialog sent it.
 */
export const ACCOUNTS_CHANGED_EVENT = 'vorlane:accounts-changed';

/** Commands whose success may change the account list (an import creates the accounts it names). */
const ACCOUNT_CHANGING_COMMANDS: ReadonlySet<string> = new Set([
  'create_platform',
  'update_platform',
  'delete_platform',
  'execute_import_transactions',
]);

/**
 * Raised after a command that may have opened the ledger elsewhere (another user's
 * databases, a moved data folder), so a notice about where it is stored is read again.
 */
export const STORAGE_CHANGED_EVENT = 'vorlane:storage-changed';
const STORAGE_CHANGING_COMMANDS: ReadonlySet<string> = new Set(['switch_user_database', 'save_system_settings']);

/** Called after every successful command. */
export function noteCommandSucceeded(cmd: string): void {
  if (typeof window === 'undefined') return;
  if (ACCOUNT_CHANGING_COMMANDS.has(cmd)) window.dispatchEvent(new Event(ACCOUNTS_CHANGED_EVENT));
  if (STORAGE_CHANGING_COMMANDS.has(cmd)) window.dispatchEvent(new Event(STORAGE_CHANGED_EVENT));
}

export function onAccountsChanged(handler: () => void): () => void {
  window.addEventListener(ACCOUNTS_CHANGED_EVENT, handler);
  return () => window.removeEventListener(ACCOUNTS_CHANGED_EVENT, handler);
}
