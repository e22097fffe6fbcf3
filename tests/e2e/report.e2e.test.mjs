// The report poster and its export dialog in the real window on the real back end, for
// fresh local accounts whose ledgers are booked through the bridge and replayed into daily
// P&L from a loopback K-line service: the poster's figures against the analysis commands
// of the same HOME, masked and not; a PNG and a one-page PDF saved through the native save
// dialog and read back (pixel size, pdfinfo, pdfimages, a pixel of pdftoppm's page); the
// clipboard read back with xclip; an account whose tags all lost shows no pattern. The
// times from click to saved file and of the poster painted over about 1,300 trend rows
// are printed, never asserted. Screenshots and the rendered PDF page go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { applicationPid, userEnvironment } from './environment.mjs';
import { startKlineServer, weekdayBefore } from './market_servers.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';
const POSTER = '[data-report-poster]';
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
const cny = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY', minimumFractionDigits: 2, maximumFractionDigits: 2 });
const num = (v) => Number.parseFloat(v ?? 0) || 0;
const signed = (n, text) => `${n > 0 ? '+' : ''}${text}`;
const fixed = (n, places) => {
  const t = n.toFixed(places);
  return /^-0(\.0+)?$/.test(t) ? t.slice(1) : t;
};

/** Width and height of a PNG file, from its header. */
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is no PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** The RGB of one pixel of a binary PPM (P6) picture. */
function ppmPixel(file, x, y) {
  const bytes = readFileSync(file);
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(bytes.subarray(0, 64).toString('latin1'));
  assert.ok(header, 'a P6 picture');
  const width = Number(header[1]);
  const at = header[0].length + (y * width + x) * 3;
  return [bytes[at], bytes[at + 1], bytes[at + 2]];
}

/** Both outputs of a program, which must end well. */
function run(program, args, options = {}) {
  const r = spawnSync(program, args, { encoding: 'utf8', ...options });
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return `${r.stdout ?? ''}${r.stderr ?? ''}`;
}

const CANCEL = Symbol('cancel');

/** The visible X window whose title is exactly `title`, of process `pid`. */
function windowTitled(pid, title) {
  const r = spawnSync('xdotool', ['search', '--all', '--pid', String(pid), '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' });
  return r.stdout.split(/\s+/).find(Boolean);
}

/**
 * Answers the native save dialog titled `title`: with `path` typed into its name field,
 * with the proposed path when `path` is null, or cancels it when `path` is CANCEL.
 * Returns when the dialog has closed.
 */
