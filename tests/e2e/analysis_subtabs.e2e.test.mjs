// The strategy attribution and T-trading sub-tabs of the analysis tab in the real window on
// the real back end, for a fresh local account, with a loopback K-line service: a small
// ledger booked through the bridge (a closed cycle and an open one with T days, a losing
// closed cycle, strategy and psychology tags set with batch_set_transaction_tags). Every
// card, tile, row and drawer figure is compared with the replies of the same data folder,
// the charts' SVG texts are read, the filters, sorting, picker, drawer tabs and jumps are
// driven. Then 3,000 closed, tagged cycles with a T day each are imported as one
// statement by the headless runner on the same user's databases: the times from a reload
// to the attribution charts drawn, to the picker's universe read and the first T page
// painted, and of a 100-row page (printed, never asserted). Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { weekdayBefore, weekdays } from './market_servers.mjs';
import { analysisDriving, ANALYSIS, closeAnalysisWindow, openAnalysisWindow } from './analysis_window.mjs';
import { statementTrade } from './app_support.mjs';
import { waitFor, waitForValue } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const invokeBinary = join(dirname(binary), 'vorlane-invoke');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const currency = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY', minimumFractionDigits: 2, maximumFractionDigits: 2 });
const money = (v) => currency.format(Number(v));
const signedMoney = (v) => `${Number(v) > 0 ? '+' : ''}${money(v)}`;

