import { formatCurrency, toNumber } from '../../../lib/numbers';
import type { BreakdownEntry, PerformanceNote, TradeJournal } from '../analysisRules';

/** The rules of the journal editor, its preview and the journal sub-tab, free of React. */

export interface MoodOption {
  score: number;
  label: string;
  description: string;
}

export const MOOD_OPTIONS: readonly MoodOption[] = [
  { score: 5, label: '😀 冷静守纪', description: '完全按照计划执行，心如止水' },
  { score: 4, label: '🙂 模式内操作', description: '正常按策略买卖，微小执行偏差' },
  { score: 3, label: '😐 心态平稳', description: '无明显情绪波动，中规中矩' },
  { score: 2, label: '😟 稍显急躁/FOMO', description: '有冲动追高或焦虑念头' },
  { score: 1, label: '😡 情绪失控/乱买', description: '报复性交易或赌徒心态' },
];

export interface JournalTemplate {
  name: string;
  title: string;
  content: string;
}

export const JOURNAL_TEMPLATES: readonly JournalTemplate[] = [
  {
    name: '标准四步复盘法',
    title: '每日交易复盘与策略反思',
    content: [
      '### 1. 盘面总览与大盘环境',
      '- **大盘状态**：大盘放量冲高回落，成交额万亿，情绪处于退潮期。',
      '- **主线板块**：半导体算力强势，新能源震荡整理。',
      '',
      '### 2. 今日操作与买卖逻辑',
      '- **标的 A**：买入原因符合模式内突破放量，仓位控制良好。',
      '- **做T情况**：日内高抛低吸，降低成本 1.2%。',
      '',
      '### 3. 情绪与违规失误检讨',
      '- **纪律执行**：早盘险些冲动追高跟风杂毛，后按计划撤单。',
      '- **主要失误**：止盈稍显犹豫，回撤了部分浮盈。',
      '',
      '### 4. 明日应对与作战计划',
      '- **持仓策略**：观察明日早盘前 15 分钟承接力度，破 5 日线果断离场。',
      '- **关注标的**：关注核心龙头回调低吸机会。',
    ].join('\n'),
  },
  {
    name: '周度/月度策略复盘',
    title: '周期性交易体系诊断总结',
    content: [
      '### 1. 核心盈利模式归因',
      '- 本周期盈利主要来自于【趋势低吸】与【日内做T】。',
      '- 胜率达到 65%，盈亏比保持在 2.5:1。',
      '',
      '### 2. 亏损黑洞排查',
      '- 亏损主要集中在午后冲动开仓弱势杂毛股。',
      '- 后续禁止在 13:00~14:00 期间盲目买入。',
      '',
      '### 3. 纪律与心理状态评估',
      '- 情绪冷静度总体良好，严格执行止损线。',
      '',
      '### 4. 改进措施与资金管理',
      '- 单票仓位上限严格限制在 25% 以内。',
    ].join('\n'),
  },
];

export const DEFAULT_TITLE = '每日交易复盘';
export const TEMPLATE_QUESTION = '应用新模板将覆盖当前编辑区内容，是否继续？';

export interface EditorFields {
  date: string;
  title: string;
  content: string;
  moodScore: number;
}

/** The fields an opening starts from: the journal's, or today's (local) day with the first template. */
export function initialEditorFields(journal: TradeJournal | null | undefined, initialDate: string | null | undefined, today: string): EditorFields {
  if (journal) {
    return {
      date: String(journal.date).slice(0, 10),
      title: journal.title?.trim() ? journal.title : DEFAULT_TITLE,
      content: journal.contentMd ?? '',
      moodScore: journal.moodScore ?? 3,
    };
  }
  return { date: initialDate || today, title: DEFAULT_TITLE, content: JOURNAL_TEMPLATES[0]!.content, moodScore: 3 };
}

/** A template asks first only when it would overwrite text that is not blank. */
export function templateNeedsQuestion(content: string): boolean {
  return content.trim() !== '';
}