async function answerSaveDialog(pid, title, path) {
  const id = await waitFor(() => windowTitled(pid, title), `the save dialog "${title}"`);
  // xdotool's "type" takes every word after it as text, so the Return is a run of its own.
  const steps =
    path === CANCEL ? [['key', 'Escape']] : path === null ? [['key', 'Return']] : [['key', 'ctrl+a', 'type', '--delay', '2', path], ['key', 'Return']];
  for (const keys of steps) {
    const r = spawnSync('xdotool', ['windowfocus', '--sync', id, ...keys], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
  }
  try {
    await waitFor(() => windowTitled(pid, title) === undefined, `the save dialog "${title}" to close`, 10_000);
  } catch (error) {
    // Native dialogs are not in the web view's screenshots: keep the X screen.
    spawnSync('import', ['-window', 'root', join(artifacts, `report-save-dialog-${Date.now()}.png`)]);
    throw error;
  }
}

/**
 * One window on a fresh HOME with a local account whose ledger `ledger` is booked and
 * replayed into daily P&L from a loopback K-line service.
 */
async function openApp(name, ledger) {
  // Whatever has started is ended again when a later step fails.
  const app = {};
  try {
    app.quotes = await startQuoteServer({});
    app.klines = await startKlineServer((symbol) => (symbol === 'sz000001' ? 11.8 : 10.4));
    app.user = userEnvironment({
      VORLANE_AUTOMATION: '1',
      VORLANE_NO_CATCH_UP: '1',
      ...serviceEnvironment(app.quotes.url, await closedAddress()),
      VORLANE_KLINE_BASE_URL: app.klines.baseUrl,
    });
    app.driver = await startDriver(app.user.env);
    app.session = await Session.open(app.driver, binary);
    await app.session.navigate(PAGE);
    // The shell asks for the price loop and then starts the backup schedule as it mounts.
    await app.session.watchCommands(['start_backup_schedule']);
    await app.session.registerLocalAccount({ email: `${name}@example.com`, name, password: `${name}-pass-1` });
    await waitFor(async () => (await app.session.bodyText()).includes('暂无持仓数据'), 'the holdings tab');
    // The test sends the price updates itself: the loop is stopped once the shell has started it.
    await app.session.waitForCommandSent('start_backup_schedule');
    await app.session.invokeCommand('stop_price_polling');
    app.pid = applicationPid(app.driver.process, binary);
    const booking = Date.now();
    await bookLedger(app.session, ledger);
    console.log(`${name}: ledger booked and replayed in ${Date.now() - booking} ms`);
    return app;
  } catch (error) {
    await closeApp(app);
    throw error;
  }
}

async function closeApp(app) {
  await app?.session?.close();
  await app?.driver?.stop();
  // The application and its web processes write their caches as they end: the HOME is
  // removed once they have stopped writing into it.
  if (app?.pid) await waitFor(() => !existsSync(`/proc/${app.pid}`), 'the application to end', 10_000).catch(() => {});
  await app?.klines?.close();
  await app?.quotes?.close();
  for (let attempt = 0; app?.user; attempt += 1) {
    try {
      rmSync(app.user.root, { recursive: true, force: true });
      break;
    } catch (error) {
      if (attempt >= 50) throw error;
      await sleep(100);
    }
  }
}

/** Books round trips (and tags them), replays the ledger and returns the tag ids by name. */
async function bookLedger(session, { balance, firstDay, trips, open }) {
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const securities = await invoke('get_securities');
  const tags = Object.fromEntries((await invoke('get_tags', {})).map((t) => [t.name, t.id]));
  const platformId = (await invoke('create_platform', { input: { name: '券商甲', balance: '0', commissionRateStock: '0.00025', minFee: '5' } })).id;
  await invoke('create_platform_fund_flow', { input: { platformId, flowType: 'DEPOSIT', amount: String(balance), occurredAt: `${weekdayBefore(firstDay)} 09:00:00` } });
  const book = async (code, txnType, day, price, quantity) =>
    (await invoke('create_transaction', {
      input: { platformId, securityId: securities.find((s) => s.code === code).id, txnDate: `${weekdayBefore(day)} 10:00:00`, txnType, price: String(price), quantity },
    })).id;
  for (const trip of trips) {
    const buy = await book(trip.code, 'BUY', trip.buy[0], trip.buy[1], trip.quantity);
    const sell = await book(trip.code, 'SELL', trip.sell[0], trip.sell[1], trip.quantity);
    await invoke('batch_set_transaction_tags', { transactionIds: [buy, sell], tagIds: trip.tags.map((t) => tags[t]), mode: 'replace' });
  }
  for (const o of open ?? []) await book(o.code, 'BUY', o.day, o.price, o.quantity);
  await invoke('recalculate_pnl', { input: { startDate: weekdayBefore(firstDay), endDate: weekdayBefore(0), mode: 'overwrite' } });
}

/** The four replies the dialog prints, as the analysis page asks for them (whole history). */
async function analysisReplies(session) {
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const [metrics, outcome, tagMatrix, trend] = await Promise.all([
    invoke('get_performance_metrics', { input: {} }),
    invoke('get_trade_outcome_summary', { query: {} }),
    invoke('get_tag_matrix_analytics', { query: {} }),
    invoke('get_asset_trend', { query: {} }),
  ]);
  return { metrics, outcome, tagMatrix, trend };
}

const posterTexts = (session) =>
  session.execute(
    `const poster = document.querySelector('${POSTER}');
     if (!poster) return null;
     const out = { all: poster.innerText, height: poster.getBoundingClientRect().height, width: poster.getBoundingClientRect().width };
     for (const el of poster.querySelectorAll('[data-poster]')) out[el.dataset.poster] = el.textContent;
     out.line = poster.querySelector('[data-poster="curve"] path:last-of-type')?.getAttribute('d') ?? null;
     return out;`,
  );

const EXPORT_BUTTON = '//section[@data-page="analysis"]//button[normalize-space()="导出复盘报告"]';

/** Opens the analysis tab, waits for its batch of figures and opens the report dialog. */
async function openReportDialog(session) {
  await session.press('//button[@data-tab="analysis"]');
  await waitFor(
    () => session.execute('return !!document.querySelector(\'section[data-page="analysis"] [data-analysis-page]:not([data-loading])\');'),
    'the analysis figures',
  );
  await session.press(EXPORT_BUTTON);
  await waitFor(() => session.execute(`return !!document.querySelector('${POSTER}');`), 'the poster');
}

describe('the report export dialog', () => {
  let app;
  let replies;
  const shot = (name) => app.session.saveScreenshot(join(artifacts, name));
  // The dialog's controls, then its preview scrolled into view.
  async function shotDialog(name) {
    await app.session.execute('document.querySelector(\'[role="dialog"] .overflow-y-auto\').scrollTop = 0;');
    await shot(`${name}.png`);
    await app.session.execute('document.querySelector(\'[data-report-preview]\').scrollIntoView();');
    await shot(`${name}-preview.png`);
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    // About 120 trading days: a one-trade tag that earned the most comes first in the tag
    // matrix, but the two-trade winner is the pattern the poster names.
    app = await openApp('report', {
      balance: 200000,
      firstDay: 120,
      trips: [
        { code: '600000', buy: [110, 10], sell: [95, 11.2], quantity: 1000, tags: ['趋势低吸'] },
        { code: '600000', buy: [90, 10.2], sell: [80, 10.8], quantity: 1000, tags: ['趋势低吸'] },
        { code: '000001', buy: [70, 12], sell: [60, 11.4], quantity: 1000, tags: ['冲动追高'] },
        { code: '000001', buy: [50, 11], sell: [40, 13.5], quantity: 1000, tags: ['突破打板'] },
      ],
      open: [{ code: '600000', day: 30, price: 10, quantity: 500 }],
    });
    replies = await analysisReplies(app.session);
    assert.ok(replies.trend.length > 80, `${replies.trend.length} trend rows`);
    await openReportDialog(app.session);
  });

  after(() => closeApp(app));

  /** The dialog the first test leaves open, opened again when a failed test had it closed. */
  const ensureReportDialog = async () => {
    if (!(await app.session.execute(`return !!document.querySelector('${POSTER}');`))) await openReportDialog(app.session);
  };

  test('prints the figures of the analysis commands, masked at first and unmasked on request', async () => {
    const { metrics, outcome, tagMatrix, trend } = replies;
    const masked = await posterTexts(app.session);
    await shotDialog('report-dialog-masked');
    assert.equal(masked.width, 620);
    assert.equal(masked.range, '统计区间：全部历史');
    assert.match(masked.all, /金额已脱敏/);
    const profit = num(metrics.totalProfit);
    for (const key of ['profit', 'end-asset', 'average-profit', 'average-loss']) assert.match(masked[key], /^\+?\*\*\*\*$/, key);
    assert.doesNotMatch(masked.all, /¥/);

    // The strongest pattern: a qualifying tag, not the first item of the matrix.
    assert.equal(tagMatrix.items[0].tagName, '突破打板');
    assert.match(masked.pattern, /核心优势模式：趋势低吸/);
    assert.match(masked.pattern, /期望值: \*\*\*\*/);

    // The rest at a common desktop size, where the preview stands beside the controls.
    await app.session.resize(1280, 800);
    await app.session.press('//label[normalize-space()="金额已脱敏 (隐藏本金)"]');
    await waitFor(async () => (await posterTexts(app.session)).profit.includes('¥'), 'the real amounts');
    const shown = await posterTexts(app.session);
    await shotDialog('report-dialog-unmasked');
    const pattern = tagMatrix.items.find((t) => t.tagName === '趋势低吸');
    assert.deepEqual(
      {
        profit: shown.profit,
        return: shown.return,
        endAsset: shown['end-asset'],
        annualized: shown.annualized,
        averageProfit: shown['average-profit'],
        averageLoss: shown['average-loss'],
        holding: shown['average-holding'],
        cycles: shown['total-cycles'],
      },
      {
        profit: signed(profit, cny.format(profit)),
        return: signed(profit, `${fixed(num(metrics.cumulativeReturn) * 100, 2)}%`),
        endAsset: cny.format(num(metrics.endAsset)),
        annualized: `${fixed(num(metrics.annualizedReturn) * 100, 2)}%`,
        averageProfit: cny.format(num(outcome.averageProfit)),
        averageLoss: cny.format(num(outcome.averageLoss)),
        holding: `${fixed(num(outcome.averageHoldingDays), 1)} 天`,
        cycles: `已结清周期: ${outcome.totalCycles} 轮`,
      },
    );
    assert.equal(outcome.totalCycles, 4);
    assert.match(shown.all, new RegExp(`${fixed(num(outcome.winRate) * 100, 1)}%\\s*${outcome.winCycles}赢 / ${outcome.lossCycles}亏`));
    assert.match(shown.all, new RegExp(`-${fixed(num(metrics.maxDrawdown) * 100, 2)}%`));
    assert.match(shown.pattern, new RegExp(`胜率: ${fixed(num(pattern.winRate) * 100, 0)}% · 期望值: ¥${fixed(num(pattern.expectancy), 0)}`));

    // The curve: the daily returns chained from the first day (the cumulative return's own
    // measure), every step-th row plus the last, between its lowest and highest value.
    let netValue = 1;
    const chained = trend.map((r, i) => { if (i > 0) netValue *= 1 + num(r.dailyReturnRate); return (netValue - 1) * 100; });
    const step = Math.max(1, Math.floor(trend.length / 40));
    const kept = chained.filter((_, i) => i % step === 0 || i === trend.length - 1);
    assert.equal(shown.line.split(' L ').length, kept.length);
    assert.equal(shown.peak, `峰值: ${fixed(Math.max(...kept), 1)}%`);
    assert.equal(shown.valley, `谷值: ${fixed(Math.min(...kept), 1)}%`);
    assert.match(shown.generated, /^生成日期: \d{4}\/\d{2}\/\d{2}$/);
    assert.match(shown.version, /^版本 v\d+\.\d+\.\d+/);
  });

  test('saves a PNG of twice the poster size where the user chose, and the PDF in that folder next', async () => {
    await ensureReportDialog();
    const picked = join(app.user.root, 'picked');
    mkdirSync(picked);
    const { height } = await posterTexts(app.session);

    const lastFolders = () =>
      app.session.execute("return Object.keys(localStorage).filter((k) => k.startsWith('export.lastDirectory')).map((k) => [k, localStorage.getItem(k)]);");
    // A cancelled dialog: nothing saved, nothing remembered, nothing shown.
    await app.session.press(dialogButton('保存为高清 PNG'));
    await answerSaveDialog(app.pid, '保存复盘报告图片', CANCEL);
    // The button reads "生成中..." until the cancelled action has ended.
    await waitFor(
      () => app.session.execute(`const b = document.evaluate('${dialogButton('保存为高清 PNG')}', document, null, 9, null).singleNodeValue; return !!b && !b.disabled;`),
      'the buttons back',
    );
    assert.deepEqual(await lastFolders(), []);
    assert.doesNotMatch(await app.session.bodyText(), /复盘报告导出成功/);

    /**
     * Presses `button`, answers its save dialog with `path` and waits for the success
     * dialog; returns the shown path and prints the times from the click to the dialog
     * (drawing and encoding) and from the answer to the saved file.
     */
    async function save(label, button, title, path) {
      const clicked = Date.now();
      await app.session.press(dialogButton(button));
      await waitFor(() => windowTitled(app.pid, title), `the ${label} save dialog`, 60_000);
      const shown = Date.now();
      await answerSaveDialog(app.pid, title, path);
      const answered = Date.now();
      await waitFor(async () => (await app.session.bodyText()).includes('复盘报告导出成功'), 'the success dialog');
      const saved = Date.now();
      const text = await app.session.bodyText();
      console.log(`${label}: click to save dialog ${shown - clicked} ms, answer to saved file ${saved - answered} ms`);
      return /\S*投资复盘报告_\d{8}_\d{6}\.(png|pdf)|\S*report\.png/.exec(text)?.[0];
    }

    const pngFile = join(picked, 'report.png');
    assert.equal(await save('PNG', '保存为高清 PNG', '保存复盘报告图片', pngFile), pngFile);
    assert.ok(existsSync(pngFile));
    assert.deepEqual((await lastFolders()).map(([, folder]) => folder), [picked]);
    assert.deepEqual(pngSize(pngFile), { width: 1240, height: Math.round(height) * 2 });
    await shot('report-saved-png.png');
    copyFileSync(pngFile, join(artifacts, 'report-poster.png'));
    await app.session.press(dialogButton('确定'));

    // The proposed path of the next save is the folder chosen last.
    const pdfFile = await save('PDF', '导出为 PDF 报告', '保存复盘报告为 PDF 文档', null);
    assert.equal(dirname(pdfFile ?? ''), picked);
    await app.session.press(dialogButton('确定'));

    const info = run('pdfinfo', [pdfFile]);
    assert.match(info, /Pages:\s+1\n/);
    assert.match(info, new RegExp(`Page size:\\s+620 x ${Math.round(height)} pts`));
    assert.doesNotMatch(info, /Syntax (Error|Warning)|repair/i);
    const images = run('pdfimages', ['-list', pdfFile]);
    assert.match(images, new RegExp(`\\b1240\\s+${Math.round(height) * 2}\\s+rgb\\s+3\\s+8\\s+jpeg\\b`));
    assert.doesNotMatch(images, /Syntax (Error|Warning)/);
    // The page as a reader draws it: the poster's dark background at its edge.
    const page = join(app.user.root, 'page');
    run('pdftoppm', ['-r', '72', '-singlefile', pdfFile, page]);
    const [r, g, b] = ppmPixel(`${page}.ppm`, 300, 4);
    assert.ok(Math.abs(r - 15) < 12 && Math.abs(g - 23) < 12 && Math.abs(b - 42) < 12, `pixel ${r},${g},${b}`);
    run('pdftoppm', ['-r', '72', '-singlefile', '-png', pdfFile, join(artifacts, 'report-pdf-page')]);
  });

  test('puts the poster on the clipboard as a PNG, the same picture with the preview scrolled', async () => {
    await ensureReportDialog();
    const { height } = await posterTexts(app.session);
    // Drawn from a scrolled preview box, the picture must not move or lose a part.
    await app.session.execute('const box = document.querySelector(\'[data-report-preview]\'); box.scrollTop = box.scrollHeight;');
    await app.session.press(dialogButton('复制长图'));
    await waitFor(async () => (await app.session.bodyText()).includes('已复制图片'), '"已复制图片"', 60_000);
    const targets = run('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']);
    assert.match(targets, /image\/png/);
    const file = join(app.user.root, 'clipboard.png');
    const r = spawnSync('sh', ['-c', 'xclip -selection clipboard -t image/png -o > "$1"', 'sh', file]);
    assert.equal(r.status, 0, String(r.stderr));
    assert.ok(statSync(file).size > 1000);
    copyFileSync(file, join(artifacts, 'report-clipboard.png'));
    assert.deepEqual(pngSize(file), { width: 1240, height: Math.round(height) * 2 });
    // Two draws of the same poster now and then lay its header out 3 CSS pixels apart
    // (html2canvas; seen about one run in two, cause not found): the saved picture is
    // compared as it is and moved by that much, and the closest counts.
    const saved = join(artifacts, 'report-poster.png');
    const closest = Math.min(
      ...[0, -6, 6].map((dy) => {
        const moved = join(app.user.root, `moved${dy}.png`);
        run('/usr/bin/convert', [saved, '-roll', `+0${dy < 0 ? dy : `+${dy}`}`, moved]);
        const r = spawnSync('/usr/bin/compare', ['-metric', 'AE', '-fuzz', '3%', file, moved, 'null:'], { encoding: 'utf8' });
        return Number.parseFloat(r.stderr);
      }),
    );
    assert.ok(closest < 1240 * height * 2 * 0.01, `pixels differing from the saved PNG: ${closest}`);
    await waitFor(async () => (await app.session.bodyText()).includes('复制长图'), 'the button text back');
  });
});