/** Runs request lines through the headless runner on the same folders; its replies by id. */
function runInvoke(env, lines) {
  return new Promise((done, fail) => {
    const child = spawn(invokeBinary, [], { env: { ...env, VORLANE_NO_CATCH_UP: '1' }, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', fail);
    child.on('close', (code) => {
      const replies = new Map();
      for (const line of out.split('\n')) {
        if (!line.trim()) continue;
        const r = JSON.parse(line);
        if (r.id !== undefined) replies.set(r.id, r);
      }
      if (code !== 0) fail(new Error(`vorlane-invoke ended with ${code}`));
      else done(replies);
    });
    child.stdin.end(`${lines.map((l) => JSON.stringify(l)).join('\n')}\n`);
  });
}

describe('the attribution and T-trading sub-tabs', () => {
  let opened;
  let user;
  let session;
  let securities;
  let platformId;
  const lines = [];

  const { shot, invoke, press, pageText, q, button, idle, waitForText, choose: chooseAt, chartTexts } = analysisDriving(() => session, artifacts, 'subtabs');
  const qa = (selector) => session.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [`${ANALYSIS} ${selector}`]);
  const security = (code) => securities.find((s) => s.code === code);
  const scrollTo = (selector) => session.execute(`document.querySelector('${ANALYSIS} ${selector}')?.scrollIntoView({ block: 'start' });`);
  const choose = (selector, value) => chooseAt(`${ANALYSIS} ${selector}`, value);
  const dialogText = () => session.execute('return document.querySelector(\'[role="dialog"]\')?.innerText ?? "";');
  const tRowIds = () => session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-t-row]')].map((r) => Number(r.dataset.tRow));`);
  const listQuery = (over = {}) => ({ platformId: null, securityId: null, startDate: null, endDate: null, timeScope: 'TRADE_DATE', sequenceType: 'ALL', pnlRange: 'ALL', page: 1, pageSize: 20, ...over });

  async function book(code, txnType, date, time, price, quantity) {
    const t = await invoke('create_transaction', {
      input: { platformId, securityId: security(code).id, txnDate: `${date} ${time}`, txnType, price: String(price), quantity },
    });
    return t.id;
  }

  before(async () => {
    opened = await openAnalysisWindow({ binary, artifacts, base: () => 10, account: { email: 'subtabs@example.com', name: '归因', password: 'subtabs-pass-1' } });
    ({ session, securities, user } = opened);
  });

  after(() => closeAnalysisWindow(opened));

  test('a tagged ledger with T days: both sub-tabs and the drawer match the replies', async () => {
    platformId = (await invoke('create_platform', { input: { name: '券商甲', balance: '0' } })).id;
    await invoke('create_platform_fund_flow', { input: { platformId, flowType: 'DEPOSIT', amount: '1000000', occurredAt: `${weekdayBefore(45)} 09:00:00` } });
    const t = {};
    // 600000: a cycle with a buy-then-sell T day, then cleared.
    t.a1 = await book('600000', 'BUY', weekdayBefore(30), '09:45:00', 10, 1000);
    t.a2 = await book('600000', 'BUY', weekdayBefore(25), '09:35:00', 10.1, 500);
    t.a3 = await book('600000', 'SELL', weekdayBefore(25), '14:10:00', 10.4, 500);
    t.a4 = await book('600000', 'SELL', weekdayBefore(20), '14:30:00', 10.5, 1000);
    // 600036: held, with a sell-then-buy T day and a later buy that stays unpaired.
    t.b1 = await book('600036', 'BUY', weekdayBefore(18), '10:00:00', 10, 2000);
    t.b2 = await book('600036', 'SELL', weekdayBefore(12), '10:05:00', 10.5, 500);
    t.b3 = await book('600036', 'BUY', weekdayBefore(12), '13:30:00', 10.2, 500);
    t.b4 = await book('600036', 'BUY', weekdayBefore(6), '10:30:00', 10, 300);
    // 000001: a losing cycle.
    t.c1 = await book('000001', 'BUY', weekdayBefore(40), '09:31:00', 10, 1000);
    t.c2 = await book('000001', 'SELL', weekdayBefore(35), '14:50:00', 9.5, 1000);
    // The catalogue may already hold a tag of the name (the default ones).
    const existing = await invoke('get_tags', {});
    const tag = async (name, category, color) =>
      existing.find((x) => x.name === name)?.id ?? (await invoke('create_tag', { input: { name, category, color } })).id;
    const trend = await tag('趋势低吸', 'STRATEGY', '#3b82f6');
    const breakout = await tag('放量突破', 'BUY_LOGIC', '#f59e0b');
    const chase = await tag('追涨杀跌', 'PSYCHOLOGY', '#ef4444');
    await invoke('batch_set_transaction_tags', { transactionIds: [t.a1, t.a2, t.a3, t.a4], tagIds: [trend, breakout], mode: 'replace' });
    await invoke('batch_set_transaction_tags', { transactionIds: [t.c1, t.c2], tagIds: [chase, breakout], mode: 'replace' });
    await invoke('recalculate_pnl', { input: { endDate: weekdayBefore(1), mode: 'overwrite' } });

    await press('//button[@data-tab="analysis"]');
    await waitForText(pageText, '复盘与分析中心');
    await press(`//section[@data-page="analysis"]//button[@data-subtab="attribution"]`);
    await idle();
    await waitFor(async () => (await q('[data-subtab-content="attribution"]')) !== null, 'the attribution sub-tab');

    // Outcome cards.
    const outcome = await invoke('get_trade_outcome_summary', { query: {} });
    const card = (title) => q(`[data-stat-card="${title}"]`);
    // The sub-tab reads its own replies after it shows.
    await waitForValue(
      () => Promise.all(['交易胜率', '最大单笔盈利', '最大单笔亏损'].map(card)),
      [`交易胜率${(Number(outcome.winRate) * 100).toFixed(1)}%盈利 ${outcome.winCycles} 笔 / 亏损 ${outcome.lossCycles} 笔`, `最大单笔盈利+${money(outcome.maxProfit)}`, `最大单笔亏损-${money(Math.abs(Number(outcome.maxLoss)))}`],
      'the outcome cards',
    );

    // Tag tiles, the ranking both ways and the chart on both axes.
    const matrix = await invoke('get_tag_matrix_analytics', { query: {} });
    await waitForValue(() => q('[data-tile="已打标交易样本"]'), `已打标交易样本${matrix.summary.totalTaggedTrades} 笔`, 'the tagged-trades tile');
    const ranked = [...matrix.items].sort((x, y) => Number(y.totalPnl) - Number(x.totalPnl));
    const rowTexts = () => session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-tag-row]')].map((r) => [...r.cells].map((c) => c.textContent));`);
    await waitForValue(async () => (await rowTexts()).map((r) => r[0]), ranked.map((i) => i.tagName), 'the tag rows by total result');
    const rows = await rowTexts();
    const first = ranked[0];
    assert.deepEqual(rows[0].slice(2), [
      `${first.totalTrades} 次 (${first.winTrades}胜/${first.lossTrades}负)`, `${Math.round(Number(first.winRate) * 100)}%`, Number(first.profitFactor).toFixed(2),
      signedMoney(first.expectancy), signedMoney(first.totalPnl),
    ]);
    await scrollTo('[data-card="tagMatrix"]');
    const bubbles = await chartTexts('tagMatrix', 3);
    for (const text of ['策略与标签数学期望 vs 胜率矩阵', '50% 胜率平衡线', '0 期望分界线', ...matrix.items.map((i) => i.tagName)]) assert.ok(bubbles.includes(text), `${text} in ${bubbles}`);
    await shot('subtabs-attribution.png');
    await press(button('盈亏比'));
    await waitFor(async () => (await chartTexts('tagMatrix', 3)).includes('1.0 盈亏平衡比'), 'the profit-factor axis');
    assert.ok((await chartTexts('tagMatrix')).includes('策略与标签盈亏比 vs 胜率矩阵'));
    await shot('subtabs-tag-matrix-profit-factor.png');
    await choose('select[aria-label="标签分类"]', 'BUY_LOGIC');
    await waitFor(async () => (await rowTexts()).length === 1, 'the buy-logic rows');
    assert.deepEqual((await rowTexts())[0].slice(0, 2), ['放量突破', '买入逻辑']);
    await choose('select[aria-label="标签分类"]', 'SELL_LOGIC');
    await waitForText(() => q('[data-card="tagMatrix"]'), '暂无标签量化样本数据');
    assert.equal((await rowTexts()).length, 0);
    assert.ok((await q('[data-card="tagMatrix"]')).includes('已打标交易样本'), 'the tiles stay');
    await choose('select[aria-label="标签分类"]', 'ALL');
    await press(button('数学期望 (元)'));

    // Behaviour panels.
    const tilt = await invoke('get_tilt_index', {});
    // The gauge counts its value up as it animates: wait for it to come to the reply's score.
    const score = `${Math.round(Number(tilt.score))} 分`;
    const gauge = await waitFor(async () => {
      const texts = await chartTexts('tiltGauge', 1);
      return texts.includes(score) ? texts : false;
    }, `the tilt gauge at ${score}`);
    for (const text of ['失控指数', score, '理性', '躁动', '失控']) assert.ok(gauge.includes(text), `${text} in ${gauge}`);
    const slots = await invoke('get_trading_time_slot_analysis', { query: {} });
    const slotTexts = await chartTexts('timeSlots', 2);
    // Each slot's name over its hours, as two lines.
    for (const text of ['盈亏额', '胜率 (%)', ...slots.slots.map((s) => s.slotName.split(' (')[0])]) assert.ok(slotTexts.includes(text), `${text} in ${slotTexts}`);
    await scrollTo('[data-card="tilt"]');
    await shot('subtabs-behaviour.png');
    const holding = await invoke('get_holding_days_analysis', { query: {} });
    await scrollTo('[data-card="holdingHorizon"]');
    const scatter = await chartTexts('horizonScatter', holding.scatterPoints.length);
    for (const text of ['持股天数', '收益率 (%)', '盈亏平衡']) assert.ok(scatter.includes(text), `${text} in ${scatter}`);
    assert.equal(await q('[data-tile="统计样本量"]'), `统计样本量${holding.scatterPoints.length} 个交易周期`);
    await press(button('区间胜率对比'));
    const bucketTexts = await chartTexts('horizonBuckets', 2);
    for (const b of holding.buckets) assert.ok(bucketTexts.includes(b.label), `${b.label} in ${bucketTexts}`);
    assert.ok(bucketTexts.includes('平均净收益') && bucketTexts.includes('100%'));
    await shot('subtabs-holding-buckets.png');
    const weekday = await invoke('get_trade_weekday_analysis', { query: {} });
    assert.deepEqual(await qa('[data-weekday]'), weekday.closeWeekdays.map((w) => `${w.weekdayLabel}${w.tradeCount} 笔${signedMoney(w.netProfit)}`));
    const streak = await invoke('get_loss_streak_analysis', { query: {} });
    assert.equal(await q('[data-tile="历史最大连亏次数"]'), `历史最大连亏次数${streak.longestLossStreak} 连亏`);
    const platforms = await invoke('get_platform_contribution', { query: {} });
    if (platforms.length > 0) await chartTexts('platformPie', 1);
    await scrollTo('[data-card="weekday"]');
    await shot('subtabs-attribution-bottom.png');

    // The T-trading sub-tab.
    await press(`//section[@data-page="analysis"]//button[@data-subtab="tStatistics"]`);
    const reply = await invoke('get_t_statistics', { query: listQuery() });
    await waitFor(async () => (await tRowIds()).length === reply.rows.length && reply.rows.length > 0, 'the T rows');
    assert.deepEqual(await tRowIds(), reply.rows.map((r) => r.cycleId));
    const tCard = (label) => session.execute(`return document.querySelector('${ANALYSIS} [data-stat-card="${label}"] > div')?.textContent ?? null;`);
    const o = reply.overview;
    assert.equal(await tCard('做T累计净收益'), money(o.realizedPnL));
    assert.equal(await tCard('做T总频次'), `${o.totalTradeActions} 笔 / ${o.totalTDays} 天`);
    assert.equal(await tCard('做T胜率'), `${(Number(o.winRate) * 100).toFixed(2)}%`);
    const gross = Number(o.realizedPnL) + Number(o.totalFees);
    assert.equal(await tCard('交易摩擦损耗'), `${money(o.totalFees)}(${gross > 0 ? `${((Number(o.totalFees) / gross) * 100).toFixed(2)}%` : '--'})`);
    // The explanation on keyboard focus.
    await session.execute(`document.querySelector('${ANALYSIS} button[aria-label="解释：做T胜率"]').focus();`);
    await waitForText(() => q('[role="tooltip"]').then((v) => v ?? ''), '做T实现正向净收益的交易日天数');
    await shot('subtabs-t-list.png');
    await session.execute(`document.querySelector('${ANALYSIS} button[aria-label="解释：做T胜率"]').blur();`);
    const cells = await session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-t-row]')].map((r) => [...r.cells].map((c) => c.textContent));`);
    reply.rows.forEach((r, i) => {
      assert.equal(cells[i][4], money(r.realizedPnL));
      const g = Number(r.realizedPnL) + Number(r.fees);
      const share = g > 0 ? (Number(r.fees) / g) * 100 : 0;
      // One place, half up on the decimal the user reads (7.65 % reads 7.7 %).
      const shown = (Math.round(Number((share * 10).toPrecision(15))) / 10).toFixed(1);
      assert.equal(cells[i][6], `${money(r.fees)}${share > 0 ? `占比 ${shown}%` : ''}`);
    });

    // Filters, sorting and the picker.
    await press(button('先卖后买'));
    const sellFirst = await invoke('get_t_statistics', { query: listQuery({ sequenceType: 'SELL_THEN_BUY' }) });
    await waitFor(async () => JSON.stringify(await tRowIds()) === JSON.stringify(sellFirst.rows.map((r) => r.cycleId)), 'the sell-first rows');
    await waitForText(() => q('[data-subtab-content="tStatistics"]'), '清空筛选 (1)');
    await press(button('清空筛选 (1)'));
    await waitFor(async () => (await tRowIds()).length === reply.rows.length, 'all rows again');
    await press('//section[@data-page="analysis"]//button[@title="点击按做T累计净收益排序"]');
    const byPnl = [...reply.rows].sort((x, y) => Number(y.realizedPnL) - Number(x.realizedPnL)).map((r) => r.cycleId);
    await waitForValue(tRowIds, byPnl, 'the rows by T result, highest first');
    await press('//section[@data-page="analysis"]//button[@title="点击按做T累计净收益排序"]');
    await waitForValue(tRowIds, [...byPnl].reverse(), 'the rows by T result, lowest first');
    await press('//section[@data-page="analysis"]//button[@title="点击按做T累计净收益排序"]');
    await waitForValue(tRowIds, reply.rows.map((r) => r.cycleId), 'the rows in the reply\'s order');
    const picker = '//section[@data-page="analysis"]//input[@aria-label="做T标的"]';
    await session.type(picker, '600036');
    await session.call('POST', `/element/${await session.element(picker)}/value`, { text: '\uE007' });
    const held = security('600036');
    await waitFor(async () => (await session.execute(`return document.querySelector('${ANALYSIS} input[aria-label="做T标的"]').value;`)) === `600036 ${held.name}`, 'the chosen security');
    await waitFor(async () => (await tRowIds()).length === 1, 'the one row of the security');
    await press(button('清空筛选 (1)'));
    await waitFor(async () => (await tRowIds()).length === reply.rows.length, 'all rows after clearing');

    // The drawer of the cleared cycle.
    const closedRow = reply.rows.find((r) => r.code === '600000');
    await press(`//section[@data-page="analysis"]//tr[@data-t-row="${closedRow.cycleId}"]//button[normalize-space()="查看"]`);
    const detail = await invoke('get_t_statistics_detail', { cycleId: closedRow.cycleId, query: { ...listQuery(), page: undefined, pageSize: undefined } });
    await waitForText(dialogText, '这段持仓的完整结果');
    const text = await dialogText();
    assert.ok(text.includes(`600000 ${closedRow.name}`));
    assert.ok(text.includes('💡 该持仓周期已全部清仓结清，做T累计为该周期增厚净利润'), 'the cleared note');
    assert.ok(text.includes(`周期净收益：${money(detail.tradeCycleDetail.netProfit)}`), 'the cycle result');
    const selectedTab = () => session.execute('return document.querySelector(\'[role="dialog"] [data-detail-tab][aria-selected="true"]\')?.dataset.detailTab ?? null;');
    assert.equal(await selectedTab(), Number(detail.matching.summary.intradayGroupCount) > 0 ? 'INTRADAY' : 'RAW');
    const matched = 2 * Number(detail.matching.summary.matchedQuantity);
    const open = detail.matching.unmatched.reduce((s, u) => s + Number(u.unmatchedQuantity), 0);
    assert.equal(await session.execute('return document.querySelector(\'[role="dialog"] [data-completion]\').textContent;'), `${(matched + open > 0 ? (matched / (matched + open)) * 100 : 0).toFixed(2)}%`);
    assert.equal(await session.execute('return document.querySelector(\'[role="dialog"] button[data-detail-tab="RAW"]\').textContent;'), `配对相关记录 ${detail.matchingContextTransactions.length}`);
    assert.ok((await session.execute('return document.querySelector(\'[role="dialog"] button:disabled\')?.textContent;')) === '只看该证券');
    await shot('subtabs-drawer-intraday.png');
    const leg = detail.matching.groups[0].sellLegs[0].transactionId;
    await press(`//div[@role="dialog"]//button[@data-leg="${leg}"]`);
    await waitFor(async () => (await selectedTab()) === 'RAW', 'the records tab');
    assert.ok(await session.execute(`return !!document.querySelector('[role="dialog"] [data-raw-row="${leg}"][data-highlighted]');`), 'the highlighted record');
    await shot('subtabs-drawer-records.png');
    for (const tab of ['CROSS_DAY', 'UNMATCHED']) {
      await press(`//div[@role="dialog"]//button[@data-detail-tab="${tab}"]`);
      await shot(`subtabs-drawer-${tab.toLowerCase()}.png`);
    }
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await waitFor(async () => (await dialogText()) === '', 'the drawer to close');

    // The drawer of the held cycle: its cash line, the K-line review and its jumps.
    const heldRow = reply.rows.find((r) => r.code === '600036');
    await press(`//section[@data-page="analysis"]//tr[@data-t-row="${heldRow.cycleId}"]/td[1]`);
    await waitForText(dialogText, '这段持仓的完整结果');
    const heldDetail = await invoke('get_t_statistics_detail', { cycleId: heldRow.cycleId, query: { ...listQuery(), page: undefined, pageSize: undefined } });
    assert.ok((await dialogText()).includes(`买卖净现金流（持仓中）：${money(heldDetail.tradeCycleDetail.netProfit)}`), 'the open cycle\'s cash line');
    assert.ok(!(await dialogText()).includes('周期净收益：'));
    if (heldDetail.tradeCycleReview?.candles?.length > 0) {
      await waitFor(() => session.execute('return (document.querySelector(\'[role="dialog"] [data-review-box] svg\')?.querySelectorAll("path").length ?? 0) > 10;'), 'the K-line review');
    }
    await session.execute('document.querySelector(\'[role="dialog"] [data-detail-section="cycle"]\').scrollIntoView({ block: "start" });');
    await shot('subtabs-drawer-held-review.png');
    await press('//div[@role="dialog"]//button[normalize-space()="只看该证券"]');
    await waitFor(async () => (await dialogText()) === '' && (await tRowIds()).length === 1, 'the list of the security alone');
    await press(`//section[@data-page="analysis"]//tr[@data-t-row="${heldRow.cycleId}"]/td[1]`);
    await waitForText(dialogText, '查看该证券交易流水');
    await press('//div[@role="dialog"]//button[normalize-space()="查看该证券交易流水"]');
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 交易记录'), 'the transactions tab');
    await press('//button[@data-tab="analysis"]');

    await session.resize(1024, 640);
    await shot('subtabs-t-list-1024.png');
    await press(`//section[@data-page="analysis"]//button[@data-subtab="attribution"]`);
    await waitFor(async () => (await q('[data-subtab-content="attribution"]')) !== null, 'the attribution sub-tab');
    await shot('subtabs-attribution-1024.png');
    await session.resize(1280, 800);
  });

  test('3,000 closed, tagged cycles with a T day each: reload, universe, first page and a 100-row page', async () => {
    const usersRoot = join(user.env.XDG_DATA_HOME);
    const find = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) {
          if (entry.name !== 'default' && dirname(path).endsWith('users') && existsSync(join(path, 'finance.db'))) return entry.name;
          const inner = find(path);
          if (inner) return inner;
        }
      }
      return null;
    };
    const userId = find(usersRoot);
    assert.ok(userId, 'the local account\'s folder');

    // 150 securities with 20 cycles each: a buy, a T day (buy, then sell at a price that
    // wins or loses), a clearing sell, one cycle every four weekdays.
    const pool = securities.filter((s) => /^(60|00)/.test(s.code) && s.id !== security('600000').id && s.id !== security('600036').id && s.id !== security('000001').id).slice(0, 150);
    assert.equal(pool.length, 150);
    const days = weekdays(weekdayBefore(20 * 4 + 10), weekdayBefore(5));
    // One statement through the import's last step: each row recorded as create_transaction
    // records it, the daily series recalculated once after the last rather than once a row.
    const rows = [];
    const cycleOf = new Map();
    pool.forEach((s, si) => {
      for (let c = 0; c < 20; c += 1) {
        const d = days.slice(c * 4, c * 4 + 3);
        const k = si * 20 + c;
        const p = 10 + (k % 7);
        const win = k % 3 !== 0;
        const legs = [
          [d[0], '09:45:00', 'BUY', p, 1000],
          [d[1], '09:50:00', 'BUY', p, 500],
          [d[1], `1${3 + (k % 2)}:10:00`, 'SELL', win ? p * 1.02 : p * 0.99, 500],
          [d[2], '14:30:00', 'SELL', win ? p * 1.05 : p * 0.95, 1000],
        ];
        for (const [date, time, txnType, price, quantity] of legs) {
          cycleOf.set(`${s.id} ${date} ${time}`, k);
          rows.push(statementTrade(rows.length + 1, { platformName: '券商甲', security: s, txnDate: `${date} ${time}`, txnType, price: price.toFixed(2), quantity }));
        }
      }
    });
    const t0 = Date.now();
    const replies = await runInvoke(user.env, [
      { id: 0, cmd: 'switch_user_database', args: { userId } },
      { id: 1, cmd: 'execute_import_transactions', args: { validRows: rows, autoCreatePlatform: false } },
      { id: 2, cmd: 'get_transactions', args: { query: { platformId, limit: -1 } } },
    ]);
    const seeded = Date.now() - t0;
    assert.deepEqual(replies.get(1).ok, { successCount: 12000, failedCount: 0, createdPlatforms: [], failedRows: [] }, JSON.stringify(replies.get(1)).slice(0, 400));
    const tags = await invoke('get_tags', {});
    const tagIds = tags.slice(0, 4).map((tg) => tg.id);
    const byTag = tagIds.map(() => []);
    for (const t of replies.get(2).ok) {
      const k = cycleOf.get(`${t.securityId} ${t.txnDate.replace('T', ' ')}`);
      if (k !== undefined) byTag[k % tagIds.length].push(t.id);
    }
    assert.equal(byTag.flat().length, 12000);
    const t1 = Date.now();
    await runInvoke(user.env, [
      { id: 0, cmd: 'switch_user_database', args: { userId } },
      ...byTag.map((ids, i) => ({ id: i + 1, cmd: 'batch_set_transaction_tags', args: { transactionIds: ids, tagIds: [tagIds[i]], mode: 'append' } })),
    ]);
    lines.push(`seeded 12,000 transactions of 3,000 cycles through one statement import in ${seeded} ms, their tags in ${Date.now() - t1} ms`);

    // Reload on the attribution sub-tab to the charts drawn with every point.
    await press(`//section[@data-page="analysis"]//button[@data-subtab="attribution"]`);
    await idle();
    await session.execute(
      `const root = document.querySelector('${ANALYSIS}');
       const t0 = performance.now();
       const out = window.__probe = {};
       document.evaluate('//section[@data-page="analysis"]//button[normalize-space()="刷新分析"]', document, null, 9, null).singleNodeValue.click();
       const count = (name) => root.querySelector('[data-chart="' + name + '"] svg')?.querySelectorAll('path').length ?? 0;
       // Thousands of points are drawn on one canvas: drawn once it is there at the chart's size.
       const drawn = (name) => !!root.querySelector('[data-chart="' + name + '"][data-renderer="canvas"] canvas[width]');
       {
         const frame = () => {
           const t = performance.now() - t0;
           if (out.loaded === undefined && root.querySelector('[data-analysis-page]:not([data-loading])') && t > 20) out.loaded = Math.round(t);
           if (out.loaded !== undefined && out.scatter === undefined && drawn('horizonScatter')) out.scatter = Math.round(t);
           if (out.loaded !== undefined && out.tagMatrix === undefined && count('tagMatrix') >= 4) out.tagMatrix = Math.round(t);
           if (!(out.scatter !== undefined && out.tagMatrix !== undefined) && t < 120000) requestAnimationFrame(frame);
         };
         requestAnimationFrame(frame);
       }`,
    );
    const probe = await waitFor(() => session.execute('const p = window.__probe; return p.scatter !== undefined && p.tagMatrix !== undefined && p;'), 'the attribution charts', 120_000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await session.execute('return window.__probe;'))}`); });
    lines.push(`reload on the attribution sub-tab: replies stored ${probe.loaded} ms, tag matrix drawn ${probe.tagMatrix} ms, holding scatter of 3,000+ points drawn ${probe.scatter} ms`);
    await scrollTo('[data-card="holdingHorizon"]');
    await shot('subtabs-scale-scatter.png');

    // Drawn on a canvas, the points still answer the pointer: a real move onto a drawn point
    // (a pixel of the gain or loss colour) shows that cycle's tooltip. Thousands of points
    // are drawn on a layer of their own, a canvas above the axes'.
    const scatterBox = `${ANALYSIS} [data-chart="horizonScatter"]`;
    const onPoint = await session.execute(
      `const box = document.querySelector('${scatterBox}');
       const r = box.querySelector('canvas').getBoundingClientRect();
       for (const canvas of box.querySelectorAll('canvas')) {
         const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
         for (let i = 0; i < data.length; i += 4) {
           const [red, green, blue, alpha] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
           if (alpha < 128) continue;
           // Red or green, not the amber or grey of the lines.
           const gain = red - green > 80 && red - blue > 80 && Math.abs(green - blue) < 30;
           const loss = green - red > 80 && green - blue > 20 && blue > 40;
           if (!gain && !loss) continue;
           const x = ((i / 4) % canvas.width) * r.width / canvas.width;
           const y = Math.floor(i / 4 / canvas.width) * r.height / canvas.height;
           // The middle of the point: a few pixels into it.
           return [Math.round(x + 3 - r.width / 2), Math.round(y + 3 - r.height / 2)];
         }
       }
       return null;`,
    );
    assert.ok(onPoint, 'a point drawn on the canvas');
    const canvas = { 'element-6066-11e4-a52e-4f735466cecf': await session.element(`(//section[@data-page="analysis"]//*[@data-chart="horizonScatter"]//canvas)[1]`) };
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: canvas, x: onPoint[0], y: onPoint[1] }] }],
    });
    await waitForText(() => q('[data-chart="horizonScatter"]'), '持股天数:');
    assert.match(await q('[data-chart="horizonScatter"]'), /周期收益率: [+-]?\d+\.\d{2}%/);
    await shot('subtabs-scale-scatter-tooltip.png');
    const tipShown = () => session.execute(
      `const tip = [...document.querySelectorAll('${scatterBox} div')].reverse().find((d) => d.textContent.includes('持股天数:'));
       if (!tip) return false;
       const style = getComputedStyle(tip);
       return style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0;`,
    );
    assert.ok(await tipShown(), 'the scatter tooltip drawn');
    // A dialog opened while the tooltip is drawn (by a script, so the pointer stays on the
    // point) takes it down: it never lies over the dialog's backdrop.
    await session.execute(`[...document.querySelectorAll('${ANALYSIS} button')].find((b) => b.textContent.trim() === '导出复盘报告').click();`);
    await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') !== null;'), 'the report dialog');
    await waitFor(async () => !(await tipShown()), 'the scatter tooltip taken down');
    await shot('subtabs-scale-scatter-under-dialog.png');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the report dialog closed');
    await session.call('POST', '/window/rect', { width: 1024, height: 640 });
    await scrollTo('[data-card="holdingHorizon"]');
    await waitFor(() => session.execute(`return document.querySelector('${scatterBox} canvas').getBoundingClientRect().width < 1000;`), 'the scatter at the narrower window');
    await shot('subtabs-scale-scatter-1024x640.png');
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });

    // The T sub-tab shown afresh: the universe in pages of 200 and the first page.
    await session.execute(
      `const root = document.querySelector('${ANALYSIS}');
       const t0 = performance.now();
       const out = window.__probe = {};
       root.querySelector('button[data-subtab="tStatistics"]').click();
       (async () => {
       await new Promise((done) => {
         const frame = () => {
           const t = performance.now() - t0;
           if (out.firstPage === undefined && root.querySelectorAll('[data-t-row]').length === 20) out.firstPage = Math.round(t);
           const u = root.querySelector('[data-universe]');
           if (out.universe === undefined && u) { out.universe = Math.round(t); out.size = Number(u.dataset.universe); }
           if ((out.firstPage !== undefined && out.universe !== undefined) || t > 60000) done(); else requestAnimationFrame(frame);
         };
         requestAnimationFrame(frame);
       });
       const sel = root.querySelector('select[aria-label="每页条数"]');
       const t1 = performance.now();
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(sel, '100');
       sel.dispatchEvent(new Event('change', { bubbles: true }));
       await new Promise((done) => {
         const frame = () => {
           if (root.querySelectorAll('[data-t-row]').length === 100 || performance.now() - t1 > 60000) { out.page100 = Math.round(performance.now() - t1); done(); } else requestAnimationFrame(frame);
         };
         requestAnimationFrame(frame);
       });
       })();`,
    );
    const r = await waitFor(() => session.execute('const p = window.__probe; return p.page100 !== undefined && p;'), 'the T pages', 150_000);
    assert.ok(r.firstPage !== undefined && r.universe !== undefined, JSON.stringify(r));
    const total = (await invoke('get_t_statistics', { query: listQuery() })).total;
    // The bridge is frozen, so the requests are not counted here: pages of 200 up to the total.
    assert.equal(r.size, 152);
    lines.push(
      `T sub-tab shown: first page of 20 painted ${r.firstPage} ms; universe of ${r.size} securities read (${Math.ceil(total / 200)} requests of 200 for ${total} T rows) by ${r.universe} ms`,
      `a 100-row page: ${r.page100} ms`,
    );
    await shot('subtabs-scale-t-list.png');
    for (const line of lines) console.log(line);
    writeFileSync(join(artifacts, 'analysis-subtabs-timings.txt'), `${lines.join('\n')}\n`);
  });
});
