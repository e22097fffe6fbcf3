// The analysis page as a new user meets it, in the real window on the real back end with a
// loopback K-line service. A ledger seeded with the headless runner: a cleared cycle with a
// same-day T day, a held position with a stock dividend and two later T days, an account
// with nothing booked, and a position held for ten years (its ten years of daily quotes
// written into the user's database) with T days of this month. The filter bar's quick
// periods and account chip, an account made while the page is open, each card's figure
// against the reply, the empty account's honest empty states, privacy on the T views, the T
// drawer of the held position (its stock dividend, its chart to today) and of the decade
// (opening on its newest months, its panes apart). Screenshots of every sub-tab and of the
// drawer at 1280x800 and 1024x640 go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { frameMarks, runInvoke, signedUpUserId } from './app_support.mjs';
import { weekdayBefore } from './market_servers.mjs';
import { analysisDriving, ANALYSIS, closeAnalysisWindow, openAnalysisWindow } from './analysis_window.mjs';
import { waitFor, waitForValue } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(resolve(binary, '..'), 'e2e-artifacts'));
const currency = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY', minimumFractionDigits: 2, maximumFractionDigits: 2 });
const money = (v) => currency.format(Number(v));
const signedMoney = (v) => `${Number(v) > 0 ? '+' : ''}${money(v)}`;
const FEE_FREE = { commissionRateStock: '0', commissionRateFund: '0', taxRate: '0', transferFeeRateSh: '0', transferFeeRateSz: '0', minFee: '0' };
const DECADE = 2600;

/** The database file of a user below the data folder. */
function securitiesDb(dataHome, userId) {
  const file = join(dataHome, 'com.vorlane.desk', 'users', userId, 'securities.db');
  assert.ok(existsSync(file), file);
  return file;
}

