// Infers a broker account's fee rates from pasted statement text: one or more
// executed trades with their fees, as a table copied from a desktop client, the
// label/value lines of a phone app, or one line of free text. Everything here is
// pure and runs in the page; the back end only stores the rates it is given.

export type ParseFormat = 'table' | 'vertical' | 'inline';

export interface StatementSample {
  parseFormat?: ParseFormat;
  amount?: number;
  price?: number;
  quantity?: number;
  commission?: number;
  /** Exchange handling and regulatory fees, added up. */
  regulatoryFees?: number;
  tax?: number;
  transferFee?: number;
  settlementFee?: number;
  stockCode?: string;
  stockName?: string;
  /** The raw direction text. */
  tradeSide?: string;
  /** YYYY-MM-DD. */
  tradeDate?: string;
}

export interface SummaryStats {
  totalRows: number;
  stockCount: number;
  fundCount: number;
  buyCount: number;
  sellCount: number;
  hasLargeOrder: boolean;
  hasSellOrder: boolean;
  hasFundOrder: boolean;
}

export interface FeeRateInference {
  commissionRateStock: string;
  commissionRateFund: string;
  taxRate: string;
  transferFeeRateSh: string;
  transferFeeRateSz: string;
  minFee: string;
  detectedType: 'stock' | 'fund' | 'mixed';
  stockCode?: string;
  stockName?: string;
  tradeSide?: string;
  amount?: number;
  commission?: number;
  regulatoryFees?: number;
  tax?: number;
  transferFee?: number;
  isLikelyMinFeeCapped: boolean;
  warningMessage?: string;
  parseFormat: ParseFormat;
  analyzedCount: number;
  summaryStats: SummaryStats;
}

/** Commission rates brokers commonly charge; an inferred rate close to one is taken as it. */
export const BROKER_RATES = [
  0.00005, 0.00008, 0.0001, 0.00012, 0.00013, 0.000135, 0.00014, 0.00015, 0.00018, 0.0002, 0.00025, 0.0003,
] as const;

/** At or above this trade value the 5-yuan minimum commission cannot hide the real rate. */
const LARGE_ORDER = 20_000;

// ---------------------------------------------------------------- building blocks

export function normalizeHeaderLabel(label: string): string {
  return label
    .replace(/\([^)]*\)/g, '')
    .replace(/（[^）]*）/g, '')
    .replace(/\[[^\]]*\]/g, '')
    .replace(/【[^】]*】/g, '')
    .replace(/[*:：\s]/g, '')
    .trim()
    .toLowerCase();
}

export function cleanCell(cell: string): string {
  return cell.replace(/[￥¥$]/g, '').trim();
}

/** The leading decimal number of a cleaned cell (trailing text ignored), or undefined. */
export function cellNumber(cell: string): number | undefined {
  const match = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(cleanCell(cell));
  if (!match) return undefined;
  const n = Number(match[0]);
  return Number.isFinite(n) ? n : undefined;
}

export function extractStatementDate(text: string): string | undefined {
  const written = /(\d{4})[-/年.](\d{1,2})[-/月.](\d{1,2})/.exec(text);
  if (written) {
    const [, y, m, d] = written as unknown as [string, string, string, string];
    return `${y}-${m.padStart(2, '0')}-${d.padStart(2, '0')}`;
  }
  const compact = /\b((?:19|20)\d{2})(\d{2})(\d{2})\b/.exec(text);
  if (compact) return `${compact[1]}-${compact[2]}-${compact[3]}`;
  return undefined;
}

const FUND_CODE_PREFIXES = ['51', '56', '58', '15', '16'];

export function isFundSample(sample: StatementSample): boolean {
  const code = sample.stockCode ?? '';
  if (FUND_CODE_PREFIXES.some((p) => code.startsWith(p))) return true;
  const name = sample.stockName ?? '';
  return ['ETF', '基金', 'LOF'].some((word) => name.includes(word));
}

