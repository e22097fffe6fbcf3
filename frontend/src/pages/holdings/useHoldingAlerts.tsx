import { useState } from 'react';
import { PriceAlertDialog } from '../../components/PriceAlertDialog';
import type { AlertSecurity } from '../../components/priceAlerts';
import { rowFigures, type HoldingRow } from './holdingsRules';

/** A row as the alert dialog preselects it: its price P with 3 decimals, empty when there is none. */
export function alertSecurityOf(row: HoldingRow): AlertSecurity {
  const { price } = rowFigures(row, false, 0);
  return { securityId: row.securityId, code: row.code, name: row.name, currentPrice: price > 0 ? price.toFixed(3) : '' };
}

/**
 * The holdings page's price-alert dialog: `open()` from the header (no security
 * chosen), `open(row)` from a row. The dialog lists the per-account rows.
 */
export function useHoldingAlerts(rows: readonly HoldingRow[]) {
  const [state, setState] = useState<{ open: boolean; initial: AlertSecurity | null }>({ open: false, initial: null });
  const open = (row?: HoldingRow) => setState({ open: true, initial: row ? alertSecurityOf(row) : null });
  const dialog = (
    <PriceAlertDialog
      isOpen={state.open}
      onClose={() => setState({ open: false, initial: null })}
      holdings={rows.map((r) => ({ securityId: r.securityId, code: r.code, name: r.name, currentPrice: r.currentPrice }))}
      initialSecurity={state.initial}
    />
  );
  return { open, dialog };
}
