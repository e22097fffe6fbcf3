import { listenEvent, rawInvoke, USER_DATABASE_SWITCHED_EVENT, type Unlisten } from '../../lib/shell';
import { invokeCommand } from '../../lib/command';
import { todayText } from '../../components/transactionEntryRules';
import type { FilterSchema, FilterValues } from '../../components/filters/filterRules';

// ---------------------------------------------------------------- filter, query, page memory

export interface DateRange {
  startDate?: string;
  endDate?: string;
}

/** What every figure of the page follows: a date range and one broker account, both optional. */
export interface AnalysisFilter {
  dateRange?: DateRange;
  platformId?: number | string | null;
}

export interface AnalysisQuery {
  platformId?: number;
  startDate?: string;
  endDate?: string;
}

export type AnalysisSubTab = 'assets' | 'tStatistics' | 'attribution' | 'journal';
export type CalendarValueType = 'amount' | 'rate';
export type CalendarGranularity = 'daily' | 'monthly';

export interface AnalysisMemory {
  filter: AnalysisFilter;
  subTab: AnalysisSubTab;
  calendarValueType: CalendarValueType;
  calendarGranularity: CalendarGranularity;
}

const INITIAL_MEMORY: AnalysisMemory = { filter: {}, subTab: 'assets', calendarValueType: 'amount', calendarGranularity: 'daily' };

/**
 * The page's choices for the life of the loaded front end. It is a plain module value, not
 * storage: a page instance made again (the shell remounts every page after a close
 * settlement) starts from it, a reload of the window starts afresh.
 */
export const analysisMemory: AnalysisMemory = { ...INITIAL_MEMORY };

export function resetAnalysisMemory(): void {
  Object.assign(analysisMemory, INITIAL_MEMORY);
}

/**
 * The memory belongs to the databases it was chosen on: after a switch to another user's
 * databases an account id of the filter names one of that user's accounts (or none), so
 * the page starts afresh. Outside the desktop shell there is nothing to listen to.
 */
export function forgetMemoryOnUserSwitch(): Promise<Unlisten | null> {
  return listenEvent(USER_DATABASE_SWITCHED_EVENT, () => resetAnalysisMemory()).catch(() => null);
}

/** The query of a filter: each key only when it holds something, the account as a number. */
export function buildAnalysisQuery(filter: AnalysisFilter): AnalysisQuery {
  const query: AnalysisQuery = {};
  const raw = filter.platformId;
  if (raw !== undefined && raw !== null && String(raw).trim() !== '') {
    const id = Number(raw);
    if (Number.isFinite(id)) query.platformId = id;
  }
  const start = filter.dateRange?.startDate?.trim();
  const end = filter.dateRange?.endDate?.trim();
  if (start) query.startDate = start;
  if (end) query.endDate = end;
  return query;
}

/** The bar's two filters, both always shown: the period and one account of the list. */
export function analysisFilterSchemas(platforms: readonly Platform[]): FilterSchema[] {
  return [
    { key: 'dateRange', label: '统计时段', type: 'date-range', defaultVisible: true },
    {
      key: 'platformId', label: '交易账户', type: 'select', defaultVisible: true, placeholder: '全部账户',
      options: platforms.map((p) => ({ label: p.name, value: String(p.id) })),
    },
  ];
}

/** The filter as the bar's values: the account as its option value. */
export function filterBarValues(filter: AnalysisFilter): FilterValues {
  const values: FilterValues = {};
  if (filter.dateRange && (filter.dateRange.startDate || filter.dateRange.endDate)) values.dateRange = { ...filter.dateRange };
  const id = filter.platformId;
  if (id !== undefined && id !== null && String(id).trim() !== '') values.platformId = String(id);
  return values;
}