/** Fixed to `digits` decimals, then written in its shortest form ("0.000250" -> "0.00025"). */
export function formatRate(rate: number, digits = 6): string {
  const fixed = Number(rate.toFixed(digits));
  if (fixed === 0) return '0';
  // toFixed already bounds the digits; String() then drops the trailing zeros,
  // but small numbers would come out in exponent form.
  const text = String(fixed);
  return /e/i.test(text) ? fixed.toFixed(digits).replace(/\.?0+$/, '') : text;
}

export function snapFeeRate(rate: number): number {
  for (const entry of BROKER_RATES) {
    if (Math.abs(rate - entry) / entry < 0.035) return entry;
  }
  return Number(rate.toFixed(5));
}

const includesAny = (text: string, words: readonly string[]) => words.some((w) => text.includes(w));
const abs = (n: number) => Math.abs(n);

function splitLines(text: string, dropCommas = false): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => (dropCommas ? line.replace(/,/g, '') : line).trim())
    .filter((line) => line !== '');
}

// ---------------------------------------------------------------- table

const SEPARATORS: readonly (string | RegExp)[] = ['\t', ',', '|', ';', /\s{2,}/, /\s+/];
const HEADER_WORDS = [
  '代码', '名称', '类别', '操作', '买卖', '价格', '单价', '均价', '数量', '股数', '金额', '佣金', '手续费', '印花税', '过户费',
  '经手费', '证管费', '规费', '结算费',
];

function splitCells(line: string, separator: string | RegExp): string[] {
  return line.split(separator).map((cell) => cell.trim().replace(/,/g, ''));
}

type TableRule = (sample: StatementSample, label: string, cell: string, n: number | undefined) => boolean;

// Applied in order to each (label, cell); the first that takes the pair wins, and a
// rule whose condition fails leaves the pair to those after it.
const TABLE_RULES: readonly TableRule[] = [
  (s, l, _c, n) => {
    if (!(includesAny(l, ['成交金额', '成交额', '成交总额', '结算金额']) || l === '金额') || n === undefined || n <= 0) return false;
    s.amount = n;
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['发生金额', '清算金额']) || n === undefined || s.amount !== undefined) return false;
    s.amount = abs(n);
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['价格', '单价', '均价', '结算价']) || n === undefined) return false;
    s.price = n;
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['数量', '股数', '成交量', '发生数']) || n === undefined) return false;
    s.quantity = abs(n);
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['佣金', '手续费', '交易费']) || includesAny(l, ['其他', '服务']) || n === undefined) return false;
    s.commission = abs(n);
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['经手费', '证管费', '规费', '征管费', '监管费']) || n === undefined) return false;
    s.regulatoryFees = (s.regulatoryFees ?? 0) + abs(n);
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['印花税', '税费', '税金']) || n === undefined) return false;
    s.tax = abs(n);
    return true;
  },
  (s, l, _c, n) => {
    if (!l.includes('过户费') || n === undefined) return false;
    s.transferFee = abs(n);
    return true;
  },
  (s, l, _c, n) => {
    if (!includesAny(l, ['结算费', '其他费', '杂费']) || n === undefined) return false;
    s.settlementFee = (s.settlementFee ?? 0) + abs(n);
    return true;
  },
  (s, l, c) => {
    if (!(l.includes('代码') || l === 'code' || l === 'symbol')) return false;
    s.stockCode = cleanCell(c);
    return true;
  },
  (s, l, c) => {
    if (!includesAny(l, ['名称', '标的', '股票', '简称'])) return false;
    s.stockName = cleanCell(c);
    return true;
  },
  (s, l, c) => {
    if (!includesAny(l, ['类别', '操作', '买卖', '业务', '方向', '类型'])) return false;
    s.tradeSide = cleanCell(c);
    return true;
  },
  (s, l, c) => {
    if (!(includesAny(l, ['日期', '成交时间', '委托时间']) || l === 'date') || s.tradeDate !== undefined) return false;
    const date = extractStatementDate(c);
    if (date !== undefined) s.tradeDate = date;
    return true;
  },
];