describe('the analysis page of a new user', () => {
  let opened;
  let session;
  let env;
  const id = {};
  const sizes = [[1280, 800], [1024, 640]];

  const { shot, invoke, press, pageText, q, button, idle, waitForText } = analysisDriving(() => session, artifacts, 'review');
  const dialogText = () => session.execute('return document.querySelector(\'[role="dialog"]\')?.innerText ?? "";');
  const chip = (key) => `//section[@data-page="analysis"]//div[@data-filter-chip="${key}"]/button[1]`;
  const chipText = (key) => q(`[data-filter-chip="${key}"] > button`);
  const accountOptions = async () => {
    await press(chip('platformId'));
    await waitFor(() => session.execute(`return !!document.querySelector('${ANALYSIS} [data-filter-editor="platformId"]');`), 'the account editor');
    const names = await session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-filter-editor="platformId"] [role="option"]')].map((o) => o.textContent);`);
    await press(chip('platformId'));
    return names;
  };
  const chooseAccount = async (name) => {
    await press(chip('platformId'));
    await press(`//section[@data-page="analysis"]//div[@data-filter-editor="platformId"]//button[@role="option"][normalize-space()="${name}"]`);
    await idle();
  };
  const clearAccount = async () => {
    await press('//section[@data-page="analysis"]//div[@data-filter-chip="platformId"]//*[@title="清空交易账户"]');
    await idle();
  };
  const subTab = async (name) => {
    await press(`//section[@data-page="analysis"]//button[@data-subtab="${name}"]`);
    const content = name === 'journal' ? '[data-journal-tab]' : `[data-subtab-content="${name}"]`;
    await waitFor(async () => (await q(content)) !== null, `the ${name} sub-tab`);
  };
  const statCard = (title) => q(`[data-stat-card="${title}"]`);
  const tCard = (label) => session.execute(`return document.querySelector('${ANALYSIS} [data-stat-card="${label}"] > div')?.textContent ?? null;`);
  const tRows = () => session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-t-row]')].map((r) => Number(r.dataset.tRow));`);
  const resize = (width, height) => session.resize(width, height);
  const atBothSizes = async (name, prepare = async () => {}) => {
    for (const [w, h] of sizes) {
      await resize(w, h);
      await prepare();
      await shot(`review-${name}-${w}x${h}.png`);
    }
    await resize(1280, 800);
  };
  /** The filters at every account and all time, as each test after the first starts: a failed test before may have left them set. */
  const allAccountsAllTime = async () => {
    if ((await chipText('dateRange')) !== '统计时段:全部时间') {
      await press(chip('dateRange'));
      await press('//section[@data-page="analysis"]//div[@data-filter-editor="dateRange"]//button[normalize-space()="全部时间"]');
      await idle();
    }
    if ((await chipText('platformId')) !== '交易账户:全部') await clearAccount();
  };
  const listQuery = (over = {}) => ({ platformId: null, securityId: null, startDate: null, endDate: null, timeScope: 'TRADE_DATE', sequenceType: 'ALL', pnlRange: 'ALL', ...over });

  before(async () => {
    opened = await openAnalysisWindow({ binary, artifacts, base: () => 10, account: { email: 'review@example.com', name: '复盘', password: 'review-pass-1' } });
    ({ session } = opened);
    env = opened.user.env;
    const code = (c) => opened.securities.find((s) => s.code === c).id;
    id.sh = code('600000');
    id.sz = code('000001');
    id.decade = code('600036');

    // The runner opens the window's user, as the window does after its sign-in.
    const userId = signedUpUserId(opened.user);
    const asUser = { id: 0, cmd: 'switch_user_database', args: { userId } };
    const accounts = await runInvoke(env, [
      asUser,
      { id: 1, cmd: 'create_platform', args: { input: { name: '券商甲', balance: '0', ...FEE_FREE } } },
      { id: 2, cmd: 'create_platform', args: { input: { name: '空账户', balance: '0', ...FEE_FREE } } },
      { id: 3, cmd: 'create_platform', args: { input: { name: '长线户', balance: '0', ...FEE_FREE } } },
    ]);
    [id.main, id.empty, id.long] = [1, 2, 3].map((n) => accounts[n].ok.id);
    const trade = (n, platformId, securityId, day, time, txnType, price, quantity) =>
      ({ id: n, cmd: 'create_transaction', args: { input: { platformId, securityId, txnDate: `${day} ${time}`, txnType, price: String(price), quantity } } });
    const decadeStart = weekdayBefore(DECADE);
    const seeded = await runInvoke(env, [
      asUser,
      { id: 1, cmd: 'create_platform_fund_flow', args: { input: { platformId: id.main, flowType: 'DEPOSIT', amount: '500000', occurredAt: `${weekdayBefore(70)} 09:00:00` } } },
      { id: 2, cmd: 'create_platform_fund_flow', args: { input: { platformId: id.long, flowType: 'DEPOSIT', amount: '500000', occurredAt: `${decadeStart} 09:00:00` } } },
      // 000001: cleared, with a same-day T day (sell 500 then buy 500 back) in between.
      trade(10, id.main, id.sz, weekdayBefore(60), '09:40:00', 'BUY', 10, 1000),
      trade(11, id.main, id.sz, weekdayBefore(55), '10:00:00', 'SELL', 10.6, 500),
      trade(12, id.main, id.sz, weekdayBefore(55), '14:00:00', 'BUY', 10.2, 500),
      trade(13, id.main, id.sz, weekdayBefore(50), '14:30:00', 'SELL', 10.4, 1000),
      // 600000: held; a stock dividend, then T days weeks after the open day.
      trade(20, id.main, id.sh, weekdayBefore(40), '09:35:00', 'BUY', 10, 2000),
      trade(21, id.main, id.sh, weekdayBefore(30), '09:30:00', 'DIVIDEND_STOCK', 0, 400),
      trade(22, id.main, id.sh, weekdayBefore(20), '10:00:00', 'SELL', 10.5, 500),
      trade(23, id.main, id.sh, weekdayBefore(20), '13:30:00', 'BUY', 10.1, 500),
      trade(24, id.main, id.sh, weekdayBefore(10), '09:45:00', 'BUY', 9.8, 300),
      trade(25, id.main, id.sh, weekdayBefore(10), '14:40:00', 'SELL', 9.6, 300),
      // 600036 on 长线户: held for ten years, T days of this month.
      trade(30, id.long, id.decade, decadeStart, '10:00:00', 'BUY', 10, 3000),
      trade(31, id.long, id.decade, weekdayBefore(8), '10:00:00', 'SELL', 11, 500),
      trade(32, id.long, id.decade, weekdayBefore(8), '14:00:00', 'BUY', 10.7, 500),
      trade(33, id.long, id.decade, weekdayBefore(3), '10:00:00', 'BUY', 10.5, 200),
      trade(34, id.long, id.decade, weekdayBefore(3), '14:00:00', 'SELL', 10.9, 200),
      { id: 40, cmd: 'recalculate_pnl', args: { input: { platformId: id.main, endDate: weekdayBefore(1), mode: 'overwrite' } } },
    ]);
    for (const [n, r] of Object.entries(seeded)) assert.ok('ok' in r, `request ${n}: ${JSON.stringify(r.err)}`);

    // Ten years of daily quotes of 600036, written as the history service would have stored them.
    const sql = `WITH RECURSIVE d(x) AS (SELECT date('${decadeStart}', '-10 days') UNION ALL SELECT date(x, '+1 day') FROM d WHERE x < '${weekdayBefore(0)}')
      INSERT OR IGNORE INTO quotes (security_id, trade_date, open, high, low, close, volume)
      SELECT ${id.decade}, x, printf('%.2f', 10 + (julianday(x) % 40) / 20.0), printf('%.2f', 10.4 + (julianday(x) % 40) / 20.0),
             printf('%.2f', 9.6 + (julianday(x) % 40) / 20.0), printf('%.2f', 10.1 + (julianday(x) % 40) / 20.0), 60000 + (julianday(x) % 9) * 7000
      FROM d WHERE strftime('%w', x) NOT IN ('0', '6');`;
    const wrote = spawnSync('sqlite3', [securitiesDb(env.XDG_DATA_HOME, userId), sql], { encoding: 'utf8' });
    assert.equal(wrote.status, 0, wrote.stderr);

    await press('//button[@data-tab="analysis"]');
    await waitForText(pageText, '复盘与分析中心');
    await idle();
  });

  after(() => closeAnalysisWindow(opened));

  test('the filter bar: quick periods, the account chip, and an account made while the page is open', async () => {
    assert.equal(await chipText('dateRange'), '统计时段:全部时间');
    assert.equal(await chipText('platformId'), '交易账户:全部');
    const first = await accountOptions();
    for (const name of ['券商甲', '空账户', '长线户']) assert.ok(first.includes(name), `${name} in ${first}`);

    // "近 30 天" sets the range ending today; every figure follows it.
    await press(chip('dateRange'));
    await press('//section[@data-page="analysis"]//div[@data-filter-editor="dateRange"]//button[normalize-space()="近 30 天"]');
    await idle();
    const today = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const local = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    const start = new Date(today);
    start.setDate(start.getDate() - 30);
    assert.equal(await chipText('dateRange'), `统计时段:${local(start)} ~ ${local(today)}`);
    const month = await invoke('get_performance_metrics', { input: { startDate: local(start), endDate: local(today) } });
    await waitFor(async () => (await statCard('区间净盈亏')) === `区间净盈亏${signedMoney(month.totalProfit)}`, 'the period\'s profit card');
    await atBothSizes('filter-period');
    await press(chip('dateRange'));
    await press('//section[@data-page="analysis"]//div[@data-filter-editor="dateRange"]//button[normalize-space()="全部时间"]');
    await idle();
    assert.equal(await chipText('dateRange'), '统计时段:全部时间');

    // Made in another window's way (straight through the bridge, which tells no page): it
    // is there after "刷新分析", and one more after the page was shown again.
    await invoke('create_platform', { input: { name: '新开户', balance: '0' } });
    await press(button('刷新分析'));
    await waitFor(async () => (await accountOptions()).includes('新开户'), 'the account after 刷新分析');
    await invoke('create_platform', { input: { name: '再开户', balance: '0' } });
    await press('//button[@data-tab="holdings"]');
    await press('//button[@data-tab="analysis"]');
    await waitFor(async () => (await accountOptions()).includes('再开户'), 'the account after showing the page again');
  });

  test('the cards against the replies, the sub-tabs, and an account with nothing booked', async () => {
    await allAccountsAllTime();
    await subTab('assets');
    const metrics = await invoke('get_performance_metrics', { input: {} });
    await waitForValue(() => statCard('区间净盈亏'), `区间净盈亏${signedMoney(metrics.totalProfit)}`, 'the profit card');
    await waitForValue(() => statCard('期末总资产'), `期末总资产${money(metrics.endAsset)}期初: ${money(metrics.startAsset)}`, 'the asset card');
    await atBothSizes('assets');
    await session.execute(`document.querySelector('${ANALYSIS} [data-calendar-card]').scrollIntoView({ block: 'start' });`);
    await atBothSizes('assets-calendar');

    await subTab('attribution');
    const outcome = await invoke('get_trade_outcome_summary', { query: {} });
    await waitForValue(() => statCard('交易胜率'), `交易胜率${(Number(outcome.winRate) * 100).toFixed(1)}%盈利 ${outcome.winCycles} 笔 / 亏损 ${outcome.lossCycles} 笔`, 'the win-rate card');
    assert.equal(await statCard('最大单笔盈利'), Number(outcome.maxProfit) > 0 ? `最大单笔盈利+${money(outcome.maxProfit)}` : '最大单笔盈利--');
    await atBothSizes('attribution');
    await session.execute(`document.querySelector('${ANALYSIS} [data-card="timeSlots"]').scrollIntoView({ block: 'start' });`);
    await atBothSizes('attribution-behaviour');

    await subTab('tStatistics');
    const t = await invoke('get_t_statistics', { query: { ...listQuery(), page: 1, pageSize: 20 } });
    await waitFor(async () => (await tRows()).length === t.rows.length && t.rows.length === 3, 'the three T rows');
    const o = t.overview;
    assert.equal(await tCard('做T累计净收益'), money(o.realizedPnL));
    // The best single day, not the best cycle's T total: 600036's two days made +150 and +80
    // (230 in all), the best day was a +200 of 000001 and of 600000.
    assert.deepEqual([Number(o.maxProfit), Number(o.maxDayProfit)], [230, 200]);
    assert.equal(await tCard('单日最佳战绩'), money(o.maxDayProfit));
    const gross = Number(o.realizedPnL) + Number(o.totalFees);
    assert.equal(await tCard('交易摩擦损耗'), `${money(o.totalFees)}(${gross > 0 ? `${((Number(o.totalFees) / gross) * 100).toFixed(2)}%` : '--'})`);
    // The table fits the window: its last column is in view at the smaller size.
    await resize(1024, 640);
    const fits = await session.execute(`const t = document.querySelector('${ANALYSIS} [data-table="tStatistics"]');
      const last = t.querySelector('thead th:last-child').getBoundingClientRect();
      return last.right <= t.parentElement.getBoundingClientRect().right + 1;`);
    assert.ok(fits, 'the 查看 column lies inside the table box at 1024 px');
    await atBothSizes('t-list');

    // Privacy masks the T amounts too.
    await press('//button[@aria-label="开启隐私脱敏模式 (Ctrl+H)"]');
    await waitFor(async () => (await tCard('做T累计净收益')) === '****', 'the masked T card');
    assert.equal(await tCard('单日最佳战绩'), '****');
    const cells = await session.execute(`return [...document.querySelector('${ANALYSIS} [data-t-row]').cells].map((c) => c.textContent);`);
    assert.equal(cells[4], '****');
    await shot('review-t-list-privacy.png');
    await press('//button[@aria-label="退出隐私脱敏模式 (Ctrl+H)"]');

    await subTab('journal');
    await atBothSizes('journal');

    // The account with nothing booked: nothing is graded, signed or named.
    await subTab('assets');
    await chooseAccount('空账户');
    try {
      await waitFor(async () => (await q('[data-metric-cards]')) === null, 'no metric cards for the empty account');
      await waitForText(() => q('[data-risk-radar]'), '评级: --');
      await atBothSizes('empty-assets');
      await subTab('attribution');
      const empty = await invoke('get_trade_outcome_summary', { query: { platformId: id.empty } });
      assert.equal(Number(empty.winCycles) + Number(empty.lossCycles), 0);
      await waitForValue(() => statCard('交易胜率'), '交易胜率--盈利 0 笔 / 亏损 0 笔', 'the empty account\'s win-rate card');
      assert.equal(await statCard('最大单笔盈利'), '最大单笔盈利--');
      assert.equal(await statCard('最大单笔亏损'), '最大单笔亏损--');
      await atBothSizes('empty-attribution');
      await subTab('tStatistics');
      await waitForText(() => q('[data-table="tStatistics"]'), '暂无符合条件的数据');
    } finally {
      // Later tests read every account.
      await clearAccount();
    }
  });

  test('the T drawer of the held position: its stock dividend and its T days on a chart to today', async () => {
    await allAccountsAllTime();
    await subTab('tStatistics');
    const t = await invoke('get_t_statistics', { query: { ...listQuery(), page: 1, pageSize: 20 } });
    const held = t.rows.find((r) => r.securityId === id.sh);
    await waitFor(async () => (await tRows()).includes(held.cycleId), 'the held row');
    const detail = await invoke('get_t_statistics_detail', { cycleId: held.cycleId, query: listQuery() });
    const review = detail.tradeCycleReview;
    // The window runs to today: every T day and the dividend are on it.
    assert.equal(review.reviewEndDate >= weekdayBefore(0), true, `${review.reviewEndDate}`);
    assert.equal(review.markers.length, 6);
    assert.ok(review.markers.some((m) => m.txnType === 'DIVIDEND_STOCK'));
    assert.ok(detail.transactions.some((m) => m.txnType === 'DIVIDEND_STOCK'));

    await press(`//section[@data-page="analysis"]//tr[@data-t-row="${held.cycleId}"]//button[normalize-space()="查看"]`);
    await waitForText(dialogText, '这段持仓的完整结果');
    const text = await dialogText();
    assert.ok(text.includes(`K线天数：${review.candles.length}`), 'the candle count');
    assert.ok(text.includes('图中交易标记：6'), 'all six markers');
    assert.ok(review.candles.length > 30, `${review.candles.length} candles`);
    await waitFor(() => session.execute('return document.querySelectorAll(\'[role="dialog"] [data-review-box] svg path\').length > 20;'), 'the drawn chart');
    await session.execute('document.querySelector(\'[role="dialog"] [data-review-box]\').scrollIntoView({ block: "center" });');
    await atBothSizes('drawer-held-chart');
    await press('//div[@role="dialog"]//button[@data-detail-tab="RAW"]');
    const types = await waitFor(async () => {
      const shown = await session.execute('return [...document.querySelectorAll(\'[role="dialog"] [data-raw-row]\')].map((r) => r.cells[1].textContent);');
      return shown.length > 0 && shown;
    }, 'the raw records');
    assert.ok(types.includes('送股/转增'), `${types}`);
    assert.ok(!types.includes('DIVIDENDSTOCK'));
    await session.execute('document.querySelector(\'[role="dialog"] [data-table="raw"]\').scrollIntoView({ block: "center" });');
    await atBothSizes('drawer-held-records');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await waitFor(async () => (await dialogText()) === '', 'the drawer to close');
  });

  test('the drawer of ten years opens on its newest months with its date and volume labels apart', async () => {
    await allAccountsAllTime();
    await subTab('tStatistics');
    const t = await invoke('get_t_statistics', { query: { ...listQuery(), page: 1, pageSize: 20 } });
    const decade = t.rows.find((r) => r.securityId === id.decade);
    const marks = frameMarks(session);
    await marks.mark('decade', '[role="dialog"] [data-review-box] svg path');
    await press(`//section[@data-page="analysis"]//tr[@data-t-row="${decade.cycleId}"]//button[normalize-space()="查看"]`);
    const ms = await marks.done('decade');
    const detail = await invoke('get_t_statistics_detail', { cycleId: decade.cycleId, query: listQuery() });
    const count = detail.tradeCycleReview.candles.length;
    assert.ok(count > 2400, `${count} candles`);
    console.log(`the ten-year drawer: ${count} candles, chart drawn ${Math.round(ms)} ms after the click`);
    await session.execute('document.querySelector(\'[role="dialog"] [data-review-box]\').scrollIntoView({ block: "center" });');
    // The axes' labels come with the chart's first full draw, a frame or more after its first path.
    const labels = await waitFor(async () => {
      const found = await session.execute(`const box = document.querySelector('[role="dialog"] [data-review-box] svg');
        return [...box.querySelectorAll('text')].map((t) => { const r = t.getBoundingClientRect(); return { text: t.textContent, top: r.top, bottom: r.bottom }; });`);
      return found.some((l) => /^\d{4}-\d{2}-\d{2}$/.test(l.text)) && found.some((l) => /万$/.test(l.text)) && found;
    }, 'the date and volume labels');
    const dates = labels.filter((l) => /^\d{4}-\d{2}-\d{2}$/.test(l.text));
    const volumes = labels.filter((l) => /万$/.test(l.text)).sort((a, b) => a.top - b.top);
    // The window starts some 120 candles back, not ten years back.
    const firstShown = dates.map((d) => d.text).sort()[0];
    assert.ok(firstShown >= detail.tradeCycleReview.candles[count - 130].tradeDate, `first date label ${firstShown}`);
    for (let i = 1; i < volumes.length; i += 1) assert.ok(volumes[i].top >= volumes[i - 1].bottom, `volume labels ${JSON.stringify(volumes)}`);
    const lowestDate = Math.max(...dates.map((d) => d.bottom));
    assert.ok(volumes.length > 0 && lowestDate <= volumes[0].top + 2, `date labels ${lowestDate} over the volume pane ${volumes[0]?.top}`);
    await atBothSizes('drawer-decade');
    await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    await waitFor(async () => (await dialogText()) === '', 'the drawer to close');
  });
});
