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

/** Called after every successful command. */
export function noteCommandSucceeded(cmd: string): void {
  if (ACCOUNT_CHANGING_COMMANDS.has(cmd) && typeof window !== 'undefined') window.dispatchEvent(new Event(ACCOUNTS_CHANGED_EVENT));
}

export function onAccountsChanged(handler: () => void): () => void {
  window.addEventListener(ACCOUNTS_CHANGED_EVENT, handler);
  return () => window.removeEventListener(ACCOUNTS_CHANGED_EVENT, handler);
}