export function parseStatementTable(text: string): StatementSample[] | null {
  const lines = splitLines(text);
  if (lines.length < 2) return null;

  let best: { line: number; separator: string | RegExp; count: number } | null = null;
  for (let i = 0; i < Math.min(5, lines.length); i += 1) {
    for (const separator of SEPARATORS) {
      const count = splitCells(lines[i]!, separator).filter((cell) =>
        includesAny(normalizeHeaderLabel(cell), HEADER_WORDS),
      ).length;
      if (count > (best?.count ?? 0)) best = { line: i, separator, count };
    }
  }
  if (!best || best.count < 2) return null;

  const header = splitCells(lines[best.line]!, best.separator).map(normalizeHeaderLabel);
  const samples: StatementSample[] = [];
  for (const line of lines.slice(best.line + 1)) {
    const cells = splitCells(line, best.separator);
    if (cells.length < 2) continue;
    // A repeated label keeps its first position and takes the later value.
    const byLabel = new Map<string, string>();
    header.forEach((label, i) => {
      if (i < cells.length) byLabel.set(label, cells[i]!);
    });
    const sample: StatementSample = { parseFormat: 'table' };
    for (const [label, cell] of byLabel) {
      const n = cellNumber(cell);
      for (const rule of TABLE_RULES) if (rule(sample, label, cell, n)) break;
    }
    const { price, quantity, amount } = sample;
    if ((amount === undefined || amount <= 0) && price && quantity) {
      sample.amount = price * quantity;
    } else if ((price === undefined || price <= 0) && amount && quantity) {
      sample.price = amount / quantity;
    }
    if ((sample.amount ?? 0) > 0) samples.push(sample);
  }
  return samples.length > 0 ? samples : null;
}

// ---------------------------------------------------------------- vertical

export function parseStatementVertical(text: string): StatementSample | null {
  const lines = splitLines(text, true);
  if (lines.length < 4) return null;
  const s: StatementSample = { parseFormat: 'vertical' };
  let hits = 0;
  for (let i = 0; i < lines.length - 1; i += 1) {
    const label = normalizeHeaderLabel(lines[i]!);
    const value = cleanCell(lines[i + 1]!);
    if (value === '') break;
    const n = cellNumber(value);
    if (includesAny(label, ['成交金额', '成交额', '金额']) && n !== undefined && n > 0 && s.amount === undefined) {
      s.amount = n;
      hits += 1;
    } else if (includesAny(label, ['佣金', '手续费']) && !label.includes('其他') && n !== undefined && s.commission === undefined) {
      s.commission = abs(n);
      hits += 1;
    } else if (includesAny(label, ['经手费', '证管费', '规费']) && n !== undefined) {
      s.regulatoryFees = (s.regulatoryFees ?? 0) + abs(n);
      hits += 1;
    } else if (includesAny(label, ['印花税', '税']) && n !== undefined && s.tax === undefined) {
      s.tax = abs(n);
      hits += 1;
    } else if (label.includes('过户费') && n !== undefined && s.transferFee === undefined) {
      s.transferFee = abs(n);
      hits += 1;
    } else if ((label.includes('代码') || label === 'code') && s.stockCode === undefined) {
      const code = /\b\d{6}\b/.exec(value);
      if (code) s.stockCode = code[0];
    } else if (includesAny(label, ['名称', '股票']) && s.stockName === undefined) {
      s.stockName = value;
    } else if ((includesAny(label, ['日期', '时间']) || label === 'date') && s.tradeDate === undefined) {
      const date = extractStatementDate(value);
      if (date !== undefined) s.tradeDate = date;
    }
  }
  return hits >= 2 ? s : null;
}

// ---------------------------------------------------------------- inline

const escapeForRegExp = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The number after the first key that is followed by one separator character. */
function numberAfter(text: string, keys: readonly string[], digitsOnly = false): number | undefined {
  const number = digitsOnly ? '(\\d+)' : '(\\d+(?:\\.\\d+)?)';
  const pattern = new RegExp(`(?:${keys.map(escapeForRegExp).join('|')})\\s*[:：=\\s]\\s*${number}`, 'i');
  const match = pattern.exec(text);
  return match ? Number(match[1]) : undefined;
}

