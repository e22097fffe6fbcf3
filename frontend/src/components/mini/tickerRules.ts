import { round2, toNumber } from '../../lib/numbers';

export interface TickerEntry {
  securityId: number;
  code: string;
  name: string;
  quantity: number | string;
  currentPrice: string;
  prevClose: string;
  dailyProfit: string;
}

export interface PriceItem {
  securityId?: number;
  code?: string;
  currentPrice: string | number;
  prevClose?: string | number;
}

/**
 * Entries after a price event, matched by id or by code. The same array comes
 * back when nothing changed, so nothing is redrawn.
 */
export function applyPriceUpdate(entries: readonly TickerEntry[], items: readonly PriceItem[]): readonly TickerEntry[] {
  let changed = false;
  const next = entries.map((e) => {
    const item = items.find((i) => i.securityId === e.securityId || (i.code !== undefined && i.code === e.code));
    if (!item || String(item.currentPrice) === e.currentPrice) return e;
    changed = true;
    const price = toNumber(item.currentPrice);
    const prev = toNumber(item.prevClose);
    const qty = toNumber(e.quantity);
    return {
      ...e,
      currentPrice: String(item.currentPrice),
      prevClose: String(item.prevClose ?? ''),
      dailyProfit: qty > 0 ? round2((price - prev) * qty).toFixed(2) : '0.00',
    };
  });
  return changed ? next : entries;
}

export function tickerFigures(entry: TickerEntry): { price: number; changePct: number; dailyProfit: number } {
  const price = toNumber(entry.currentPrice);
  const prev = toNumber(entry.prevClose);
  return { price, changePct: prev > 0 ? ((price - prev) / prev) * 100 : 0, dailyProfit: toNumber(entry.dailyProfit) };
}

/** The index that shows the same security after a reload; the first entry when it is gone. */
export function keepShown(previous: TickerEntry | undefined, entries: readonly TickerEntry[]): number {
  if (!previous) return 0;
  const at = entries.findIndex((e) => e.securityId === previous.securityId);
  return at >= 0 ? at : 0;
}

export function step(index: number, count: number, by: 1 | -1): number {
  if (count <= 0) return 0;
  return (index + by + count) % count;
}
