// The analysis tab in the real window on the real back end, for a fresh local account,
// with a loopback K-line service for the closes and the indices: three accounts with
// deposits, closed and open cycles and two journals booked through the bridge, then the
// daily P&L recalculated. The headline and the cards are compared with the metrics of
// the same data folder, the drawn charts are read from their SVG, the calendar is walked
// (latest month, a day of +1.60万, weekend days, footer, rate and month views, account
// switch, hover card), privacy mode, the account filter and a recalculation up to this
// machine's today. Then five years of daily P&L for the three accounts: the times from a
// reload to painted cards and calendar and to the three charts drawn, and of a return to
// the sub-tab (printed, never asserted). Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { chinaToday, weekdayBefore, weekdays } from './market_servers.mjs';
import { analysisDriving, ANALYSIS, closeAnalysisWindow, openAnalysisWindow } from './analysis_window.mjs';
import { waitFor, waitForValue } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

const DAY_MS = 24 * 60 * 60 * 1000;
// The big account's security: its daily moves make one day of about +16,000.
const BIG_BASE = 20;
const bases = { sh600036: BIG_BASE, sh000001: 3000, sh000300: 3800, sz399006: 2000, sh000905: 5600 };
const baseOf = (symbol) => bases[symbol] ?? 10;
/** The loopback service's close of a symbol on a day (its formula, to plan the trades). */
const closeOn = (symbol, date) => {
  const k = Date.parse(`${date}T00:00:00Z`) / DAY_MS;
  return Number((baseOf(symbol) * (1 + 0.03 * Math.sin((k + 1) / 3))).toFixed(2));
};
const grouped2 = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const currency = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY', minimumFractionDigits: 2, maximumFractionDigits: 2 });
const signed = (n, text) => `${n > 0 ? '+' : ''}${text}`;