export function parseStatementInline(text: string): StatementSample {
  const t = text.replace(/,/g, '');
  const s: StatementSample = { parseFormat: 'inline' };

  let amount = numberAfter(t, ['成交金额', '成交额', '成交总额', '发生金额', '结算金额', '金额']);
  if (amount === undefined) {
    const before = /(\d+(?:\.\d+)?)\s*元?\s*(?:成交金额|成交额)/.exec(t);
    if (before) amount = Number(before[1]);
  }
  if (amount !== undefined) s.amount = amount;
  if (!(amount !== undefined && amount > 0)) {
    const quantity = numberAfter(t, ['成交数量', '数量', '股数', '份数'], true);
    const price = numberAfter(t, ['成交价格', '成交均价', '价格', '单价']);
    if (quantity !== undefined && price !== undefined && quantity > 0 && price > 0) s.amount = quantity * price;
  }

  const commission = numberAfter(t, ['净佣金', '券商佣金', '交易佣金', '佣金', '手续费', '交易费']);
  if (commission !== undefined) s.commission = commission;
  const regulatory = (numberAfter(t, ['经手费']) ?? 0) + (numberAfter(t, ['证管费', '监管费']) ?? 0);
  if (regulatory > 0) s.regulatoryFees = regulatory;
  const tax = numberAfter(t, ['印花税', '印花税费', '税费']);
  if (tax !== undefined) s.tax = tax;
  const transfer = numberAfter(t, ['证券过户费', '登记过户费', '过户费', '过户']);
  if (transfer !== undefined) s.transferFee = transfer;

  const code = /\b(?:60|68|00|30|51|56|58|15|16)\d{4}\b/.exec(t);
  if (code) s.stockCode = code[0];
  const name = /(?:证券名称|标的名称|股票名称|名称)\s*[:：=\s]?\s*([\u4e00-\u9fa5A-Za-z0-9]+)/.exec(t);
  if (name) s.stockName = name[1];
  const date =
    /(?<![0-9A-Za-z_])(?:19|20)\d{2}[-/年.]\d{1,2}[-/月.]\d{1,2}(?![0-9A-Za-z_])/.exec(t) ??
    /\b(?:19|20)\d{6}\b/.exec(t);
  if (date) {
    const tradeDate = extractStatementDate(date[0]);
    if (tradeDate !== undefined) s.tradeDate = tradeDate;
  }
  return s;
}

// ---------------------------------------------------------------- analysis

const fee = (s: StatementSample) => (s.commission ?? 0) + (s.regulatoryFees ?? 0);
const isReliable = (s: StatementSample) => (s.amount ?? 0) >= LARGE_ORDER || fee(s) > 5.05;

/** Newest dated samples first, dated before undated, then the larger trade first. */
function byRecency(a: StatementSample, b: StatementSample): number {
  if (a.tradeDate && b.tradeDate && a.tradeDate !== b.tradeDate) return a.tradeDate < b.tradeDate ? 1 : -1;
  if (a.tradeDate && !b.tradeDate) return -1;
  if (!a.tradeDate && b.tradeDate) return 1;
  return (b.amount ?? 0) - (a.amount ?? 0);
}

/** A rate per ten thousand with one decimal, after snapping: 0.00025 -> "2.5". */
const perTenThousand = (rate: number) => (Number(formatRate(snapFeeRate(rate))) * 10_000).toFixed(1);

function sumOf(samples: readonly StatementSample[], key: 'amount' | 'commission' | 'tax' | 'transferFee' | 'regulatoryFees') {
  const present = samples.filter((s) => s[key] !== undefined);
  return present.length === 0 ? undefined : present.reduce((total, s) => total + (s[key] ?? 0), 0);
}

