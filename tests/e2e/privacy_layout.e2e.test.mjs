// Privacy, verdicts and the smallest window, in the real window on the real back end, for a
// fresh local account with a loopback K-line service. An empty ledger first: the T, tilt and
// period figures give no verdict. Then a small ledger booked through the bridge (a T day, a
// held position, a losing cycle): with privacy on, every amount on the analysis tab's charts
// is masked, axes and hovered tooltips included (the asset and period charts, the T
// drawer's K-line), and the review candidates too. At 1024 x 640 the transactions filter's
// calendar stays inside the window, the row menu is in view, the alert form's trigger
// choice is whole; at 1280 the calendar's period picker keeps each entry on one line.
// Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { weekdayBefore } from './market_servers.mjs';
import { analysisDriving, ANALYSIS, closeAnalysisWindow, openAnalysisWindow } from './analysis_window.mjs';
import { waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
// A money or price figure: grouped digits, or a decimal with places (callers leave dates and percents out).
const AMOUNT = /\d{1,3}(,\d{3})+(\.\d+)?|\d+\.\d{2,}/;

describe('privacy, verdicts and the smallest window', () => {
  let opened;
  let session;
  let securities;

  const { shot, invoke, press, q, idle } = analysisDriving(() => session, artifacts, 'privacy');
  const security = (code) => securities.find((s) => s.code === code);
  const subTab = async (id) => {
    await press(`//section[@data-page="analysis"]//button[@data-subtab="${id}"]`);
    await idle();
  };
  const card = (label) => q(`[data-stat-card="${label}"]`);

  /** Moves the mouse to a point of an element (offsets from its centre), as a person's hand does. */
  async function hover(selector, x = 0, y = 0) {
    const element = await session.execute('const el = document.querySelector(arguments[0]); el?.scrollIntoView({ block: "center" }); return el;', [selector]);
    assert.ok(element, `${selector} to hover`);
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT_KEY]: element[ELEMENT_KEY] }, x, y }] }],
    });
  }

  /** A chart's printed texts: its SVG texts (axis labels) and its shown tooltip. */
  const chartPrint = (selector) =>
    session.execute(
      `const box = document.querySelector(arguments[0]);
       if (!box) return null;
       const texts = [...box.querySelectorAll('svg text')].map((t) => t.textContent);
       const tip = [...box.querySelectorAll('div')].find((d) => d.style.zIndex === '9999999' && d.style.display !== 'none' && d.style.visibility !== 'hidden' && d.style.opacity !== '0');
       return { texts, tip: tip?.innerText ?? '' };`,
      [selector],
    );

  async function hoveredTip(selector, x = 0, y = 0) {
    await hover(selector, x, y);
    return waitFor(async () => {
      const print = await chartPrint(selector);
      return print && print.tip.trim() !== '' ? print : false;
    }, `the tooltip of ${selector}`);
  }

  const amountsIn = (texts) => texts.filter((t) => !/^\d{4}-\d{2}(-\d{2})?$/.test(t) && !/%$/.test(t)).filter((t) => AMOUNT.test(t));

  async function togglePrivacy() {
    await session.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'h' }, { type: 'keyUp', value: 'h' }, { type: 'keyUp', value: '\uE009' }] }],
    });
  }

  before(async () => {
    opened = await openAnalysisWindow({ binary, artifacts, base: () => 10, account: { email: 'privacy@example.com', name: '隐私', password: 'privacy-pass-1' } });
    ({ session, securities } = opened);
  });

  after(() => closeAnalysisWindow(opened));

  test('an empty ledger gives no verdict: no T win rate, no calm tilt, no period win rate', async () => {
    await press('//button[@data-tab="analysis"]');
    await idle();
    await waitFor(async () => (await q('[data-period-figure="胜率 (胜/负)"]')) !== null, 'the period figures');
    assert.equal(await q('[data-period-figure="胜率 (胜/负)"]'), '胜率 (胜/负)--');

    await subTab('attribution');
    await waitFor(async () => (await q('[data-tilt-level]')) !== null, 'the tilt card');
    assert.equal(await session.execute(`return document.querySelector('${ANALYSIS} [data-tilt-level]').dataset.tiltLevel;`), 'none');
    const tilt = await q('[data-card="tilt"]');
    assert.match(tilt, /暂无交易记录，暂不评估交易情绪/);
    assert.doesNotMatch(tilt, /状态极佳|冷静守纪|心理平稳|100%/);
    assert.match(await q('[data-tile="频次激增倍率"]'), /--$/);
    await session.execute(`document.querySelector('${ANALYSIS} [data-card="tilt"]').scrollIntoView({ block: 'center' });`);
    await shot('verdicts-empty-tilt.png');

    await subTab('tStatistics');
    await waitFor(async () => (await card('做T胜率')) !== null, 'the T cards');
    assert.match(await card('做T胜率'), /--$/);
    assert.match(await card('累计降低每股成本'), /--$/);
    assert.doesNotMatch(await q('[data-t-overview]'), /0\.00%|已清仓/);
    await shot('verdicts-empty-t.png');
  });

  test('privacy mode masks every amount of the analysis charts, axes and hovered tooltips included', async () => {
    const platformId = (await invoke('create_platform', { input: { name: '券商甲', balance: '0' } })).id;
    await invoke('create_platform_fund_flow', { input: { platformId, flowType: 'DEPOSIT', amount: '6000000', occurredAt: `${weekdayBefore(45)} 09:00:00` } });
    const book = (code, txnType, day, time, price, quantity) =>
      invoke('create_transaction', { input: { platformId, securityId: security(code).id, txnDate: `${weekdayBefore(day)} ${time}`, txnType, price: String(price), quantity } });
    await book('600036', 'BUY', 18, '10:00:00', 10, 20000);
    await book('600036', 'SELL', 12, '10:05:00', 10.5, 5000);
    await book('600036', 'BUY', 12, '13:30:00', 10.2, 5000);
    const buy = await book('000001', 'BUY', 40, '09:31:00', 10, 10000);
    const sell = await book('000001', 'SELL', 35, '14:50:00', 9.5, 10000);
    // Four tags on one cycle: four bubbles on one point of the tag matrix.
    const tags = Object.fromEntries((await invoke('get_tags', {})).map((t) => [t.name, t.id]));
    await invoke('batch_set_transaction_tags', { transactionIds: [buy.id, sell.id], tagIds: ['死扛不止损', '做T套利', '心浮气躁', '破位止损'].map((n) => tags[n]), mode: 'replace' });
    await invoke('recalculate_pnl', { input: { endDate: weekdayBefore(1), mode: 'overwrite' } });

    await subTab('assets');
    await press('//section[@data-page="analysis"]//button[normalize-space()="刷新分析"]');
    await idle();
    const asset = `${ANALYSIS} [data-chart="asset"]`;
    await waitFor(async () => ((await chartPrint(asset))?.texts ?? []).length > 4, 'the asset chart');
    // Without privacy the tooltip reads the amounts: the checks below have something to find.
    assert.ok(amountsIn((await hoveredTip(asset)).tip.split(/[\s:：]+/)).length > 0, 'amounts in the asset tooltip without privacy');

    await togglePrivacy();
    await waitFor(async () => (await q('[data-stat-card="期末总资产"]'))?.includes('****'), 'privacy mode on');
    for (const [name, selector] of [['asset', asset], ['period', `${ANALYSIS} [data-chart="period"]`]]) {
      await waitFor(async () => ((await chartPrint(selector))?.texts ?? []).includes('****'), `the ${name} chart's axis masked`);
      const print = await hoveredTip(selector, 10, 10);
      assert.deepEqual(amountsIn(print.texts), [], `${name} axis texts: ${print.texts}`);
      assert.match(print.tip, /\*\*\*\*/, `${name} tooltip: ${print.tip}`);
      assert.deepEqual(amountsIn(print.tip.split(/[\s:：]+/)), [], `${name} tooltip: ${print.tip}`);
      await shot(`privacy-${name}-tooltip.png`);
    }

    await subTab('journal');
    await waitFor(async () => (await session.execute(`return document.querySelectorAll('${ANALYSIS} [data-candidate-profit]').length;`)) > 0, 'the review candidates');
    const candidates = await session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-candidate-profit]')].map((n) => n.textContent);`);
    assert.ok(candidates.every((t) => t === '****'), `candidates: ${candidates}`);

    await subTab('tStatistics');
    await waitFor(async () => (await session.execute(`return document.querySelectorAll('${ANALYSIS} [data-t-row]').length;`)) > 0, 'a T row');
    await press('(//section[@data-page="analysis"]//tr[@data-t-row]//button[normalize-space()="查看"])[1]');
    const kline = '[role="dialog"] .isolate';
    await waitFor(async () => ((await chartPrint(kline))?.texts ?? []).length > 3, 'the drawer K-line');
    const print = await hoveredTip(kline, 0, -20);
    assert.match(print.tip, /开盘: \*\*\*\*/, `K-line tooltip: ${print.tip}`);
    assert.deepEqual(amountsIn(print.texts), [], `K-line axis: ${print.texts}`);
    assert.doesNotMatch(print.tip, /\d+\.\d{2}/);
    await shot('privacy-t-drawer-kline.png');
    await session.keys('\uE00C');
    await waitFor(async () => !(await session.execute('return !!document.querySelector(\'[role="dialog"]\');')), 'the drawer to close');
    await togglePrivacy();
  });

  test('tag bubble names on one point are drawn apart', async () => {
    await subTab('attribution');
    const names = ['死扛不止损', '做T套利', '心浮气躁', '破位止损'];
    const chart = `${ANALYSIS} [data-chart="tagMatrix"]`;
    await session.execute(`document.querySelector('${chart}')?.scrollIntoView({ block: 'center' });`);
    const boxes = await waitFor(() => session.execute(
      `const texts = [...document.querySelectorAll(arguments[0] + ' svg text')].filter((t) => arguments[1].includes(t.textContent));
       return texts.length === arguments[1].length ? texts.map((t) => t.getBoundingClientRect().toJSON()) : false;`,
      [chart, names],
    ), 'the tag names');
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = i + 1; j < boxes.length; j += 1) {
        const [a, b] = [boxes[i], boxes[j]];
        const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        assert.ok(apart, `${names[i]} and ${names[j]} overlap: ${JSON.stringify([a, b])}`);
      }
    }
    await shot('layout-tag-names.png');
  });

  test('at 1280 the period picker keeps each entry on one line', async () => {
    await subTab('assets');
    await session.execute(`[...document.querySelectorAll('${ANALYSIS} button')].find((b) => /^\\d{4}年\\d{2}月$/.test(b.textContent.trim()))?.click();`);
    await waitFor(() => session.execute(`return !!document.querySelector('${ANALYSIS} [data-period-picker]');`), 'the period picker');
    const heights = await session.execute(`return [...document.querySelectorAll('${ANALYSIS} [data-period-picker] button')].map((b) => b.getBoundingClientRect().height);`);
    assert.ok(heights.length >= 27 && heights.every((h) => h < 30), `entry heights ${heights}`);
    await shot('layout-period-picker-1280.png');
    await session.keys('\uE00C');
  });

  test('at 1024 x 640 the filter calendar, the row menu and the alert form stay inside the window', async () => {
    await session.resize(1024, 640);
    try {
      const section = '//section[@data-page="transactions"]';
      await press('//button[@data-tab="transactions"]');
      await waitFor(() => session.execute('return document.querySelectorAll(\'section[data-page="transactions"] [data-transaction-id]\').length > 0;'), 'the transactions');
      await press(`${section}//div[@data-filter-chip="dateRange"]/button[1]`);
      await press(`${section}//div[@aria-label="结束日期"]`);
      const calendar = await waitFor(() => session.execute('const c = document.querySelector("[data-calendar]"); return c ? c.getBoundingClientRect().toJSON() : false;'), 'the calendar');
      const height = await session.execute('return innerHeight;');
      assert.ok(calendar.top >= 0 && calendar.bottom <= height, `calendar ${calendar.top}-${calendar.bottom} of ${height}`);
      await shot('layout-1024-filter-calendar.png');
      await session.keys('\uE00C');
      await session.keys('\uE00C');

      // The action column stays in view while the table is wider than its scroller.
      const menu = await session.execute(
        `const scroller = document.querySelector('section[data-page="transactions"] [data-transactions-scroller]').getBoundingClientRect();
         const button = document.querySelector('section[data-page="transactions"] [data-transaction-action-menu] button').getBoundingClientRect();
         return { scroller: scroller.right, button: button.right, left: button.left };`,
      );
      assert.ok(menu.button <= menu.scroller && menu.left >= 0, `the row menu at ${menu.left}-${menu.button} of ${menu.scroller}`);
      await press(`(${section}//button[@aria-label="交易操作"])[1]`);
      await waitFor(() => session.execute('return !!document.querySelector(\'section[data-page="transactions"] [role="menu"]\');'), 'the row menu');
      await shot('layout-1024-row-menu.png');
      await press(`(${section}//button[@aria-label="交易操作"])[1]`);

      await press('//button[@data-tab="holdings"]');
      await press('//section[@data-page="holdings"]//button[normalize-space()="价格预警"]');
      const trigger = await waitFor(() => session.execute(
        `const s = document.querySelector('#alert-type');
         if (!s) return false;
         const ctx = document.createElement('canvas').getContext('2d');
         ctx.font = getComputedStyle(s).font;
         const longest = Math.max(...[...s.options].map((o) => ctx.measureText(o.text).width));
         return { width: s.clientWidth, longest };`,
      ), 'the alert form');
      // The text, the select's padding and its arrow.
      assert.ok(trigger.width >= trigger.longest + 28, `trigger select ${trigger.width} for a text of ${trigger.longest}`);
      await shot('layout-1024-alert-form.png');
      await session.keys('\uE00C');

      // The WebDAV panel has not read the server: it says so rather than that it holds nothing.
      await press('//button[normalize-space()="系统设置"]');
      await press('//button[@role="tab"][normalize-space()="数据维护"]');
      const count = await waitFor(() => session.execute('return document.querySelector("[data-remote-count]")?.textContent ?? false;'), 'the WebDAV panel');
      assert.equal(count, '尚未读取');
      assert.doesNotMatch(await session.execute('return document.querySelector("[data-webdav-panel]").innerText;'), /远端暂无备份/);
      await session.execute('document.querySelector("[data-webdav-panel] [data-remote-count]").scrollIntoView({ block: "center" });');
      await shot('layout-1024-webdav-panel.png');
      await session.keys('\uE00C');
    } finally {
      await session.resize(1280, 800);
    }
  });
});
