import { round2, roundTo, toNumber } from '../../lib/numbers';

export interface HoldingRow {
  platformId: number;
  platformName: string;
  securityId: number;
  code: string;
  name: string;
  quantity: number;
  availableQuantity: number;
  averageCost: string;
  dilutedCost: string;
  currentPrice: string;
  displayCurrentPrice?: string | null;
  prevClose: string;
  marketValue: string;
  floatingProfit: string;
  dailyProfit: string;
  dailyProfitBase: string;
  yesterdayDailyProfit: string | null;
  industry?: string | null;
  historicalClosedProfit: string;
  historicalClosedCyclesCount: number;
  trend7d?: string[];
  /** What the shares held cost, unrounded, on the holding and the diluted basis. */
  averageCostAmount?: string | null;
  dilutedCostAmount?: string | null;
}

export interface SecurityRow extends HoldingRow {
  platformSummary: string;
  profitRate: string;
}

/**
 * What a row's shares cost under the chosen basis: the unrounded amount the back end
 * sends (a per-security row: the sum of its accounts'), else the unit cost times the
 * shares. Through the 4-place unit cost a position's profit drifts by cents from what was
 * paid: 1,000 shares bought for 11,005.11 have a unit cost of 11.0051 and would cost 11,005.10.
 */
export function rowCostAmount(row: HoldingRow, diluted: boolean): number {
  const unit = diluted ? toNumber(row.dilutedCost, toNumber(row.averageCost)) : toNumber(row.averageCost);
  const sent = diluted ? row.dilutedCostAmount : row.averageCostAmount;
  return sent === undefined || sent === null || sent === '' ? unit * toNumber(row.quantity) : toNumber(sent);
}

export interface PlatformDailyProfit {
  platformId: number;
  platformName: string;
  dailyProfit: string;
  dailyProfitRate: string;
}

export interface HoldingsSummary {
  totalMarketValue: string;
  totalAsset: string;
  totalProfit: string;
  totalProfitRate: string;
  dailyProfit: string;
  dailyProfitRate: string;
  platformDailyProfits: PlatformDailyProfit[];
}

export const EMPTY_SUMMARY: HoldingsSummary = {
  totalMarketValue: '0.00',
  totalAsset: '0.00',
  totalProfit: '0.00',
  totalProfitRate: '0.00',
  dailyProfit: '0.00',
  dailyProfitRate: '0.00',
  platformDailyProfits: [],
};

/** The figures a row shows under the chosen cost basis. */
export interface RowFigures {
  cost: number;
  price: number;
  /** False when there is no price to value the position at. */
  priced: boolean;
  prevClose: number;
  change: number;
  changeRate: number | null;
  /** The values below are null for an unpriced row: valuing it at 0 would show a loss of the whole cost. */
  marketValue: number | null;
  weight: number | null;
  floatingProfit: number | null;
  capitalReturned: boolean;
  profitRate: number | null;
  allHistoryTotal: number | null;
}

/** The price a row is valued at: its current price, else its display price; 0 for none. */
export function rowPrice(row: HoldingRow): number {
  const current = toNumber(row.currentPrice);
  return current > 0 ? current : Math.max(0, toNumber(row.displayCurrentPrice));
}

export function rowFigures(row: HoldingRow, diluted: boolean, summaryTotalAsset: unknown): RowFigures {
  const cost = diluted ? toNumber(row.dilutedCost, toNumber(row.averageCost)) : toNumber(row.averageCost);
  const price = rowPrice(row);
  const priced = price > 0;
  const prevClose = toNumber(row.prevClose, price);
  const change = price - prevClose;
  const qty = toNumber(row.quantity);
  const total = toNumber(summaryTotalAsset);
  // Profit is market value minus what the shares cost: the same figure on every view of
  // the position, where (price - rounded unit cost) x quantity drifts by cents.
  const amount = rowCostAmount(row, diluted);
  const marketValue = priced ? round2(price * qty) : null;
  const floatingProfit = marketValue !== null ? round2(marketValue - amount) : null;
  const capitalReturned = cost <= 0;
  return {
    cost,
    price,
    priced,
    prevClose,
    change,
    changeRate: prevClose > 0 ? (change / prevClose) * 100 : null,
    marketValue,
    weight: marketValue !== null && total > 0 ? (marketValue / total) * 100 : null,
    floatingProfit,
    capitalReturned,
    profitRate: floatingProfit !== null && !capitalReturned && amount > 0 ? (floatingProfit / amount) * 100 : null,
    allHistoryTotal: floatingProfit === null ? null : round2(toNumber(row.historicalClosedProfit) + floatingProfit),
  };
}

function sumText(a: string, b: string): string {
  return round2(toNumber(a) + toNumber(b)).toFixed(2);
}

