// A reply of 20,000 rows through the window's bridge, timed beside the headless runner
// answering the same request on the same data (printed, never asserted): the page's
// get_transactions from the call to the parsed rows, the runner process from its start
// to its reply line, and the page's fetch of the same reply bytes from the app's scheme
// (the bridge's own read of a large reply, which it leaves in the page's timeline); and a
// large call, which the page posts to the shell's address rather than as a script message.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { artifacts, closeApplication, openApplication, runInvoke, runner, signedUpUserId } from './app_support.mjs';

const ROWS = 20000;
const ROUNDS = 5;

/** 20,000 statement rows over 300 codes in 3 accounts; every fourth carries a note in Chinese with quotes. */
function statementRows() {
  const rows = [];
  const start = Date.UTC(2021, 0, 4);
  for (let k = 0; k < ROWS; k += 1) {
    const s = k % 300;
    const n = Math.floor(k / 300);
    const day = new Date(start + (n * 10 + (s % 7)) * 86400000).toISOString().slice(0, 10);
    rows.push({
      rowIndex: k + 1, txnDate: `${day} 10:${String(30 + (s % 29)).padStart(2, '0')}:00`, platformName: ['账户一', '账户二', '账户三'][s % 3],
      securityCode: String(600000 + s * 3).padStart(6, '0'), securityName: `样本${s}`, txnType: n % 2 === 0 ? 'BUY' : 'SELL',
      txnTypeLabel: n % 2 === 0 ? '买入' : '卖出', price: `${10 + (k % 9)}.25`, quantity: 100,
      feeCommission: '5.00', feeTax: n % 2 === 0 ? '0' : '1.00', feeTransfer: '0.02', feeOther: '0',
      note: k % 4 === 0 ? `第${k}笔 "试仓" 止损\\${k % 9}` : null, isValid: true, errorMsg: null, isDuplicate: false,
    });
  }
  return rows;
}