export function analyzeSamples(samples: readonly StatementSample[], parseFormat: ParseFormat): FeeRateInference {
  const n = samples.length;
  const stocks = samples.filter((s) => !isFundSample(s));
  const funds = samples.filter((s) => isFundSample(s));
  const buys = samples.filter((s) => s.tradeSide === undefined || s.tradeSide.includes('买'));
  const sells = samples.filter((s) => s.tradeSide?.includes('卖'));
  const detectedType = stocks.length > 0 && funds.length > 0 ? 'mixed' : funds.length > 0 ? 'fund' : 'stock';

  const recent = [...samples].sort(byRecency);
  const pool = (stocks.length > 0 ? [...stocks] : [...samples]).sort(byRecency);
  const base = pool.find(isReliable) ?? pool[0];

  let commissionRateStock = '0.00025';
  let minFee = '5.0';
  let isLikelyMinFeeCapped = false;
  let warningMessage: string | undefined;

  if (base && (base.amount ?? 0) > 0 && base.commission !== undefined) {
    const amount = base.amount!;
    const total = fee(base);
    if (Math.abs(total - 5) < 0.02 && amount <= LARGE_ORDER) {
      isLikelyMinFeeCapped = true;
      commissionRateStock = formatRate(Math.min(total / amount, 0.00025));
      warningMessage =
        n === 1
          ? `本笔成交金额较小(¥${amount.toFixed(2)})且佣金恰好为 5.00 元，可能触发了单笔最低 5 元起征点。`
          : '所提供的样本中未发现大于2万元的大额股票成交，佣金均处于 5 元起征点附近。';
    } else {
      commissionRateStock = formatRate(snapFeeRate(total / amount));
      minFee = total > 0 && total < 4.99 ? '0.0' : '5.0';
    }
  }

  const reliable = pool.filter(isReliable);
  if (reliable.length >= 2) {
    const dated = reliable.filter((s) => s.tradeDate);
    if (dated.length >= 2) {
      const newest = dated[0]!;
      const oldest = dated[dated.length - 1]!;
      if (newest.tradeDate !== oldest.tradeDate) {
        const rateOf = (s: StatementSample) => fee(s) / (s.amount || 1);
        const [r1, r0] = [rateOf(newest), rateOf(oldest)];
        if (Math.abs(r1 - r0) / Math.max(r1, r0) > 0.15) {
          warningMessage =
            `💡 检测到历史样本存在费率调整（早期 ${oldest.tradeDate} 费率约 ${perTenThousand(r0)}‱，` +
            `近期 ${newest.tradeDate} 费率约 ${perTenThousand(r1)}‱），系统已按最新日期推导当前生效费率。`;
        }
      }
    }
  }

  let commissionRateFund = commissionRateStock;
  const fund = recent.find(isFundSample);
  if (fund && (fund.amount ?? 0) > 0 && fund.commission !== undefined) {
    commissionRateFund = formatRate(snapFeeRate(fee(fund) / fund.amount!));
  }

  let taxRate = detectedType === 'fund' ? '0.0' : '0.0005';
  const taxed = recent.find((s) => s.tradeSide?.includes('卖') && (s.tax ?? 0) > 0 && (s.amount ?? 0) > 0);
  if (taxed) {
    const t = taxed.tax! / taxed.amount!;
    taxRate = Math.abs(t - 0.0005) < 0.0002 ? '0.0005' : Math.abs(t - 0.001) < 0.0003 ? '0.001' : formatRate(t, 5);
  }

  let transferRate = '0.00001';
  const transferred = recent.find((s) => (s.transferFee ?? 0) > 0 && (s.amount ?? 0) > 0);
  if (transferred) {
    const t = transferred.transferFee! / transferred.amount!;
    transferRate =
      Math.abs(t - 0.00001) < 0.000005 ? '0.00001' : Math.abs(t - 0.00002) < 0.000008 ? '0.00002' : formatRate(t, 6);
  }

  const result: FeeRateInference = {
    commissionRateStock,
    commissionRateFund,
    taxRate,
    transferFeeRateSh: transferRate,
    transferFeeRateSz: transferRate,
    minFee,
    detectedType,
    isLikelyMinFeeCapped,
    parseFormat,
    analyzedCount: n,
    summaryStats: {
      totalRows: n,
      stockCount: stocks.length,
      fundCount: funds.length,
      buyCount: buys.length,
      sellCount: sells.length,
      hasLargeOrder: samples.some((s) => (s.amount ?? 0) >= LARGE_ORDER),
      hasSellOrder: sells.length > 0,
      hasFundOrder: funds.length > 0,
    },
  };
  if (warningMessage !== undefined) result.warningMessage = warningMessage;

  const assign = <K extends keyof FeeRateInference>(key: K, value: FeeRateInference[K] | undefined) => {
    if (value !== undefined) result[key] = value;
  };
  if (n === 1) {
    const one = base ?? samples[0]!;
    assign('stockCode', one.stockCode);
    assign('stockName', one.stockName);
    assign('tradeSide', one.tradeSide);
    assign('amount', one.amount);
    assign('commission', one.commission);
    assign('tax', one.tax);
    assign('transferFee', one.transferFee);
    assign('regulatoryFees', one.regulatoryFees);
  } else {
    assign('amount', sumOf(samples, 'amount'));
    assign('commission', sumOf(samples, 'commission'));
    assign('tax', sumOf(samples, 'tax'));
    assign('transferFee', sumOf(samples, 'transferFee'));
    const regulatory = sumOf(samples, 'regulatoryFees');
    if (regulatory !== undefined && regulatory > 0) result.regulatoryFees = regulatory;
  }
  return result;
}