/** What the bar reports, as the page's filter: an absent key is no range or every account. */
export function filterOfBarValues(values: FilterValues): AnalysisFilter {
  const filter: AnalysisFilter = {};
  const range = values.dateRange;
  if (range && typeof range === 'object' && !Array.isArray(range)) {
    const { startDate, endDate } = range as DateRange;
    if (startDate || endDate) filter.dateRange = { ...(startDate ? { startDate } : {}), ...(endDate ? { endDate } : {}) };
  }
  const id = values.platformId;
  if (typeof id === 'string' && id.trim() !== '' && Number.isFinite(Number(id))) filter.platformId = Number(id);
  return filter;
}

export function sameQuery(a: AnalysisQuery, b: AnalysisQuery): boolean {
  return a.platformId === b.platformId && a.startDate === b.startDate && a.endDate === b.endDate;
}

/** The period as the report names it. */
export function reportRangeText(query: AnalysisQuery): string {
  const { startDate, endDate } = query;
  if (startDate && endDate) return `${startDate} ~ ${endDate}`;
  if (startDate) return `自 ${startDate}`;
  if (endDate) return `至 ${endDate}`;
  return '全部历史';
}

/**
 * The arguments of a recalculation: the filter's range and account, and without an end
 * date this machine's calendar date (not the back end's UTC+8 one, so a user east or west
 * of it recalculates up to the day they see).
 */
export function recalculationInput(query: AnalysisQuery, now: Date = new Date()): Record<string, unknown> {
  const input: Record<string, unknown> = { endDate: query.endDate ?? todayText(now), mode: 'overwrite' };
  if (query.startDate) input.startDate = query.startDate;
  if (query.platformId !== undefined) input.platformId = query.platformId;
  return input;
}

// ---------------------------------------------------------------- replies

export interface Platform {
  id: number;
  name: string;
}

export interface PerformanceMetrics {
  sampleDays?: number;
  startAsset?: string | number;
  endAsset?: string | number;
  totalProfit?: string | number;
  cumulativeReturn?: string | number;
  annualizedReturn?: string | number;
  maxDrawdown?: string | number;
  maxDrawdownDays?: number | null;
  maxRecoveryDays?: number | null;
  sharpeRatio?: string | number | null;
  sortinoRatio?: string | number | null;
  calmarRatio?: string | number | null;
  [key: string]: unknown;
}

export interface AssetTrendRow {
  date: string;
  totalAsset: string | number;
  totalProfit: string | number;
  dailyProfit: string | number;
  dailyReturnRate: string | number;
  profitRate?: string | number;
}

export interface BenchmarkSummary {
  code: string;
  name: string;
  totalReturn?: string | number;
  alpha: string | number;
}

export interface BenchmarkComparison {
  series: { date: string; accountReturn: string | number; benchmarkReturns: Record<string, string | number | null | undefined> }[];
  benchmarks: BenchmarkSummary[];
  accountTotalReturn?: string | number;
}

export interface DrawdownRow {
  date: string;
  totalAsset?: string | number;
  peak?: string | number;
  drawdown: string | number;
}

export interface BreakdownAccount {
  platformId: number;
  platformName: string;
  dailyProfit: string | number;
  dailyReturnRate?: string | number;
  totalAsset?: string | number;
}

export interface BreakdownEntry {
  date: string;
  totalProfit?: string | number;
  totalReturnRate?: string | number;
  accounts: BreakdownAccount[];
}

export interface TradeJournal {
  id?: number;
  date: string;
  title?: string | null;
  contentMd?: string;
  moodScore?: number;
  createdAt?: string | null;
  updatedAt?: string | null;
}

export interface PerformanceNote {
  platformId: number;
  date: string;
  note: string;
  updatedAt?: string;
}

/** Replies the later sub-tabs read; this page only carries them. */
export type Reply = Record<string, unknown>;

/** Every loaded slot, each replaced as a whole by a load. */
export interface AnalysisData {
  metrics: PerformanceMetrics | null;
  assetTrend: AssetTrendRow[];
  benchmark: BenchmarkComparison | null;
  drawdown: DrawdownRow[];
  notes: PerformanceNote[];
  outcome: Reply | null;
  platformContribution: Reply[];
  industryContribution: Reply[];
  holdingDays: Reply | null;
  lossStreak: Reply | null;
  weekday: Reply | null;
  reviewCandidates: Reply[];
  tagMatrix: Reply | null;
  journals: TradeJournal[];
  tilt: Reply | null;
  timeSlots: Reply | null;
  breakdown: BreakdownEntry[];
}