/** The runner asked for the same list: milliseconds from its start to the reply line, and the line's length. */
function timeRunner(env, userId) {
  return new Promise((done, fail) => {
    const began = process.hrtime.bigint();
    const child = spawn(runner, [], { env: { ...env, VORLANE_NO_CATCH_UP: '1' }, stdio: ['pipe', 'pipe', 'inherit'] });
    let answered = null;
    createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      if (!line.startsWith('{"id":2,')) return;
      answered = { ms: Number(process.hrtime.bigint() - began) / 1e6, bytes: Buffer.byteLength(line), rows: JSON.parse(line).ok.length };
    });
    child.on('error', fail);
    child.on('close', (code) => (code === 0 && answered ? done(answered) : fail(new Error(`vorlane-invoke ended with ${code}`))));
    child.stdin.end(`${JSON.stringify({ id: 1, cmd: 'switch_user_database', args: { userId } })}\n${JSON.stringify({ id: 2, cmd: 'get_transactions', args: {} })}\n`);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

describe('a large reply through the window bridge', () => {
  let app;
  let session;

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    app = await openApplication('bigreply@example.com');
    session = app.session;
  });

  after(() => closeApplication(app));

  test('20,000 rows reach the page whole, beside the runner and a plain fetch (timed, not asserted)', { timeout: 600_000 }, async () => {
    const userId = signedUpUserId(app.user);
    const seeded = await runInvoke(app.user.env, [
      { id: 1, cmd: 'switch_user_database', args: { userId } },
      { id: 2, cmd: 'execute_import_transactions', args: { validRows: statementRows(), autoCreatePlatform: true } },
    ]);
    assert.equal(seeded[2].ok?.successCount, ROWS, JSON.stringify(seeded[2]).slice(0, 400));

    // Page and runner in turns, so that the load of a shared machine falls on both alike.
    const page = [];
    const fetched = [];
    const parsed = [];
    const runs = [];
    let pageRows = null;
    for (let i = 0; i < ROUNDS; i += 1) {
      const r = await session.evaluate(`
        performance.clearMeasures();
        const t = performance.now();
        const rows = await window.__VORLANE_SHELL__.invoke('get_transactions', {});
        const ms = performance.now() - t;
        const took = (name) => performance.getEntriesByName(name, 'measure')[0]?.duration ?? null;
        return { ms, fetchMs: took('vorlane:reply-read'), parseMs: took('vorlane:reply-parse'), rows: rows.length, first: rows[0], last: rows[rows.length - 1], noted: rows.find((x) => x.note !== null) };`);
      assert.ok(!('rejected' in r), JSON.stringify(r.rejected));
      page.push(r.value.ms);
      fetched.push(r.value.fetchMs);
      parsed.push(r.value.parseMs);
      pageRows = r.value;
      runs.push(await timeRunner(app.user.env, userId));
    }

    // The page's rows are the runner's, to the last character of a note.
    const runnerReply = await runInvoke(app.user.env, [
      { id: 1, cmd: 'switch_user_database', args: { userId } },
      { id: 2, cmd: 'get_transactions', args: {} },
    ]);
    const expected = runnerReply[2].ok;
    assert.equal(pageRows.rows, ROWS);
    assert.deepEqual(pageRows.first, expected[0]);
    assert.deepEqual(pageRows.last, expected.at(-1));
    assert.deepEqual(pageRows.noted, expected.find((x) => x.note !== null));
    assert.match(pageRows.noted.note, /^第\d+笔 "试仓" 止损\\\d$/);

    // Every large reply went by the scheme (its read is in the page's timeline).
    assert.ok(fetched.every((x) => typeof x === 'number'), JSON.stringify(fetched));

    const figures = {
      replyBytes: runs[0].bytes,
      pageInvokeMs: page.map(Math.round),
      pageFetchOfReplyBytesMs: fetched.map(Math.round),
      pageParseMs: parsed.map(Math.round),
      runnerProcessMs: runs.map((r) => Math.round(r.ms)),
      medianPageMs: Math.round(median(page)),
      medianRunnerMs: Math.round(median(runs.map((r) => r.ms))),
    };
    figures.pageOverRunner = Number((figures.medianPageMs / figures.medianRunnerMs).toFixed(2));
    console.log(JSON.stringify(figures, null, 2));
    writeFileSync(join(artifacts, 'bridge-large-reply.json'), `${JSON.stringify(figures, null, 2)}\n`);
  });

  test('a small reply stays in the message; a made-up reply address is refused', async () => {
    const r = await session.evaluate(`
      performance.clearMeasures();
      const platforms = await window.__VORLANE_SHELL__.invoke('get_platforms', {});
      const read = performance.getEntriesByName('vorlane:reply-read', 'measure').length;
      const made = await fetch('vorlane://app/.reply/' + '0'.repeat(32)).then((x) => x.status, (e) => String(e));
      const bare = await fetch('vorlane://app/.reply/').then((x) => x.status, (e) => String(e));
      return { platforms: platforms.length, read, made, bare };`);
    assert.ok(!('rejected' in r), JSON.stringify(r.rejected));
    assert.deepEqual(r.value, { platforms: 3, read: 0, made: 404, bare: 404 });
  });

  test('a large call is posted to the shell and answered as a message is; without the key it runs nothing', async () => {
    // 3,000 pasted lines: a message of some 180,000 characters, its reply parked as well.
    const line = (k) => `2026-11-${String(2 + (k % 5)).padStart(2, '0')} 账户一 买入 601318 中国平安 ${10 + (k % 9)}.25 100`;
    const text = Array.from({ length: 3000 }, (_, k) => line(k)).join('\n');
    const r = await session.evaluate(`
      const shell = window.__VORLANE_SHELL__;
      const preview = await shell.invoke('parse_clipboard_text', { text: args[0], defaultPlatform: null });
      const unknown = await shell.invoke('no_such_command', { text: args[0] }).then(() => 'resolved', (e) => e);
      const forged = await fetch('vorlane://app/.call', { method: 'POST', body: JSON.stringify({ key: '0'.repeat(32), op: 'invoke', args: { cmd: 'get_platforms', args: { text: args[0] } } }) }).then((x) => x.json());
      const read = await fetch('vorlane://app/.call').then((x) => x.status, (e) => String(e));
      return { rows: preview.totalRows, valid: preview.validCount, last: [preview.rows.at(-1).securityName, preview.rows.at(-1).price], unknown, forged, read };`, [text]);
    assert.ok(!('rejected' in r), JSON.stringify(r.rejected));
    assert.deepEqual(r.value, {
      rows: 3000, valid: 3000, last: ['中国平安', '12.25'],
      unknown: 'Command no_such_command not found',
      forged: { ok: false, error: 'shell message without a valid invoke key' },
      read: 404,
    });
  });
});
