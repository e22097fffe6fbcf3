// How much the application process grows while a 20,000-row statement is parsed and
// recorded, on the window's road beside the headless runner's.
//
// The statement (20,000 trades over 50 securities, each bought and then partly sold) is
// written as csv and turned into xlsx by LibreOffice, as a user's spreadsheet would write
// it. The window: the real application under its own Xvfb, driven through WebDriver as the
// end-to-end tests drive it, importing the file through the wizard (the file dropped on
// step 2, the preview, the submit). The runner: `vorlane-invoke` on a data folder of its
// own, given parse_import_file and then execute_import_transactions with the rows the parse
// found valid, as the wizard sends them. For each, the process's resident size just before
// the parse, its high-water mark over the parse and the recording (reset just before,
// through /proc/<pid>/clear_refs) and its resident size after; the growth is the mark less
// the size before.
//
//   VORLANE_BINARY=$PWD/build-rel/vorlane taskset -c 2-15 node bench/import_window_memory.mjs [runs] [road]
//
// prints one line per run and road, and the medians of the runs (default five); `road`
// (window or runner) measures that one alone.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeApplication, openApplication, runner } from '../tests/e2e/app_support.mjs';
import { applicationPid, userEnvironment, removeUserFolder } from '../tests/e2e/environment.mjs';
import { closedAddress, serviceEnvironment } from '../tests/e2e/ticker_support.mjs';
import { waitFor } from '../tests/e2e/webdriver.mjs';

const ROWS = 20_000;
const ACCOUNT = '华泰证券';
const runs = Number(process.argv[2] ?? 5);
const roads = ['runner', 'window'].filter((road) => (process.argv[3] ?? road) === road);

/** VmRSS and VmHWM of a process, in MB. */
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');
const figures = (before, parsed, after) => ({ before: before.rss, parsedPeak: parsed.hwm, peak: after.hwm, after: after.rss, growth: after.hwm - before.rss });

function writeStatement(dir) {
  const lines = ['成交日期,券商平台,证券代码,证券名称,操作,成交价格,成交数量,成交金额,手续费,印花税,过户费,备注'];
  for (let i = 0; i < ROWS; i += 1) {
    const s = i % 50;
    const n = Math.floor(i / 50);
    const day = new Date(Date.UTC(2020, 0, 1) + n * 86_400_000).toISOString().slice(0, 10);
    const code = s < 25 ? `600${String(100 + s).padStart(3, '0')}` : `000${String(500 + s).padStart(3, '0')}`;
    const sell = n % 2 === 1;
    const price = (10 + s * 0.37 + n * 0.01).toFixed(2);
    const qty = sell ? 100 : 200;
    const time = `${String(9 + Math.floor(s / 10)).padStart(2, '0')}:${30 + (s % 10)}:00`;
    lines.push(`${day} ${time},${ACCOUNT},${code},证券${String(s).padStart(2, '0')},${sell ? '卖出' : '买入'},${price},${qty},${(price * qty).toFixed(2)},5,,,`);
  }
  const csv = join(dir, 'statement_20000.csv');
  writeFileSync(csv, lines.join('\n') + '\n');
  const made = spawnSync('soffice', ['--headless', '--norestore', `-env:UserInstallation=file://${dir}/profile`, '--infilter=CSV:44,34,76,1',
    '--convert-to', 'xlsx:Calc MS Excel 2007 XML', '--outdir', dir, csv], { env: { ...process.env, HOME: dir }, encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`soffice could not write the xlsx: ${made.stderr}`);
  return join(dir, 'statement_20000.xlsx');
}

async function windowRoad(file) {
  const app = await openApplication('memory@example.com');
  try {
    const { session } = app;
    const pid = applicationPid(app.driver.process, app.session.binary);
    await session.invokeCommand('create_platform', { input: { name: ACCOUNT, balance: '100000000', isDefault: true } });
    await session.press('//button[@data-tab="transactions"]');
    await waitFor(() => session.execute('return !!document.querySelector(\'section[data-page="transactions"] [data-match-count]\');'), 'the transactions page');
    const dialogText = () => session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].map((d) => d.innerText).join("\\n");');
    const waitForText = (text) => waitFor(async () => (await dialogText()).includes(text), `the text "${text}"`, 600_000);
    const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
    await session.press('//section[@data-page="transactions"]//button[normalize-space()="导入记录"]');
    await waitForText('批量导入交易记录');
    await session.press(dialogButton('下一步 (选择文件)'));
    await session.execute('window.__VORLANE_SHELL__.__dispatch("vorlane://drag-drop", { type: "drop", paths: arguments[0], position: { x: 400, y: 300 } });', [[file]]);
    await waitForText('📄 statement_20000.xlsx');
    const before = memory(pid);
    resetPeak(pid);
    await session.press(dialogButton('数据解析与预检'));
    await waitForText(`总记录: ${ROWS} 条`);
    const parsed = memory(pid);
    await session.press(dialogButton('确认提交并导入'));
    await waitForText('🎉 批量导入完成！');
    const text = await dialogText();
    if (!text.includes(`成功导入交易笔数：${ROWS} 笔`)) throw new Error(`the window did not record every row: ${text.slice(0, 400)}`);
    const after = memory(pid);
    return figures(before, parsed, after);
  } finally {
    await closeApplication(app);
  }
}