export type SlotName = keyof AnalysisData;

/** What a slot holds while nothing was loaded, and after its command failed. */
export const EMPTY_ANALYSIS_DATA: AnalysisData = {
  metrics: null,
  assetTrend: [],
  benchmark: null,
  drawdown: [],
  notes: [],
  outcome: null,
  platformContribution: [],
  industryContribution: [],
  holdingDays: null,
  lossStreak: null,
  weekday: null,
  reviewCandidates: [],
  tagMatrix: null,
  journals: [],
  tilt: null,
  timeSlots: null,
  breakdown: [],
};

export interface LoadRequest {
  slot: SlotName;
  cmd: string;
  args: Record<string, unknown>;
  /** The journal commands reject with their own text; they go straight through the bridge. */
  raw?: boolean;
}

/** The seventeen data commands of one load, with their arguments. */
export function loadRequests(query: AnalysisQuery): LoadRequest[] {
  const q = { ...query };
  const dates: Record<string, unknown> = {};
  if (query.startDate) dates.startDate = query.startDate;
  if (query.endDate) dates.endDate = query.endDate;
  const tilt: Record<string, unknown> = query.platformId === undefined ? {} : { platformId: query.platformId };
  return [
    { slot: 'metrics', cmd: 'get_performance_metrics', args: { input: q } },
    { slot: 'assetTrend', cmd: 'get_asset_trend', args: { query: q } },
    { slot: 'benchmark', cmd: 'get_cumulative_return_vs_benchmarks', args: { query: q } },
    { slot: 'drawdown', cmd: 'get_drawdown', args: { query: q } },
    // Under all accounts the notes of every account are listed, not only those written for all of them.
    { slot: 'notes', cmd: 'get_performance_notes', args: { query: query.platformId === undefined ? { ...q, allAccounts: true } : q } },
    { slot: 'outcome', cmd: 'get_trade_outcome_summary', args: { query: q } },
    { slot: 'platformContribution', cmd: 'get_platform_contribution', args: { query: q } },
    { slot: 'industryContribution', cmd: 'get_industry_contribution', args: { query: q } },
    { slot: 'holdingDays', cmd: 'get_holding_days_analysis', args: { query: q } },
    { slot: 'lossStreak', cmd: 'get_loss_streak_analysis', args: { query: q } },
    { slot: 'weekday', cmd: 'get_trade_weekday_analysis', args: { query: q } },
    { slot: 'reviewCandidates', cmd: 'get_trade_review_candidates', args: { query: q } },
    { slot: 'tagMatrix', cmd: 'get_tag_matrix_analytics', args: { query: q } },
    { slot: 'journals', cmd: 'get_trade_journals', args: dates, raw: true },
    { slot: 'tilt', cmd: 'get_tilt_index', args: tilt },
    { slot: 'timeSlots', cmd: 'get_trading_time_slot_analysis', args: { query: q } },
    { slot: 'breakdown', cmd: 'get_daily_pnl_multi_account_breakdown', args: { query: q } },
  ];
}

function fitsSlot(slot: SlotName, value: unknown): boolean {
  const fallback = EMPTY_ANALYSIS_DATA[slot];
  if (Array.isArray(fallback)) return Array.isArray(value);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  // Metrics of no stored day are all zeros: they would be graded, signed and charted as if
  // measured. Without a sample day the page has no metrics.
  if (slot === 'metrics') return !hasNoSampleDays(value as PerformanceMetrics);
  return true;
}

export function hasNoSampleDays(metrics: PerformanceMetrics): boolean {
  return metrics.sampleDays !== undefined && metrics.sampleDays !== null && Number(metrics.sampleDays) <= 0;
}

/**
 * What the page shows first: the asset overview's figures, charts and calendar, the
 * headline and the notes badge. Their commands are cheap; the trade-level analyses of the
 * other sub-tabs (the holding days alone answer with megabytes on a large ledger) would
 * hold the first screen back by most of a second if it waited for them.
 */
