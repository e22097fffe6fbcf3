import { useSyncExternalStore } from 'react';

import { noteCommandSucceeded } from './accountEvents';

/**
 * A count of the ledger changes this window has made. Pages that stay mounted while
 * hidden compare it with the count they were last shown at, so a page shown again
 * after a trade, a flow or an account changed elsewhere reloads instead of showing
 * figures the ledger no longer has.
 */
const LEDGER_COMMANDS = new Set([
  'create_transaction',
  'update_transaction',
  'delete_transaction',
  'execute_import_transactions',
  'batch_set_transaction_tags',
  'create_platform',
  'update_platform',
  'delete_platform',
  'set_default_platform',
  'create_platform_fund_flow',
  'update_platform_fund_flow',
  'delete_platform_fund_flow',
  'reconcile_platform_balance',
  'recalculate_pnl',
]);

let version = 0;
const listeners = new Set<() => void>();

/** Called after a command succeeded; counts it when it changed the ledger. */
export function noteCommandDone(cmd: string): void {
  noteCommandSucceeded(cmd);
  if (!LEDGER_COMMANDS.has(cmd)) return;
  version += 1;
  for (const listener of listeners) listener();
}

export function ledgerVersion(): number {
  return version;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLedgerVersion(): number {
  return useSyncExternalStore(subscribe, ledgerVersion, ledgerVersion);
}
