/** The rules of the market-index strip: which indices stand out, the collapsed flag, signs and times. */
import { toNumber } from '../lib/numbers';
import { readStorage, STORAGE_KEYS, writeStorage } from '../lib/storage';

export interface MarketIndex {
  code: string;
  name: string;
  market: string;
  current: string;
  change: string;
  changePercent: string;
  updatedAt?: string;
}

const HIGHLIGHTS: readonly { code: string; name: string }[] = [
  { code: '000001', name: '上证' },
  { code: 'HSI', name: '恒生' },
  { code: 'IXIC', name: '纳斯达克' },
];

/** Shanghai composite, Hang Seng, Nasdaq: each the first index that matches, left out when none does. */
export function indexHighlights(list: readonly MarketIndex[]): MarketIndex[] {
  const out: MarketIndex[] = [];
  for (const h of HIGHLIGHTS) {
    const found = list.find((i) => String(i.code ?? '').includes(h.code) || String(i.name ?? '').includes(h.name));
    if (found) out.push(found);
  }
  return out;
}

/** Collapsed unless the stored text is "false". */
export function readTickerCollapsed(): boolean {
  return readStorage(STORAGE_KEYS.marketIndexTickerCollapsed) !== 'false';
}

export function writeTickerCollapsed(collapsed: boolean): void {
  writeStorage(STORAGE_KEYS.marketIndexTickerCollapsed, collapsed ? 'true' : 'false');
}

export type Direction = 'rise' | 'fall' | 'flat';

/** Rise, fall or flat, by the points of change against the previous close. */
export function changeDirection(index: MarketIndex): Direction {
  const c = toNumber(index.change);
  return c > 0 ? 'rise' : c < 0 ? 'fall' : 'flat';
}

const plusWhenRising = (index: MarketIndex) => (changeDirection(index) === 'rise' ? '+' : '');

/** changePercent with 2 decimals and "%", "+" before it while the index rises. */
export function percentText(index: MarketIndex): string {
  return `${plusWhenRising(index)}${toNumber(index.changePercent).toFixed(2)}%`;
}

/** The points of change with 2 decimals, "+" before a rise. */
export function changeText(index: MarketIndex): string {
  return `${plusWhenRising(index)}${toNumber(index.change).toFixed(2)}`;
}

const levelFormat = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function levelText(value: unknown): string {
  return levelFormat.format(toNumber(value));
}

const two = (n: number) => String(n).padStart(2, '0');

/** The local time of day as HH:MM:SS, 24-hour. */
export function localTimeText(at: Date): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

export const DIRECTION_CLASS: Record<Direction, string> = {
  rise: 'text-finance-rise',
  fall: 'text-finance-fall',
  flat: 'text-finance-flat',
};

export function marketBadge(market: string): { text: string; className: string } {
  if (market === 'CN') return { text: 'A股', className: 'bg-red-500/15 text-red-600' };
  if (market === 'HK') return { text: '港股', className: 'bg-amber-500/15 text-amber-600' };
  return { text: '美股', className: 'bg-blue-500/15 text-blue-600' };
}