async function runnerRoad(file) {
  // Every outside service on a closed port, as the window has it.
  const closed = await closedAddress();
  const user = userEnvironment({ ...serviceEnvironment(closed, closed), VORLANE_NO_CATCH_UP: '1' });
  const child = spawn(runner, [], { env: user.env, stdio: ['pipe', 'pipe', 'ignore'] });
  try {
    let buffered = '';
    child.stdout.setEncoding('utf8');
    const waiting = new Map();
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        const reply = JSON.parse(line);
        if ('id' in reply) waiting.get(reply.id)?.(reply);
      }
    });
    let next = 0;
    const call = (cmd, args) => new Promise((done, fail) => {
      next += 1;
      waiting.set(next, (reply) => ('ok' in reply ? done(reply.ok) : fail(new Error(`${cmd}: ${JSON.stringify(reply.err)}`))));
      child.stdin.write(JSON.stringify({ id: next, cmd, args }) + '\n');
    });
    await call('create_platform', { input: { name: ACCOUNT, balance: '100000000', isDefault: true } });
    const before = memory(child.pid);
    resetPeak(child.pid);
    let preview = await call('parse_import_file', { filePath: file, defaultPlatform: null });
    if (preview.totalRows !== ROWS) throw new Error(`the runner read ${preview.totalRows} rows`);
    const parsed = memory(child.pid);
    const validRows = preview.rows.filter((r) => r.isValid && !r.isDuplicate);
    preview = null;
    const result = await call('execute_import_transactions', { validRows, autoCreatePlatform: true });
    if (result.successCount !== ROWS) throw new Error(`the runner recorded ${result.successCount} rows`);
    const after = memory(child.pid);
    return figures(before, parsed, after);
  } finally {
    child.stdin.end();
    await new Promise((done) => (child.exitCode !== null ? done() : child.once('close', done)));
    await removeUserFolder(user.root);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const shown = (m) => `before ${m.before.toFixed(0)} MB, peak over the parse ${m.parsedPeak.toFixed(0)} MB, peak ${m.peak.toFixed(0)} MB, after ${m.after.toFixed(0)} MB, growth ${m.growth.toFixed(0)} MB`;

const dir = mkdtempSync(join(tmpdir(), 'vorlane-window-memory-'));
try {
  const file = writeStatement(dir);
  const runsOf = { window: [], runner: [] };
  const measures = { runner: runnerRoad, window: windowRoad };
  for (let run = 1; run <= runs; run += 1) {
    for (const road of roads) {
      const m = await measures[road](file);
      runsOf[road].push(m);
      console.log(`run ${run} ${road}: ${shown(m)}`);
    }
  }
  for (const road of roads) {
    const list = runsOf[road];
    console.log(`median ${road}: ${shown(Object.fromEntries(Object.keys(list[0]).map((k) => [k, median(list.map((m) => m[k]))])))}`);
  }
  const growth = (road) => median(runsOf[road].map((m) => m.growth));
  if (roads.length === 2) console.log(`window growth / runner growth: ${(growth('window') / growth('runner')).toFixed(2)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exit(0);