/** One row per security in order of first appearance, then by market value (desc), ties by id (desc). */
export function aggregateBySecurity(rows: readonly HoldingRow[]): SecurityRow[] {
  interface Acc {
    row: SecurityRow;
    totalAverage: number;
    totalDiluted: number;
    parts: string[];
  }
  const bySecurity = new Map<number, Acc>();
  for (const r of rows) {
    const qty = toNumber(r.quantity);
    const acc = bySecurity.get(r.securityId);
    if (!acc) {
      bySecurity.set(r.securityId, {
        row: { ...r, platformSummary: '', profitRate: '0' },
        totalAverage: rowCostAmount(r, false),
        totalDiluted: rowCostAmount(r, true),
        parts: [`${r.platformName} ${r.quantity}`],
      });
      continue;
    }
    const a = acc.row;
    a.quantity = toNumber(a.quantity) + qty;
    a.availableQuantity = toNumber(a.availableQuantity) + toNumber(r.availableQuantity);
    a.marketValue = sumText(a.marketValue, r.marketValue);
    a.floatingProfit = sumText(a.floatingProfit, r.floatingProfit);
    a.dailyProfit = sumText(a.dailyProfit, r.dailyProfit);
    a.dailyProfitBase = sumText(a.dailyProfitBase, r.dailyProfitBase);
    a.historicalClosedProfit = sumText(a.historicalClosedProfit, r.historicalClosedProfit);
    a.historicalClosedCyclesCount = toNumber(a.historicalClosedCyclesCount) + toNumber(r.historicalClosedCyclesCount);
    if (r.yesterdayDailyProfit !== null && r.yesterdayDailyProfit !== undefined) {
      a.yesterdayDailyProfit = a.yesterdayDailyProfit === null || a.yesterdayDailyProfit === undefined
        ? r.yesterdayDailyProfit
        : sumText(a.yesterdayDailyProfit, r.yesterdayDailyProfit);
    }
    if (toNumber(a.currentPrice) === 0 && toNumber(r.currentPrice) !== 0) a.currentPrice = r.currentPrice;
    if (toNumber(a.prevClose) === 0 && toNumber(r.prevClose) !== 0) a.prevClose = r.prevClose;
    if ((a.displayCurrentPrice ?? null) === null && r.displayCurrentPrice != null) a.displayCurrentPrice = r.displayCurrentPrice;
    if (!a.industry && r.industry) a.industry = r.industry;
    if ((!a.trend7d || a.trend7d.length === 0) && r.trend7d && r.trend7d.length > 0) a.trend7d = r.trend7d;
    acc.totalAverage += rowCostAmount(r, false);
    acc.totalDiluted += rowCostAmount(r, true);
    acc.parts.push(`${r.platformName} ${r.quantity}`);
  }
  const out: SecurityRow[] = [];
  for (const acc of bySecurity.values()) {
    const a = acc.row;
    const qty = toNumber(a.quantity);
    a.averageCost = qty !== 0 ? (acc.totalAverage / qty).toFixed(3) : '0';
    a.dilutedCost = qty !== 0 ? (acc.totalDiluted / qty).toFixed(3) : '0';
    a.averageCostAmount = String(roundTo(acc.totalAverage, 4));
    a.dilutedCostAmount = String(roundTo(acc.totalDiluted, 4));
    a.profitRate = acc.totalAverage > 0 ? (toNumber(a.floatingProfit) / acc.totalAverage).toFixed(4) : '0';
    a.marketValue = round2(toNumber(a.marketValue)).toFixed(2);
    a.platformSummary = acc.parts.join(' / ');
    out.push(a);
  }
  return out.sort((x, y) => toNumber(y.marketValue) - toNumber(x.marketValue) || y.securityId - x.securityId);
}

export interface PlatformAsset {
  platformId: number;
  name: string;
  balance: number;
  marketValue: number;
  holdingCount: number;
  totalAsset: number;
}

export function platformAssets(
  platforms: readonly { id: number; name: string; balance?: string | null }[],
  rows: readonly HoldingRow[],
): PlatformAsset[] {
  const map = new Map<number, PlatformAsset>();
  for (const p of platforms) {
    map.set(p.id, { platformId: p.id, name: p.name, balance: toNumber(p.balance), marketValue: 0, holdingCount: 0, totalAsset: 0 });
  }
  for (const r of rows) {
    let a = map.get(r.platformId);
    if (!a) {
      a = { platformId: r.platformId, name: `平台#${r.platformId}`, balance: 0, marketValue: 0, holdingCount: 0, totalAsset: 0 };
      map.set(r.platformId, a);
    }
    a.marketValue = round2(a.marketValue + round2(rowPrice(r) * toNumber(r.quantity)));
    a.holdingCount += 1;
  }
  const out = [...map.values()];
  for (const a of out) a.totalAsset = round2(a.balance + a.marketValue);
  return out.sort((x, y) => y.totalAsset - x.totalAsset || x.platformId - y.platformId);
}