export const FIRST_SCREEN_SLOTS: ReadonlySet<SlotName> = new Set<SlotName>(['metrics', 'assetTrend', 'benchmark', 'drawdown', 'notes', 'journals', 'breakdown']);

/** Sends the requests at once and, once all have settled, puts each reply that fits into its slot of `data`. */
async function settleInto(requests: readonly LoadRequest[], data: AnalysisData): Promise<void> {
  const settled = await Promise.allSettled(
    requests.map((r) => (r.raw ? rawInvoke(r.cmd, r.args) : invokeCommand(r.cmd, r.args))),
  );
  requests.forEach((r, i) => {
    const outcome = settled[i]!;
    if (outcome.status === 'fulfilled' && fitsSlot(r.slot, outcome.value)) {
      (data as unknown as Record<string, unknown>)[r.slot] = outcome.value;
    }
  });
}

/**
 * Slots whose command asks an outside service as well as the ledger (the benchmark line
 * asks the index history service). Each is shown the moment it comes, and waits for nothing
 * nor holds anything back: a service that accepts and never answers would otherwise keep the
 * stored figures off the screen, and the other sub-tabs' requests unsent, for as long as the
 * back end waits on it.
 */
export const SERVICE_SLOTS: ReadonlySet<SlotName> = new Set<SlotName>(['benchmark']);

/**
 * One load. The first screen's commands go out at once; once its stored figures (every
 * first-screen slot but those of `SERVICE_SLOTS`) have settled, they go to `onSlots`, and
 * only then the other sub-tabs' commands are sent, so that they do not take the machine from
 * the first screen. A slot of `SERVICE_SLOTS` goes to `onSlots` on its own whenever it
 * settles. The promise gives every slot once all have settled. A failed command (or a reply of
 * the wrong shape) leaves its slot's empty value, silently, so its panel shows its own empty
 * state.
 *
 * `onSlots` answers whether the load is still wanted: a load that a later one has replaced by
 * then sends none of the heavy second step and shows nothing more.
 */
export async function loadAnalysisData(query: AnalysisQuery, onSlots?: (slots: Partial<AnalysisData>) => boolean): Promise<AnalysisData> {
  const requests = loadRequests(query);
  const data: AnalysisData = { ...EMPTY_ANALYSIS_DATA };
  let wanted = true;
  const show = (group: readonly LoadRequest[]) => {
    if (wanted && onSlots) wanted = onSlots(Object.fromEntries(group.map((r) => [r.slot, data[r.slot]])) as Partial<AnalysisData>);
    return wanted;
  };
  const ofServices = requests.filter((r) => SERVICE_SLOTS.has(r.slot));
  const firstScreen = requests.filter((r) => FIRST_SCREEN_SLOTS.has(r.slot) && !SERVICE_SLOTS.has(r.slot));
  const rest = requests.filter((r) => !FIRST_SCREEN_SLOTS.has(r.slot) && !SERVICE_SLOTS.has(r.slot));
  const services = settleInto(ofServices, data).then(() => show(ofServices));
  await settleInto(firstScreen, data);
  if (show(firstScreen)) await settleInto(rest, data);
  await services;
  return data;
}

// ---------------------------------------------------------------- journal editor

export interface JournalEditorTarget {
  initialDate: string;
  initialJournal: TradeJournal | null;
}

/** Where the editor opens: the given date, else the journal's, else today on this machine. */
export function journalEditorTarget(journal: TradeJournal | null | undefined, date: string | null | undefined, now: Date = new Date()): JournalEditorTarget {
  return { initialDate: date || journal?.date || todayText(now), initialJournal: journal ?? null };
}

/** The loaded journal of a day, compared on its first ten characters (stored dates may carry a time). */
export function journalOfDate(journals: readonly TradeJournal[], date: string): TradeJournal | null {
  return journals.find((j) => String(j.date).slice(0, 10) === date) ?? null;
}
