import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../test/fakeShell';
import { analysisMemory, buildAnalysisQuery, forgetMemoryOnUserSwitch, journalEditorTarget, journalOfDate, loadRequests, recalculationInput, reportRangeText, type AnalysisFilter } from './analysisRules';

describe('the query and the range text of a filter', () => {
  const cases: [string, AnalysisFilter, object, string][] = [
    ['nothing set: all history, all accounts', {}, {}, '全部历史'],
    ['an empty selection counts as no account', { platformId: '', dateRange: {} }, {}, '全部历史'],
    ['a chosen account goes as a number', { platformId: '3' }, { platformId: 3 }, '全部历史'],
    ['only a start date', { dateRange: { startDate: '2024-01-02' } }, { startDate: '2024-01-02' }, '自 2024-01-02'],
    ['only an end date', { dateRange: { startDate: '', endDate: '2024-06-30' } }, { endDate: '2024-06-30' }, '至 2024-06-30'],
    ['both dates and an account', { platformId: 2, dateRange: { startDate: '2024-01-02', endDate: '2024-06-30' } },
      { platformId: 2, startDate: '2024-01-02', endDate: '2024-06-30' }, '2024-01-02 ~ 2024-06-30'],
  ];
  it.each(cases)('%s', (_name, filter, query, text) => {
    const q = buildAnalysisQuery(filter);
    expect(q).toStrictEqual(query);
    expect(reportRangeText(q)).toBe(text);
  });
});

describe('the recalculation arguments', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it('sends the filter as it is, with mode overwrite', () => {
    expect(recalculationInput({ platformId: 4, startDate: '2024-01-02', endDate: '2024-03-01' })).toStrictEqual({
      platformId: 4, startDate: '2024-01-02', endDate: '2024-03-01', mode: 'overwrite',
    });
  });

  it('ends on this machine\'s calendar date when the filter has no end, also just after midnight', () => {
    vi.stubEnv('TZ', 'Asia/Shanghai');
    // 00:30 on the 7th in Shanghai is still the 6th in UTC.
    expect(recalculationInput({}, new Date('2024-05-06T16:30:00Z'))).toStrictEqual({ endDate: '2024-05-07', mode: 'overwrite' });
    vi.stubEnv('TZ', 'America/New_York');
    expect(recalculationInput({ startDate: '2024-01-01' }, new Date('2024-05-07T03:30:00Z'))).toStrictEqual({
      startDate: '2024-01-01', endDate: '2024-05-06', mode: 'overwrite',
    });
  });
});

describe('the commands of one load', () => {
  it('sends seventeen commands; the journals with top-level dates, the tilt index with the account alone', () => {
    const all = loadRequests({ platformId: 2, startDate: '2024-01-02', endDate: '2024-06-30' });
    expect(all).toHaveLength(17);
    expect(new Set(all.map((r) => r.slot)).size).toBe(17);
    const by = (cmd: string) => all.find((r) => r.cmd === cmd)!;
    expect(by('get_trade_journals')).toMatchObject({ raw: true, args: { startDate: '2024-01-02', endDate: '2024-06-30' } });
    expect(by('get_tilt_index').args).toStrictEqual({ platformId: 2 });
    expect(by('get_performance_metrics').args).toStrictEqual({ input: { platformId: 2, startDate: '2024-01-02', endDate: '2024-06-30' } });
    expect(by('get_tag_matrix_analytics').args).toStrictEqual({ query: { platformId: 2, startDate: '2024-01-02', endDate: '2024-06-30' } });
    expect(by('get_cumulative_return_vs_benchmarks').args).not.toHaveProperty('query.benchmarkCodes');
    expect(all.filter((r) => r.raw).map((r) => r.cmd)).toEqual(['get_trade_journals']);

    // One account's notes are its own; under all accounts every account's notes are asked for.
    expect(by('get_performance_notes').args).toStrictEqual({ query: { platformId: 2, startDate: '2024-01-02', endDate: '2024-06-30' } });
    const none = loadRequests({});
    expect(none.find((r) => r.cmd === 'get_performance_notes')!.args).toStrictEqual({ query: { allAccounts: true } });
    expect(none.find((r) => r.cmd === 'get_trade_journals')!.args).toStrictEqual({});
    expect(none.find((r) => r.cmd === 'get_tilt_index')!.args).toStrictEqual({});
  });
});

describe('where the journal editor opens', () => {
  const journal = { date: '2024-03-01', title: '复盘' };
  const now = new Date(2024, 4, 7, 10);
  it.each([
    ['a day click: that day and its journal', journal, '2024-03-05', '2024-03-05', journal],
    ['a journal card: the journal\'s date', journal, null, '2024-03-01', journal],
    ['Ctrl+J: today, no journal', null, undefined, '2024-05-07', null],
  ])('%s', (_n, j, date, initialDate, initialJournal) => {
    expect(journalEditorTarget(j, date, now)).toStrictEqual({ initialDate, initialJournal });
  });

  it('finds the journal of a day also when the stored date carries a time', () => {
    expect(journalOfDate([{ date: '2024-03-01 00:00:00' }, { date: '2024-03-02' }], '2024-03-01')).toStrictEqual({ date: '2024-03-01 00:00:00' });
    expect(journalOfDate([{ date: '2024-03-02' }], '2024-03-01')).toBeNull();
  });
});

describe('the page memory', () => {
  it('starts afresh when the back end switches to another user\'s databases', async () => {
    const shell = installFakeShell();
    const unlisten = await forgetMemoryOnUserSwitch();
    Object.assign(analysisMemory, { filter: { platformId: 3 }, subTab: 'journal', calendarValueType: 'rate', calendarGranularity: 'monthly' });
    shell.__dispatch('user_database_switched', { userId: 'u-2' });
    expect(analysisMemory).toStrictEqual({ filter: {}, subTab: 'assets', calendarValueType: 'amount', calendarGranularity: 'daily' });
    unlisten?.();
  });
});