describe('an account whose tags all lost, over about 1,300 trading days', () => {
  let app;

  before(async () => {
    app = await openApp('losses', {
      balance: 100000,
      firstDay: 1310,
      trips: [
        { code: '600000', buy: [1200, 11], sell: [1100, 10], quantity: 1000, tags: ['冲动追高'] },
        { code: '000001', buy: [600, 13], sell: [500, 11.5], quantity: 1000, tags: ['恐慌割肉', '死扛不止损'] },
      ],
      open: [{ code: '600000', day: 300, price: 10, quantity: 2000 }],
    });
  });

  after(() => closeApp(app));

  test('shows no strongest pattern, and the time to a painted poster is printed', async () => {
    const { trend, tagMatrix } = await analysisReplies(app.session);
    assert.ok(trend.length >= 1250, `${trend.length} trend rows`);
    assert.ok(tagMatrix.items.length > 0 && tagMatrix.items.every((t) => num(t.expectancy) < 0));
    await openReportDialog(app.session);
    await app.session.press('//div[@role="dialog"]//button[@aria-label="关闭"]');
    // From the click on "导出复盘报告" to the poster on screen, inside the page.
    const timing = await app.session.evaluate(
      `const start = performance.now();
       document.evaluate(args[0], document, null, 9, null).singleNodeValue.click();
       for (;;) {
         if (document.querySelector('${POSTER} [data-poster="curve"]')) break;
         await new Promise((r) => setTimeout(r, 0));
       }
       const rendered = performance.now() - start;
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       return { rendered, painted: performance.now() - start };`,
      [EXPORT_BUTTON],
    );
    const texts = await posterTexts(app.session);
    assert.equal(texts.pattern, undefined);
    assert.doesNotMatch(texts.all, /核心优势模式/);
    await app.session.execute('document.querySelector(\'[data-poster="total-cycles"]\').scrollIntoView();');
    console.log(`poster with ${trend.length} trend rows: in the page ${timing.value.rendered.toFixed(1)} ms, painted ${timing.value.painted.toFixed(1)} ms after the click`);
    await app.session.saveScreenshot(join(artifacts, 'report-dialog-losses.png'));
  });
});