export function inferFeeRates(text: string): FeeRateInference | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const table = parseStatementTable(trimmed);
  if (table) return analyzeSamples(table, 'table');
  const vertical = parseStatementVertical(trimmed);
  if (vertical && (vertical.amount ?? 0) > 0) return analyzeSamples([vertical], 'vertical');
  const inline = parseStatementInline(trimmed);
  if ((inline.amount ?? 0) > 0) return analyzeSamples([inline], 'inline');
  return null;
}

/** The row-count chip of several samples: "3笔股票 1笔ETF (1笔卖出)". */
export function sampleCountText(stats: SummaryStats): string {
  const parts: string[] = [];
  if (stats.stockCount > 0) parts.push(`${stats.stockCount}笔股票`);
  if (stats.fundCount > 0) parts.push(`${stats.fundCount}笔ETF`);
  if (stats.sellCount > 0) parts.push(`(${stats.sellCount}笔卖出)`);
  return parts.join(' ');
}

// ---------------------------------------------------------------- examples

const tableText = (rows: readonly string[][]) => rows.map((row) => row.join('\t')).join('\n');

export const FEE_RATE_EXAMPLES: readonly { label: string; text: string }[] = [
  {
    label: '多笔混合交割单 (大额+卖出+ETF+小额)',
    text: tableText([
      ['证券代码', '证券名称', '委托类别', '成交价格', '成交数量', '成交金额', '发生金额', '佣金', '印花税', '过户费', '经手费', '证管费'],
      ['000063', '中兴通讯', '买入', '35.50', '100', '3550.00', '-3555.04', '4.81', '0.00', '0.04', '0.12', '0.07'],
      ['600519', '贵州茅台', '买入', '1600.00', '100', '160000.00', '-160025.60', '24.00', '0.00', '1.60', '5.44', '3.20'],
      ['002594', '比亚迪', '卖出', '200.00', '500', '100000.00', '99924.00', '25.00', '50.00', '1.00', '3.40', '2.00'],
      ['510300', '沪深300ETF', '买入', '3.500', '10000', '35000.00', '-35003.50', '3.50', '0.00', '0.00', '0.00', '0.00'],
    ]),
  },
  {
    label: '单笔PC表格 (带经手费/证管费)',
    text: tableText([
      ['证券代码', '证券名称', '委托类别', '成交价格', '成交数量', '成交金额', '发生金额', '佣金', '印花税', '过户费', '结算费', '其他费', '增值服务费', '经手费', '证管费'],
      ['000063', '中兴通讯', '买入', '35.5', '100', '3550', '-3555.04', '4.81', '0', '0.04', '0', '0', '', '0.12', '0.07'],
    ]),
  },
  {
    label: '单笔股票大额万1.5',
    text: '买入 贵州茅台(600519) 100股 成交价格: 1600.00 成交金额: 160000.00 佣金: 24.00 印花税: 0.00 过户费: 1.60 发生金额: -160025.60',
  },
  {
    label: '手机App垂直流水',
    text: ['成交金额', '50000.00', '佣金', '7.50', '印花税', '25.00', '过户费', '0.50'].join('\n'),
  },
  {
    label: '小额触发5元起征点',
    text: '买入 平安银行(000001) 200股 成交价格: 12.50 成交金额: 2500.00 佣金: 5.00 过户费: 0.03',
  },
];