describe('the analysis tab', () => {
  let opened;
  let session;
  let securities;
  const ids = {};
  let bigDay;
  let plan;

  const { shot, invoke, press, pageText, q, button, idle, waitForText, choose, chartTexts } = analysisDriving(() => session, artifacts, 'analysis');

  const cardValues = () =>
    session.execute(
      `return Object.fromEntries([...document.querySelectorAll('${ANALYSIS} [data-stat-card]')].map((c) =>
         [c.dataset.statCard, [...c.children].slice(1).map((e) => e.textContent)]));`,
    );
  const dayText = (date) => q(`[data-day="${date}"]`);
  const periodLabel = () => q('[data-period-label]');
  const security = (code) => securities.find((s) => s.code === code);
  /** The pointer onto the sidebar, which does not scroll: off every day of the calendar. */
  const pointerAway = async () => {
    const nav = await session.element('//nav');
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT_KEY]: nav }, x: 0, y: 0 }] }],
    });
  };

  async function book(platformId, code, txnType, date, price, quantity) {
    return invoke('create_transaction', {
      input: { platformId, securityId: security(code).id, txnDate: `${date} 10:00:00`, txnType, price: String(price), quantity },
    });
  }

  async function showMonthOf(date) {
    const want = `${date.slice(0, 4)}年${date.slice(5, 7)}月`;
    for (let i = 0; i < 3; i += 1) {
      const shown = await periodLabel();
      if (shown === want) break;
      await press(`//section[@data-page="analysis"]//button[@aria-label="${shown > want ? '上一月' : '下一月'}"]`);
    }
    assert.equal(await periodLabel(), want);
  }

  before(async () => {
    opened = await openAnalysisWindow({ binary, artifacts, base: baseOf, account: { email: 'analysis@example.com', name: '复盘', password: 'analysis-pass-1' } });
    ({ session, securities } = opened);
  });

  after(() => closeAnalysisWindow(opened));

  test('a booked ledger: headline, cards and charts match the replies of the same data', async () => {
    // The day of the big account's best rise among recent days, and the holding that turns
    // it into about +16,000.
    const candidates = Array.from({ length: 15 }, (_, i) => weekdayBefore(5 + i));
    const move = (symbol, d) => Math.round((closeOn(symbol, d) - closeOn(symbol, weekdayBefore(candidates.indexOf(d) + 6))) * 100) / 100;
    bigDay = candidates.reduce((best, d) => (move('sh600036', d) > move('sh600036', best) ? d : best));
    // 券商乙's 200 shares of 000001 move that day too.
    const others = 200 * move('sz000001', bigDay);
    const bigQuantity = Math.round((16000 - others) / move('sh600036', bigDay) / 100) * 100;
    plan = { bigDay, rise: move('sh600036', bigDay), others, bigQuantity };

    for (const [key, name, cash] of [['a', '券商甲', 4_000_000], ['b', '券商乙', 100_000], ['c', '券商丙', 50_000]]) {
      ids[key] = (await invoke('create_platform', { input: { name, balance: '0' } })).id;
      await invoke('create_platform_fund_flow', { input: { platformId: ids[key], flowType: 'DEPOSIT', amount: String(cash), occurredAt: `${weekdayBefore(45)} 09:00:00` } });
    }
    await book(ids.a, '600036', 'BUY', weekdayBefore(35), BIG_BASE, bigQuantity);
    await book(ids.b, '600000', 'BUY', weekdayBefore(40), 10, 1000);
    await book(ids.b, '600000', 'SELL', weekdayBefore(32), 10.2, 1000);
    await book(ids.b, '000001', 'BUY', weekdayBefore(28), 10, 200);
    await book(ids.c, '600000', 'BUY', weekdayBefore(38), 10, 300);
    await book(ids.c, '600000', 'SELL', weekdayBefore(30), 9.8, 300);
    await invoke('save_trade_journal', { input: { date: bigDay, title: '突破新高', contentMd: '# 持有\n按计划持有。', moodScore: 5 } });
    await invoke('save_trade_journal', { input: { date: weekdayBefore(4), title: '', contentMd: '观望', moodScore: 4 } });
    // Up to three weekdays ago: the page's own recalculation later reaches today.
    await invoke('recalculate_pnl', { input: { endDate: weekdayBefore(3), mode: 'overwrite' } });

    await press('//button[@data-tab="analysis"]');
    await waitForText(pageText, '复盘与分析中心');
    await idle();
    const metrics = await invoke('get_performance_metrics', { input: {} });
    const headline = `累计净盈亏:${signed(Number(metrics.totalProfit), currency.format(Number(metrics.totalProfit)))}|当前总资产:${currency.format(Number(metrics.endAsset))}`;
    await waitFor(async () => (await q('[data-headline]')) === headline, `the headline ${headline}`);

    const cards = await cardValues();
    const pct = (f) => (Number(f) * 100).toFixed(2);
    assert.deepEqual(cards['期末总资产'], [currency.format(Number(metrics.endAsset)), `期初: ${currency.format(Number(metrics.startAsset))}`]);
    assert.deepEqual(cards['区间净盈亏'], [signed(Number(metrics.totalProfit), currency.format(Number(metrics.totalProfit)))]);
    assert.deepEqual(cards['区间收益率'], [`${Number(metrics.cumulativeReturn) >= 0 ? '+' : ''}${pct(metrics.cumulativeReturn)}%`]);
    const recovery = metrics.maxRecoveryDays === null ? '未修复' : `修复 ${metrics.maxRecoveryDays}天`;
    assert.deepEqual(cards['历史最大回撤'], [`${pct(metrics.maxDrawdown)}%`, ...(metrics.maxDrawdownDays ? [`回撤 ${metrics.maxDrawdownDays}天 / ${recovery}`] : [])]);
    assert.deepEqual(cards['夏普比率 (Sharpe)'], [Number(metrics.sharpeRatio).toFixed(2)]);
    assert.deepEqual(cards['索提诺 (Sortino)'], [Number(metrics.sortinoRatio).toFixed(2), '下行波动率抵御']);
    assert.deepEqual(cards['卡玛比率 (Calmar)'], [Number(metrics.calmarRatio).toFixed(2), '收益回撤弹性']);

    const trend = await invoke('get_asset_trend', { query: {} });
    const asset = await chartTexts('asset');
    assert.ok(asset.includes('总资产') && asset.includes('累计盈亏'), `legend of ${asset}`);
    assert.ok(asset.includes(trend[0].date), 'the first date on the x axis');
    const drawdown = await chartTexts('drawdown');
    assert.ok(drawdown.includes(trend[0].date) && drawdown.some((t) => /%$/.test(t)), `drawdown axes ${drawdown}`);
    const radar = await chartTexts('radar', 2);
    assert.ok(['年化收益能力', '回撤控制水平', '卡玛比率 (Calmar)'].every((t) => radar.includes(t)), `radar axes ${radar}`);
    assert.match(await q('[data-risk-radar]'), /评级: (AAA|AA|A|B|C) /);
    await shot('analysis-assets.png');
    const scrollTo = (selector) => session.execute(`document.querySelector('${ANALYSIS} ${selector}').scrollIntoView({ block: 'start' });`);
    await scrollTo('[data-chart="asset"]');
    await shot('analysis-charts.png');
    await scrollTo('[data-risk-radar]');
    await shot('analysis-radar.png');

    await press(button('累计收益率 vs 指数'));
    const compare = await invoke('get_cumulative_return_vs_benchmarks', { query: {} });
    const legend = await chartTexts('benchmark');
    for (const name of ['账户累计收益率', '上证指数', '沪深300']) assert.ok(legend.includes(name), `${name} in ${legend}`);
    assert.ok(!legend.includes('创业板指'), 'an index not selected is not drawn');
    const alpha = compare.benchmarks.filter((b) => ['sh000001', 'sh000300'].includes(b.code))
      .map((b) => `${b.name}: ${Number(b.alpha) >= 0 ? '+' : ''}${(Number(b.alpha) * 100).toFixed(2)}%`);
    assert.equal(await q('[data-alpha-row]'), `区间超额收益(Alpha):${alpha.join('')}`);
    await press(button('创业板'));
    await waitFor(async () => (await chartTexts('benchmark')).includes('创业板指'), 'the third index drawn');
    await session.execute(`document.querySelector('${ANALYSIS} [data-chart="benchmark"]').scrollIntoView({ block: 'center' });`);
    await shot('analysis-benchmark.png');
    await press(button('资产与收益走势'));
  });

  test('the calendar: latest month, a +1.60万 day, weekends, footer, rate and month views, account switch, hover card', async () => {
    const trend = await invoke('get_asset_trend', { query: {} });
    const last = trend.at(-1).date;
    assert.equal(await periodLabel(), `${last.slice(0, 4)}年${last.slice(5, 7)}月`, 'opens on the latest month');
    await session.execute(`document.querySelector('${ANALYSIS} [data-calendar-card]').scrollIntoView({ block: 'start' });`);
    await shot('analysis-calendar-latest.png');

    await showMonthOf(bigDay);
    const row = trend.find((r) => r.date === bigDay);
    assert.ok(row, `a stored day ${bigDay}`);
    const dayBreakdown = (await invoke('get_daily_pnl_multi_account_breakdown', { query: {} })).find((e) => e.date === bigDay);
    assert.equal(await dayText(bigDay), `${bigDay.slice(8)}+1.60万`, `the big day: ${JSON.stringify(dayBreakdown)}, planned ${JSON.stringify(plan)}`);
    assert.equal(
      await session.execute(`return document.querySelector('${ANALYSIS} [data-day="${bigDay}"] [title]:not([title="已撰写复盘手记"])').title;`),
      `+${grouped2.format(Number(row.dailyProfit))} 元`,
    );
    const month = bigDay.slice(0, 7);
    const weekend = Array.from({ length: 7 }, (_, i) => `${month}-0${i + 1}`).find((d) => [0, 6].includes(new Date(`${d}T00:00:00Z`).getUTCDay()));
    assert.equal(await dayText(weekend), `${weekend.slice(8)}休市`);
    const monthSum = trend.filter((r) => r.date.startsWith(month)).reduce((s, r) => s + Number(r.dailyProfit), 0);
    const label = `${month.slice(0, 4)}年${month.slice(5)}月`;
    assert.equal(await q('[data-calendar-footer]'), `${label}月度净收益${signed(monthSum, grouped2.format(monthSum))}`);
    const period = await q('[data-period-chart]');
    assert.ok(period.includes(`${label} 盈亏趋势`) && period.includes('交易天数'), period);
    assert.ok((await chartTexts('period')).includes('当日收益'));

    // The hover card follows the pointer.
    const dayId = await session.element(`//section[@data-page="analysis"]//button[@data-day="${bigDay}"]`);
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT_KEY]: dayId }, x: 0, y: 0 }] }],
    });
    // The card's text, once it is there (a missing card reads null, which is no answer yet).
    const card = await waitFor(async () => (await q('[data-hover-card]')) ?? false, 'the hover card');
    const breakdown = (await invoke('get_daily_pnl_multi_account_breakdown', { query: {} })).find((e) => e.date === bigDay);
    assert.ok(card.startsWith(`${bigDay}+${grouped2.format(Number(row.dailyProfit))}账户贡献明细:`), card);
    for (const a of breakdown.accounts) assert.ok(card.includes(`${a.platformName}${signed(Number(a.dailyProfit), currency.format(Number(a.dailyProfit)))}`), `${a.platformName} in ${card}`);
    assert.ok(card.includes('“突破新高”') && card.endsWith('点击唤起当日复盘手记'), card);
    await shot('analysis-calendar-hover.png');
    await pointerAway();
    await waitFor(async () => (await q('[data-hover-card]')) === null, 'the hover card to go');

    await press(button('收益率 (%)'));
    const rate = Number(row.dailyReturnRate) * 100;
    await waitForValue(() => dayText(bigDay), `${bigDay.slice(8)}${rate > 0 ? '+' : rate < 0 ? '-' : ''}${Math.abs(rate).toFixed(2)}%`, 'the big day as a rate');
    await shot('analysis-calendar-rate.png');
    await press(button('金额 (元)'));
    await waitForValue(() => dayText(bigDay), `${bigDay.slice(8)}+1.60万`, 'the big day as an amount again');

    await choose(`${ANALYSIS} select[aria-label="日历账户"]`, String(ids.b));
    // The account's own days come with a read of their own.
    const bText = await waitFor(async () => {
      const shown = await dayText(bigDay);
      return shown !== `${bigDay.slice(8)}+1.60万` && shown;
    }, 'the big day of 券商乙 alone');
    assert.match(bText, new RegExp(`^${bigDay.slice(8)}[+-]?[\\d,.]+$`), 'an amount of 券商乙 alone');
    assert.notEqual(bText, `${bigDay.slice(8)}+1.60万`, 'the account switch changes the amounts');
    await shot('analysis-calendar-account.png');
    await choose(`${ANALYSIS} select[aria-label="日历账户"]`, '');

    await press(button('月视图'));
    await waitForValue(periodLabel, `${month.slice(0, 4)}年`, 'the year of months');
    const monthCell = await q(`[data-month="${Number(month.slice(5))}"]`);
    assert.ok(monthCell.startsWith(`${Number(month.slice(5))}月`) && monthCell.length > 3, monthCell);
    await shot('analysis-calendar-month.png');
    await press(`//section[@data-page="analysis"]//button[@data-month="${Number(month.slice(5))}"]`);
    await waitForValue(periodLabel, label, 'a month click opens that month by day');
  });

  test('privacy mode, the account filter and a recalculation up to today', async () => {
    await press('//button[@aria-label="开启隐私脱敏模式 (Ctrl+H)"]');
    await waitFor(async () => (await q('[data-headline]')) === '累计净盈亏:****|当前总资产:****', 'the masked headline');
    const cards = await cardValues();
    assert.deepEqual(cards['期末总资产'], ['****', '期初: ****']);
    assert.deepEqual(cards['区间净盈亏'], ['****']);
    assert.equal(await dayText(bigDay), `${bigDay.slice(8)}****`);
    assert.match(await q('[data-calendar-footer]'), /净收益\*\*\*\*$/);
    await shot('analysis-privacy.png');
    await press('//button[@aria-label="退出隐私脱敏模式 (Ctrl+H)"]');

    // The account chip of the filter bar: its option, then its clear button.
    await press(`//section[@data-page="analysis"]//div[@data-filter-chip="platformId"]/button[1]`);
    await press('//section[@data-page="analysis"]//div[@data-filter-editor="platformId"]//button[@role="option"][normalize-space()="券商甲"]');
    await idle();
    const mine = await invoke('get_performance_metrics', { input: { platformId: ids.a } });
    const headline = `累计净盈亏:${signed(Number(mine.totalProfit), currency.format(Number(mine.totalProfit)))}|当前总资产:${currency.format(Number(mine.endAsset))}`;
    await waitFor(async () => (await q('[data-headline]')) === headline, `the headline of 券商甲 ${headline}`);
    await press('//section[@data-page="analysis"]//div[@data-filter-chip="platformId"]//*[@title="清空交易账户"]');
    await idle();

    // The seed's records already carry each account's days up to today, so the
    // recalculation must at least keep the series there. Today is the market's day (UTC+8),
    // which runs ahead of the machine's clock in the evening.
    const before = (await invoke('get_asset_trend', { query: {} })).at(-1).date;
    assert.ok(before <= chinaToday(), `the series ends on ${before}`);
    await press(button('重新校准盈亏'));
    await waitFor(async () => (await session.execute(`return [...document.querySelectorAll('${ANALYSIS} button')].some((b) => b.textContent === '校准中...');`)) === false, 'the recalculation');
    await idle();
    const today = chinaToday();
    // A trading day has no row before its session opens (09:30 at UTC+8).
    const china = new Date(Date.now() + 8 * 60 * 60 * 1000);
    const sessionBegun = china.getUTCHours() * 60 + china.getUTCMinutes() >= 9 * 60 + 30;
    const expected = weekdays(weekdayBefore(6), today).filter((d) => d < today || sessionBegun).at(-1);
    await waitFor(async () => (await invoke('get_asset_trend', { query: {} })).at(-1).date === expected, `the series up to ${expected}`);
    const last = expected;
    await waitFor(async () => (await periodLabel()) !== null, 'the calendar');
    await showMonthOf(last);
    assert.notEqual(await dayText(last), `${last.slice(8)}--`, 'the new day has a value on the page');
  });

  test('an index service that accepts and never answers holds back none of the stored figures', async () => {
    const indices = ['sh000001', 'sh000300', 'sz399006', 'sh000905'];
    opened.klines.stall((symbol) => indices.includes(symbol));
    try {
      const stalledBefore = opened.klines.stalled();
      const mine = await invoke('get_performance_metrics', { input: { platformId: ids.a } });
      const headline = `累计净盈亏:${signed(Number(mine.totalProfit), currency.format(Number(mine.totalProfit)))}|当前总资产:${currency.format(Number(mine.endAsset))}`;
      await press(`//section[@data-page="analysis"]//div[@data-filter-chip="platformId"]/button[1]`);
      await press('//section[@data-page="analysis"]//div[@data-filter-editor="platformId"]//button[@role="option"][normalize-space()="券商甲"]');
      await waitFor(async () => (await q('[data-headline]')) === headline, `the headline of 券商甲 ${headline}`);
      // The new filter's figures are on the screen while its indices are still out.
      assert.equal(opened.klines.stalled() - stalledBefore, indices.length);
      assert.equal(await session.execute(`return document.querySelector('${ANALYSIS} [data-analysis-page]').hasAttribute('data-loading');`), true);
      assert.notEqual(await dayText(bigDay), null);
      // The back end gives the indices up under its one limit, and the load ends without them.
      await idle();
      await press(button('累计收益率 vs 指数'));
      assert.equal(await q('[data-alpha-row]'), null);
      await shot('analysis-stalled-indices.png');
      await press(button('资产与收益走势'));
    } finally {
      opened.klines.stall(null);
      await press('//section[@data-page="analysis"]//div[@data-filter-chip="platformId"]//*[@title="清空交易账户"]');
      await idle();
    }
  });

  test('five years of daily P&L for three accounts: reload, charts and a return to the sub-tab (reported, not asserted)', async () => {
    const start = weekdays(new Date(Date.now() - 5 * 365.25 * DAY_MS).toISOString().slice(0, 10), weekdayBefore(60))[0];
    const picks = securities.filter((s) => s.secType === 'STOCK' && s.market === 'SH' && !['600000', '600036'].includes(s.code)).slice(0, 3);
    const began = Date.now();
    for (const [i, key] of ['a', 'b', 'c'].entries()) {
      await invoke('create_platform_fund_flow', { input: { platformId: ids[key], flowType: 'DEPOSIT', amount: '200000', occurredAt: `${start} 09:00:00` } });
      await invoke('create_transaction', { input: { platformId: ids[key], securityId: picks[i].id, txnDate: `${weekdays(start, weekdayBefore(50))[3]} 10:00:00`, txnType: 'BUY', price: '10', quantity: 5000 } });
    }
    const recalc = await invoke('recalculate_pnl', { input: { mode: 'overwrite' } });
    const rows = (await invoke('get_daily_pnl_multi_account_breakdown', { query: {} })).reduce((n, e) => n + e.accounts.length, 0);
    const firstDate = (await invoke('get_asset_trend', { query: {} }))[0].date;
    const lines = [`seeded five years from ${start}: recalculation of ${recalc.successCount} account-days in ${recalc.elapsedMs} ms (${Date.now() - began} ms with the bookings), ${rows} daily P&L rows`];
    assert.ok(rows > 3500, `${rows} rows`);

    // Frame probes run in the page: the first frame after the load ended with cards and
    // calendar cells, and the first with each chart's SVG showing the first date.
    const probe = (startScript) => session.execute(
      `const first = arguments[0];
       const root = document.querySelector('${ANALYSIS}');
       const t0 = performance.now();
       window.__probe = { t0, painted: null, charts: {}, gaps: [], stored: null };
       // The load's end: the page drops its loading mark in the render that stores the replies.
       const page = root.querySelector('[data-analysis-page]');
       if (page) {
         const watch = new MutationObserver(() => {
           if (window.__probe.stored === null && window.__probe.started && !page.hasAttribute('data-loading')) {
             window.__probe.stored = Math.round(performance.now() - t0);
             watch.disconnect();
           }
         });
         watch.observe(page, { attributes: true, attributeFilter: ['data-loading'] });
       }
       let last = t0;
       const frame = () => {
         const p = window.__probe;
         const t = performance.now() - t0;
         p.gaps.push(Math.round(performance.now() - last));
         last = performance.now();
         const loaded = root.querySelector('[data-analysis-page]:not([data-loading])') && root.querySelector('[data-stat-card]') && root.querySelector('[data-day]');
         if (p.painted === null && loaded && p.started) p.painted = t;
         for (const name of ['asset', 'drawdown', 'radar']) {
           const svg = root.querySelector('[data-chart="' + name + '"] svg');
           // The radar's area changes with the figures; the time series show the first date.
           const ok = svg && (name === 'radar'
             ? svg.querySelectorAll('path').length > 2 && window.__shapes(svg) !== window.__radarBefore
             : [...svg.querySelectorAll('text')].some((x) => x.textContent === first));
           if (p.charts[name] === undefined && ok && p.started) p.charts[name] = t;
         }
         if (p.painted === null || Object.keys(p.charts).length < 3) requestAnimationFrame(frame);
       };
       ${startScript}
       window.__probe.started = true;
       requestAnimationFrame(frame);`,
      [firstDate],
    );
    const result = async () => {
      try {
        return await waitFor(
          () => session.execute('const p = window.__probe; return p.painted !== null && Object.keys(p.charts).length === 3 && p;'),
          'the painted page',
          60_000,
        );
      } catch (error) {
        const seen = await session.execute(`return { probe: window.__probe, asset: [...(document.querySelector('${ANALYSIS} [data-chart="asset"] svg')?.querySelectorAll('text') ?? [])].slice(0, 12).map((t) => t.textContent) };`);
        throw new Error(`${error.message}: ${JSON.stringify(seen)} (first date ${firstDate})`);
      }
    };

    await probe(`window.__shapes = (svg) => [...svg.querySelectorAll('path')].map((p) => p.getAttribute('d')).join('|');
      window.__radarBefore = window.__shapes(document.querySelector('${ANALYSIS} [data-chart="radar"] svg'));
      document.evaluate('//section[@data-page="analysis"]//button[normalize-space()="刷新分析"]', document, null, 9, null).singleNodeValue.click();`);
    const reload = await result();
    const fetchMs = await session.evaluate(
      `const t = performance.now();
       await Promise.all(['get_performance_metrics', 'get_asset_trend', 'get_cumulative_return_vs_benchmarks', 'get_drawdown', 'get_daily_pnl_multi_account_breakdown']
         .map((c) => window.__VORLANE_SHELL__.invoke(c, c === 'get_performance_metrics' ? { input: {} } : { query: {} })));
       return Math.round(performance.now() - t);`,
    );
    const frames = (p) => `${p.stored === null ? '' : `replies stored and rendered at ${p.stored} ms; `}${p.gaps.length} frames, the longest ${Math.max(...p.gaps)} ms, frame gaps ${p.gaps.join('/')} ms`;
    lines.push(
      `reload ("刷新分析") to cards and calendar painted: ${Math.round(reload.painted)} ms; to charts drawn: ` +
        `asset ${Math.round(reload.charts.asset)} ms, drawdown ${Math.round(reload.charts.drawdown)} ms, radar ${Math.round(reload.charts.radar)} ms (${frames(reload)})`,
      `the five series commands alone, at once through the bridge: ${fetchMs.value} ms`,
    );
    await shot('analysis-five-years.png');

    await press(`//section[@data-page="analysis"]//button[@data-subtab="tStatistics"]`);
    await waitFor(async () => (await q('[data-subtab-content="tStatistics"]')) !== null, 'the other sub-tab');
    await shot('analysis-subtab-placeholder.png');
    await probe(`window.__radarBefore = null; document.querySelector('${ANALYSIS} button[data-subtab="assets"]').click();`);
    const back = await result();
    lines.push(
      `return to the sub-tab to cards and calendar painted: ${Math.round(back.painted)} ms; to charts drawn: ` +
        `asset ${Math.round(back.charts.asset)} ms, drawdown ${Math.round(back.charts.drawdown)} ms, radar ${Math.round(back.charts.radar)} ms (${frames(back)})`,
    );

    // The smaller window.
    await session.resize(1024, 640);
    await shot('analysis-1024.png');
    await pointerAway();
    await session.execute(`document.querySelector('${ANALYSIS} [data-calendar-card]').scrollIntoView({ block: 'start' });`);
    await shot('analysis-1024-calendar.png');
    for (const line of lines) console.log(line);
    writeFileSync(join(artifacts, 'analysis-timings.txt'), `${lines.join('\n')}\n`);
  });
});