/** What `save_trade_journal` is sent: a blank title is left out. */
export function saveInput(fields: EditorFields): Record<string, unknown> {
  const input: Record<string, unknown> = { date: fields.date.trim(), contentMd: fields.content, moodScore: fields.moodScore };
  const title = fields.title.trim();
  if (title) input.title = title;
  return input;
}

export interface InsertResult {
  text: string;
  caret: number;
}

/** The text with the selection [start, end) replaced by the insert, and where the caret goes after it. */
export function insertAtSelection(text: string, start: number, end: number, insert: string): InsertResult {
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  return { text: text.slice(0, a) + insert + text.slice(b), caret: a + insert.length };
}

export interface FactTransaction {
  id: number;
  securityId: number;
  txnType: string;
  quantity: number | string;
  price: string | number;
  amount: string | number;
}

export interface FactSecurity {
  id: number;
  code: string;
  name: string;
}

function signedAmount(value: unknown, masked: boolean): string {
  const n = toNumber(value);
  return `${n > 0 ? '+' : ''}${masked ? '****' : formatCurrency(n)}`;
}

/** The Markdown block of a day's facts; masked amounts are inserted masked. */
export function factsBlock(
  date: string,
  transactions: readonly FactTransaction[],
  securities: ReadonlyMap<number, FactSecurity>,
  entry: BreakdownEntry | null,
  masked: boolean,
): string {
  const lines = ['', `> ### 📊 ${date} 交易事实快照`];
  if (entry) {
    lines.push(`> - **当日净盈亏**：${signedAmount(entry.totalProfit, masked)} (${(toNumber(entry.totalReturnRate) * 100).toFixed(2)}%)`);
    if (entry.accounts.length > 0) {
      lines.push(`> - **账户拆解**：${entry.accounts.map((a) => `${a.platformName}: ${signedAmount(a.dailyProfit, masked)}`).join(' | ')}`);
    }
  }
  if (transactions.length > 0) {
    lines.push(`> - **成交流水 (${transactions.length}笔)**：`);
    for (const t of transactions) {
      const security = securities.get(t.securityId);
      const type = t.txnType === 'BUY' ? '🟢 买入' : t.txnType === 'SELL' ? '🔴 卖出' : t.txnType;
      const name = security?.name ?? `标的#${t.securityId}`;
      lines.push(`>   - ${type} **${name}**${security ? ` (${security.code})` : ''} ${t.quantity}股 @ ${t.price}元`);
    }
  }
  lines.push('');
  return lines.join('\n');
}

// ---------------------------------------------------------------- the preview

export type InlinePart = { kind: 'text' | 'bold' | 'code'; text: string };

/** Bold between double asterisks first, then inline code between backticks in what is left. */
export function inlineParts(text: string): InlinePart[] {
  const parts: InlinePart[] = [];
  const bold = text.split('**');
  // An unpaired last "**" stays as text.
  const paired = bold.length % 2 === 1 ? bold : [...bold.slice(0, -2), `${bold[bold.length - 2]}**${bold[bold.length - 1]}`];
  paired.forEach((piece, i) => {
    if (piece === '') return;
    if (i % 2 === 1) {
      parts.push({ kind: 'bold', text: piece });
      return;
    }
    const code = piece.split('`');
    const codePaired = code.length % 2 === 1 ? code : [...code.slice(0, -2), `${code[code.length - 2]}\`${code[code.length - 1]}`];
    codePaired.forEach((c, j) => {
      if (c !== '') parts.push({ kind: j % 2 === 1 ? 'code' : 'text', text: c });
    });
  });
  return parts;
}

/**
 * The page address of an image target, or null when the preview must not request it.
 * Only a stored screenshot is drawn: "journal_images/<plain file name>". A web address,
 * a data URL, an absolute or climbing path would have the page fetch whatever a note
 * names (in a page whose bridge runs every command), so those show their caption only.
 */