function signed(n: number, text: string): string {
  return `${n >= 0 ? '+' : ''}${text}`;
}

/** The hover text of the profit cell: the security's whole history. */
export function allHistoryNote(
  row: HoldingRow,
  figures: RowFigures,
  perSecurity: boolean,
  money: (n: number) => string,
): string {
  const header = perSecurity ? '【单票全历史总账(多平台汇总)】' : '【单票全历史总账】';
  const n = toNumber(row.historicalClosedCyclesCount);
  const show = (v: number | null) => (v === null ? '--' : signed(v, money(v)));
  if (n > 0) {
    const closed = toNumber(row.historicalClosedProfit);
    return [
      header,
      `• 历史已结清 ${n} 轮：${signed(closed, money(closed))}`,
      `• 当前在持波段：${show(figures.floatingProfit)}`,
      `• 全历史累计总盈亏：${show(figures.allHistoryTotal)}`,
    ].join('\n');
  }
  return [header, '• 首次建仓标的，无历史清仓轮次', `• 全历史累计盈亏即当前在持：${show(figures.floatingProfit)}`].join('\n');
}

/** "+" before a positive figure. */
export function plus(n: number): string {
  return n > 0 ? '+' : '';
}

export function readDilutedPreference(text: string | null): boolean {
  return text === 'true';
}

/** The summary cards' figures with the unpriced positions left out of value and profit. */
export interface CardFigures {
  totalMarketValue: number;
  totalAsset: number;
  totalProfit: number;
  totalProfitRate: number;
  /** Positions without any price: counted at their cost, so neither a gain nor a loss. */
  unpricedCount: number;
}

/**
 * The back end values a position without a price at 0, which shows its whole cost as a
 * loss in the total profit and the total asset. The cards count such a position at its
 * cost instead (no gain, no loss) and say how many there are; with every position
 * priced they are the summary's own figures.
 */
export function cardFigures(summary: HoldingsSummary, rows: readonly HoldingRow[]): CardFigures {
  let unpricedCount = 0;
  let unpricedCost = 0;
  for (const r of rows) {
    if (rowPrice(r) > 0) continue;
    unpricedCount += 1;
    unpricedCost = round2(unpricedCost + Math.max(0, rowCostAmount(r, false)));
  }
  const totalProfit = toNumber(summary.totalProfit);
  const rate = toNumber(summary.totalProfitRate);
  const adjustedProfit = round2(totalProfit + unpricedCost);
  // The rate's base (the net inflow) is the summary's own: profit / rate.
  const base = rate !== 0 ? totalProfit / rate : 0;
  return {
    totalMarketValue: toNumber(summary.totalMarketValue),
    totalAsset: round2(toNumber(summary.totalAsset) + unpricedCost),
    totalProfit: adjustedProfit,
    totalProfitRate: unpricedCost === 0 ? rate : base !== 0 ? adjustedProfit / base : 0,
    unpricedCount,
  };
}

export const HOLDINGS_EXPORT_SHEETS = { platform: '持仓快照(明细)', summary: '持仓快照(汇总)' } as const;

/** The columns of the holdings snapshot; the last but one names the account, or the accounts of a security. */
export function holdingsExportColumns(perSecurity: boolean): string[] {
  return [
    '证券代码', '证券名称', '持仓数量', '可用数量', '持仓成本', '累计成本', '当前现价', '持仓市值', '当日盈亏', '浮动盈亏', '浮动收益率(%)',
    perSecurity ? '所属券商分布' : '所属券商', '行业',
  ];
}

/** Quantities, costs, prices, amounts and the rate are figures; code, name, accounts and industry text. */
export const HOLDINGS_EXPORT_COLUMN_KINDS = [
  'TEXT', 'TEXT', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'NUMBER', 'TEXT', 'TEXT',
] as const;

/**
 * The rows of the holdings snapshot as the table shows them under the chosen cost basis:
 * the received texts of the position, and the page's own floating profit and rate (a row
 * without any price has neither, as on screen).
 */
export function holdingsExportRows(rows: readonly (HoldingRow | SecurityRow)[], perSecurity: boolean, diluted: boolean): string[][] {
  return rows.map((r) => {
    const f = rowFigures(r, diluted, 0);
    const rate = f.capitalReturned ? '本金已收回' : f.profitRate === null ? '--' : `${f.profitRate.toFixed(2)}%`;
    return [
      r.code, r.name, String(r.quantity), String(r.availableQuantity), r.averageCost, r.dilutedCost, r.currentPrice,
      r.marketValue, r.dailyProfit, f.floatingProfit === null ? '--' : f.floatingProfit.toFixed(2), rate,
      perSecurity ? (r as SecurityRow).platformSummary : r.platformName, r.industry ?? '',
    ];
  });
}