export function journalImageSrc(target: string): string | null {
  const match = /^journal_images\/([^/\\?#]+)$/.exec(target);
  if (!match) return null;
  const name = match[1]!;
  if (name === '.' || name === '..' || name.includes('..') || name.includes(':') || name.includes('%')) return null;
  return `asset://localhost/journal_images/${name}`;
}

export type PreviewLine =
  | { kind: 'heading'; level: 1 | 2 | 3; text: string }
  | { kind: 'image'; alt: string; target: string; src: string | null; caption: string }
  | { kind: 'bullet' | 'quote' | 'paragraph'; parts: InlinePart[] }
  | { kind: 'gap' };

const IMAGE_LINE = /^!\[([^\]]*)\]\(([^)]*)\)$/;

export function previewLines(content: string): PreviewLine[] {
  return content.split('\n').map((raw): PreviewLine => {
    const line = raw.trim();
    if (line === '') return { kind: 'gap' };
    if (line.startsWith('### ')) return { kind: 'heading', level: 3, text: line.slice(4) };
    if (line.startsWith('## ')) return { kind: 'heading', level: 2, text: line.slice(3) };
    if (line.startsWith('# ')) return { kind: 'heading', level: 1, text: line.slice(2) };
    const image = IMAGE_LINE.exec(line);
    if (image) {
      const [, alt = '', target = ''] = image;
      return { kind: 'image', alt, target, src: journalImageSrc(target), caption: `📷 ${alt || target}` };
    }
    if (line.startsWith('- ') || line.startsWith('* ')) return { kind: 'bullet', parts: inlineParts(line.slice(2)) };
    if (line.startsWith('> ')) return { kind: 'quote', parts: inlineParts(line.slice(2)) };
    return { kind: 'paragraph', parts: inlineParts(raw) };
  });
}

// ---------------------------------------------------------------- the sub-tab

export interface MoodBadge {
  icon: string;
  label: string;
  className: string;
}

export const MOOD_BADGES: Record<number, MoodBadge> = {
  5: { icon: '🧘', label: '冷静执行', className: 'bg-blue-100 text-blue-700' },
  4: { icon: '😊', label: '状态良好', className: 'bg-emerald-100 text-emerald-700' },
  3: { icon: '😐', label: '平静客观', className: 'bg-slate-100 text-slate-700' },
  2: { icon: '😨', label: '焦虑犹豫', className: 'bg-amber-100 text-amber-700' },
  1: { icon: '💥', label: '情绪失控', className: 'bg-rose-100 text-rose-700' },
};

/** Notes of a date that has no loaded journal, in reply order. */
export function legacyNotes(notes: readonly PerformanceNote[], journals: readonly TradeJournal[]): PerformanceNote[] {
  const dates = new Set(journals.map((j) => String(j.date).slice(0, 10)));
  return notes.filter((n) => !dates.has(String(n.date).slice(0, 10)));
}

/** The account a note belongs to, in words: 0 is every account; an id no account has any more shows as its number. */
export function noteAccountName(platformId: number, platforms: readonly { id: number; name: string }[]): string {
  if (platformId === 0) return '全部账户';
  return platforms.find((p) => p.id === platformId)?.name ?? `账户 #${platformId}`;
}

export type CandidateFilter = 'ALL' | 'LOSS' | 'PROFIT';

export interface ReviewCandidate {
  cycleId: number;
  platformId: number;
  platformName: string;
  securityId: number;
  code: string;
  name: string;
  netProfit: string | number;
}

/** A break-even cycle shows only under ALL; the back end's order is kept. */
export function filterCandidates<T extends { netProfit: unknown }>(candidates: readonly T[], filter: CandidateFilter): T[] {
  if (filter === 'ALL') return [...candidates];
  return candidates.filter((c) => (filter === 'LOSS' ? toNumber(c.netProfit) < 0 : toNumber(c.netProfit) > 0));
}
