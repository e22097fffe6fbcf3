// Statement import in the real window on the real back end, for a fresh local account: the
// committed statements of tests/fixtures/import (LibreOffice's xlsx chosen in the native open
// dialog, the xlsb, the GBK csv and the 5,000-trade statement dropped as the shell delivers a
// drop), an unknown account with creating off, a trade booked first and found as a duplicate,
// skipping on and off, the template saved through the native save dialog and parsed back, a
// refused file kind and a parse error with its reason, and the clipboard import by Ctrl+V and
// by its button on a real X clipboard (text offered only as UTF8_STRING or STRING too), a
// statement listed newest first with times of day and a row that cannot be recorded (named in
// step 4), a pasted line naming the user's own account, and 20,000 rows into an account that
// holds trades with a loopback K-line service. The 5,000- and 20,000-row figures are printed,
// never asserted. Screenshots go to the artefacts.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { applicationPid, removeUserFolder, userEnvironment } from './environment.mjs';
import { startKlineServer } from './market_servers.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/import');
const PAGE = 'vorlane://app/index.html';
const X_SECTION = '//section[@data-page="transactions"]';
const pageButton = (text) => `${X_SECTION}//button[normalize-space()="${text}"]`;
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
const dialogCheckbox = (label) => `//div[@role="dialog"]//label[contains(normalize-space(), "${label}")]/input`;

describe('statement import', () => {
  let app;
  let session;
  let pid;
  let clipboardOwner = null;

  const shot = (name) => session.saveScreenshot(join(artifacts, `import-${name}.png`));
  const invoke = (cmd, args) => session.invokeCommand(cmd, args);
  const dialogText = () => session.execute('return [...document.querySelectorAll(\'[role="dialog"]\')].map((d) => d.innerText).join("\\n");');
  const dialogClosed = () => waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
  async function waitForText(read, text) {
    try {
      return await waitFor(async () => (await read()).includes(text), `the text "${text}"`);
    } catch (error) {
      await session.saveScreenshot(join(artifacts, `import-failed-${Date.now()}.png`)).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await read().catch(() => '?')).slice(0, 600)}`);
    }
  }
  const checked = (label) => session.execute('return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.checked;', [dialogCheckbox(label)]);
  const setChecked = async (label, value) => {
    if ((await checked(label)) !== value) await session.press(dialogCheckbox(label));
  };
  /** A drop of files on the window, delivered to the page as the shell delivers one. */
  const dropFiles = (paths) =>
    session.execute('window.__VORLANE_SHELL__.__dispatch("vorlane://drag-drop", { type: "drop", paths: arguments[0], position: { x: 400, y: 300 } });', [paths]);
  const transactionCount = async () => (await invoke('get_transactions', {})).length;

  /** The visible window of the application with this title: the native file dialogs carry their own. */
  const windowNamed = (title) =>
    spawnSync('xdotool', ['search', '--all', '--pid', String(pid), '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).stdout.split(/\s+/).find(Boolean);
  /** The dialog window's pixels, as a digest: what it has drawn so far. */
  const pictureOf = (window) =>
    createHash('sha1').update(spawnSync('import', ['-window', window, 'rgb:-'], { maxBuffer: 256 << 20 }).stdout ?? '').digest('hex');
  /**
   * Waits until the dialog has drawn: its picture holds across two looks in a row, and when
   * `before` is given it is no longer that picture. A key that makes the dialog change what
   * takes the next ones (the location entry that Ctrl+L opens, a completion that typing
   * brings up) is on screen once the dialog has drawn its effect.
   */
  async function drawnAfter(window, before) {
    let last = pictureOf(window);
    return waitFor(() => {
      const now = pictureOf(window);
      const settled = now === last && now !== before;
      last = now;
      return settled ? now : undefined;
    }, 'the native dialog to draw');
  }
  const sendKeys = (window, command) => {
    // `type` takes every later word as text, so each command is its own call.
    const answered = spawnSync('xdotool', ['windowfocus', '--sync', window, ...command], { encoding: 'utf8' });
    assert.equal(answered.status, 0, answered.stderr);
  };
  /**
   * Answers the native dialog of this title with xdotool commands, one call each, each sent
   * once the dialog has drawn what the one before changed, and the last one (the Return that
   * answers it) until it has gone. A step whose effect may not show (Ctrl+A over a name
   * already selected) is marked `{ shows: false }` and only waits for the dialog to be still.
   */
  async function answerNativeDialog(title, steps, picture) {
    const window = await waitFor(() => windowNamed(title), `the native dialog "${title}"`);
    // Its folder is listed a moment after it maps: keys go to it once that is drawn.
    let shown = await drawnAfter(window);
    spawnSync('import', ['-window', 'root', join(artifacts, `import-${picture}.png`)]);
    // All of it on the screen, its buttons too: nothing but the program fits it there.
    const [screenWidth, screenHeight] = spawnSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8' }).stdout.trim().split(/\s+/).map(Number);
    const place = Object.fromEntries(spawnSync('xdotool', ['getwindowgeometry', '--shell', window], { encoding: 'utf8' }).stdout
      .trim().split('\n').map((line) => line.split('=')).map(([key, value]) => [key, Number(value)]));
    assert.ok(place.X >= 0 && place.Y >= 0 && place.X + place.WIDTH <= screenWidth && place.Y + place.HEIGHT <= screenHeight,
      `the dialog at ${JSON.stringify(place)} fits the screen of ${screenWidth}x${screenHeight}`);
    for (const step of steps.slice(0, -1)) {
      const { command, shows = true } = Array.isArray(step) ? { command: step } : step;
      sendKeys(window, command);
      shown = await drawnAfter(window, shows ? shown : undefined);
    }
    // The open dialog looks the typed path up before its button takes a Return, and a Return
    // that comes first is dropped. Once the dialog is still again with its button off, the
    // Return is sent again; one that was taken closes the dialog before that.
    const answer = steps.at(-1);
    for (let attempt = 1; ; attempt += 1) {
      sendKeys(window, answer);
      try {
        await waitFor(() => windowNamed(title) === undefined, 'the native dialog to close', 5_000);
        return;
      } catch (error) {
        if (attempt === 5) throw error;
        await drawnAfter(window);
        if (windowNamed(title) === undefined) return;
        console.log(`the native dialog "${title}" took no Return: sent again`);
      }
    }
  }

  /** Puts text on the X clipboard as `target`; the owner process stays until the next call or the end. */
  async function setClipboard(text, target = 'UTF8_STRING') {
    clipboardOwner?.kill();
    clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    clipboardOwner.stdin.end(text);
    await waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', target], { encoding: 'utf8' }).stdout === text, 'the clipboard');
  }
  const pressCtrlV = () =>
    session.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' },
      ] }],
    });

  async function openWizardAt(step) {
    await session.press(pageButton('导入记录'));
    await waitForText(dialogText, '批量导入交易记录');
    if (step === 2) await session.press(dialogButton('下一步 (选择文件)'));
  }
  async function parseDropped(path) {
    await dropFiles([path]);
    await waitForText(dialogText, `📄 ${path.split('/').pop()}`);
    await session.press(dialogButton('数据解析与预检'));
  }
  async function finish() {
    await session.press(dialogButton('完成并关闭'));
    await dialogClosed();
  }

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    const quotes = await startQuoteServer({});
    const kline = await startKlineServer();
    const user = userEnvironment({
      VORLANE_AUTOMATION: '1', VORLANE_NO_CATCH_UP: '1', ...serviceEnvironment(quotes.url, await closedAddress()), VORLANE_KLINE_BASE_URL: kline.baseUrl,
    });
    const driver = await startDriver(user.env);
    app = { quotes, kline, user, driver };
    session = await Session.open(driver, binary);
    app.session = session;
    await session.navigate(PAGE);
    await session.registerLocalAccount({ email: 'import@example.com', name: '导入', password: 'import-pass-1' });
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    pid = applicationPid(driver.process, binary);
    await session.press('//button[@data-tab="transactions"]');
    await waitFor(() => session.execute('return !!document.querySelector(\'section[data-page="transactions"] [data-match-count]\');'), 'the transactions page');
  });

  // A test that failed half way leaves its dialog open; the next one starts on the page.
  afterEach(() => session.closeOpenDialogs());

  after(async () => {
    clipboardOwner?.kill();
    await app?.session?.close();
    await app?.driver?.stop();
    await app?.quotes?.close();
    await app?.kline?.close();
    if (app?.user) await removeUserFolder(app.user.root);
  });

  test('the template is saved through the native save dialog and parses back', async () => {
    await openWizardAt(1);
    await shot('step1');
    const target = join(app.user.root, 'home', 'import-template.xlsx');
    await session.press(dialogButton('下载模板'));
    await answerNativeDialog('保存证券交易导入模板', [{ command: ['key', 'ctrl+a'], shows: false }, ['type', '--delay', '15', target], ['key', 'Return']], 'template-save-dialog');
    await waitFor(() => existsSync(target), 'the template file');
    assert.equal(await session.execute('return document.querySelector(\'[role="dialog"] [role="alert"]\') === null;'), true);
    const back = await invoke('parse_import_file', { filePath: target });
    assert.ok(back.validCount > 0, JSON.stringify(back).slice(0, 400));
    await session.press('//div[@role="dialog"]//button[@aria-label="关闭"]');
    await dialogClosed();
  });

  test('a refused kind keeps the choice, a parse error shows its reason, an unknown account counts as failed', async () => {
    await openWizardAt(2);
    await shot('step2');
    const gbk = join(fixtures, 'lo_statement_gbk.csv');
    await dropFiles([gbk]);
    await waitForText(dialogText, '📄 lo_statement_gbk.csv');
    await dropFiles([join(fixtures, 'make_fixtures.sh')]);
    await waitForText(dialogText, '仅支持 .xlsx, .xlsm, .xls, .xlsb, .ods, .csv 格式的数据文件');
    assert.ok((await dialogText()).includes('📄 lo_statement_gbk.csv'));
    await shot('refused');

    const headerless = join(app.user.root, 'headerless.csv');
    writeFileSync(headerless, 'a,b,c\n1,2,3\n');
    await parseDropped(headerless);
    await waitForText(dialogText, '未能在文件中识别出有效表头');
    assert.doesNotMatch(await dialogText(), /参数错误/);
    await shot('parse-error');

    await setChecked('自动新建未知券商平台', false);
    await parseDropped(gbk);
    await waitForText(dialogText, '总记录:');
    const expected = await invoke('parse_import_file', { filePath: gbk });
    assert.ok(expected.validCount > 0);
    await shot('gbk-preview');
    await session.press(dialogButton('确认提交并导入'));
    await waitForText(dialogText, '🎉 批量导入完成！');
    const text = await dialogText();
    assert.ok(text.includes('成功导入交易笔数：0 笔'), text);
    assert.ok(text.includes(`导入失败笔数：${expected.validCount} 笔（未写入）`), text);
    assert.equal(await session.execute('return document.querySelectorAll("[data-failed-row]").length;'), expected.validCount);
    assert.ok(text.includes('券商平台不存在'), text);
    await shot('unknown-account-result');
    await finish();
    assert.equal(await transactionCount(), 0);
  });

  test('the xlsx chosen in the native open dialog finds a trade booked first; the xlsb dropped forces duplicates', async () => {
    const platform = await invoke('create_platform', { input: { name: '华泰证券', balance: '1000000', commissionRateStock: '0.00025', minFee: '5', isDefault: true } });
    const moutai = (await invoke('get_securities')).find((s) => s.code === '600519');
    await invoke('create_transaction', { input: { platformId: platform.id, securityId: moutai.id, txnDate: '2024-01-15 00:00:00', txnType: 'BUY', price: '1650.5', quantity: 100 } });
    const xlsx = join(fixtures, 'lo_statement.xlsx');
    const expected = await invoke('parse_import_file', { filePath: xlsx });
    assert.ok(expected.duplicateCount >= 1, JSON.stringify(expected.rows.map((r) => [r.txnDate, r.isDuplicate])));

    await openWizardAt(2);
    // The options were kept from the last opening.
    assert.equal(await checked('自动新建未知券商平台'), false);
    await setChecked('自动新建未知券商平台', true);
    await setChecked('自动跳过重复记录', true);
    await session.press('//div[@role="dialog"]//button[@data-import-drop-zone]');
    await answerNativeDialog('打开', [['key', 'ctrl+l'], ['type', '--delay', '15', xlsx], ['key', 'Return']], 'open-dialog');
    await waitForText(dialogText, '📄 lo_statement.xlsx');
    await session.press(dialogButton('数据解析与预检'));
    await waitForText(dialogText, `🟡 重复记录: ${expected.duplicateCount}`);
    assert.ok((await dialogText()).includes('系统将跳过此行'));
    await shot('xlsx-preview-duplicates');
    const before = await transactionCount();
    await session.press(dialogButton('确认提交并导入'));
    await waitForText(dialogText, `成功导入交易笔数：${expected.validCount - expected.duplicateCount} 笔`);
    await shot('xlsx-result');
    await finish();
    assert.equal(await transactionCount(), before + expected.validCount - expected.duplicateCount);

    // The same statement as xlsb: every valid row is now stored, so skipping leaves nothing.
    const xlsb = join(fixtures, 'statement.xlsb');
    await openWizardAt(2);
    await parseDropped(xlsb);
    await waitForText(dialogText, '总记录:');
    await session.press(dialogButton('确认提交并导入'));
    await waitForText(dialogText, '没有符合条件的有效数据可供导入');
    await shot('xlsb-nothing-to-import');
    await session.press(dialogButton('重新选择文件'));
    await setChecked('自动跳过重复记录', false);
    await session.press(dialogButton('数据解析与预检'));
    await waitForText(dialogText, '重复但强制导入');
    await shot('xlsb-forced');
    const stored = await transactionCount();
    await session.press(dialogButton('确认提交并导入'));
    await waitForText(dialogText, `成功导入交易笔数：${expected.validCount} 笔`);
    await finish();
    assert.equal(await transactionCount(), stored + expected.validCount);
  });

  test('Ctrl+V on the page and the clipboard button parse the clipboard and record it', async () => {
    const text = '2025-01-10 华泰证券 买入 600519 贵州茅台 1650.00 100 5.00';
    await setClipboard(text);
    await session.execute('document.activeElement?.blur();');
    await pressCtrlV();
    await waitForText(dialogText, '剪贴板快速流水智能提取 (Ctrl+V)');
    await waitForText(dialogText, '🟢 可入库: 1 笔');
    assert.equal(await session.execute('return document.getElementById("clipboard-import-text").value;'), text);
    await shot('clipboard-ctrl-v');
    const before = await transactionCount();
    await session.press(dialogButton('一键确认并录入'));
    await waitForText(dialogText, '成功导入 1 笔交易，持仓和周期已自动同步。');
    await shot('clipboard-result');
    await finish();
    assert.equal(await transactionCount(), before + 1);

    // The button reads in its own click; the shell grants the app's page the clipboard.
    const second = '2025-01-13 买入 600519 贵州茅台 1660.00 100';
    // What a browser or an office program puts there besides UTF8_STRING; the web view's
    // clipboard read asks for this type.
    await setClipboard(second, 'text/plain;charset=utf-8');
    await session.press(pageButton('剪贴板提取'));
    await waitForText(dialogText, '剪贴板快速流水智能提取 (Ctrl+V)');
    // The line names no account: it goes to the user's default one.
    await waitForText(dialogText, '🟢 可入库: 1 笔');
    assert.equal(await session.execute('return document.querySelector("[data-import-row] td:nth-child(3)").textContent;'), '华泰证券');
    assert.equal(await session.execute('return document.getElementById("clipboard-import-text").value;'), second);
    await shot('clipboard-button');
    await session.press(dialogButton('取消'));
    await dialogClosed();

    // What most X programs offer: only UTF8_STRING, or only STRING (Latin-1).
    for (const [target, line] of [['UTF8_STRING', '2025-01-14 买入 600519 贵州茅台 1661.00 100'], ['STRING', '2025-01-15 BUY 600519 1662.00 100']]) {
      await setClipboard(line, target);
      await session.press(pageButton('剪贴板提取'));
      await waitForText(dialogText, '🟢 可入库: 1 笔');
      assert.equal(await session.execute('return document.getElementById("clipboard-import-text").value;'), line, target);
      await session.press(dialogButton('取消'));
      await dialogClosed();
    }
  });

  test('a statement listed newest first keeps its times and order; a row that cannot be recorded is named', async () => {
    const path = join(app.user.root, 'newest-first.csv');
    writeFileSync(path, [
      '成交日期,成交时间,券商,证券代码,证券名称,操作,成交价格,成交数量',
      '2026-11-06,14:30:00,时序账户,601318,中国平安,卖出,51.00,200',
      '2026-11-06,09:40:00,时序账户,601318,中国平安,买入,50.00,200',
      '2026-11-05,10:00:00,时序账户,000001,平安银行,卖出,11.00,100',
    ].join('\n') + '\n');
    await openWizardAt(2);
    await setChecked('自动新建未知券商平台', true);
    await parseDropped(path);
    await waitForText(dialogText, '2026-11-06 14:30:00');
    await shot('newest-first-preview');
    await session.press(dialogButton('确认提交并导入'));
    await waitForText(dialogText, '成功导入交易笔数：2 笔');
    await waitForText(dialogText, '未写入的行（1 行）');
    const failed = await session.execute('return [...document.querySelectorAll("[data-failed-row]")].map((tr) => [...tr.cells].map((c) => c.textContent));');
    assert.deepEqual(failed, [['4', '2026-11-05 10:00:00', '000001', '卖出', '当前证券无可用持仓周期，请先录入买入交易']]);
    await shot('newest-first-result');
    await session.press(dialogButton('复制列表'));
    await waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }).stdout.includes('当前证券无可用持仓周期'), 'the copied list');
    await finish();
    const platform = (await invoke('get_platforms')).find((p) => p.name === '时序账户');
    const stored = (await invoke('get_transactions', {})).filter((t) => t.platformId === platform.id).map((t) => `${t.txnDate.replace('T', ' ')} ${t.txnType}`).sort();
    assert.deepEqual(stored, ['2026-11-06 09:40:00 BUY', '2026-11-06 14:30:00 SELL']);
  });

  test('a pasted line that names an existing account is booked into it', async () => {
    await invoke('create_platform', { input: { name: '账户甲', balance: '100000' } });
    const line = '2026-12-01 账户甲 买入 600000 浦发银行 10.20 300';
    await setClipboard(line);
    await session.press(pageButton('剪贴板提取'));
    await waitForText(dialogText, '🟢 可入库: 1 笔');
    assert.equal(await session.execute('return document.querySelector("[data-import-row] td:nth-child(3)").textContent;'), '账户甲');
    await shot('clipboard-named-account');
    await session.press(dialogButton('一键确认并录入'));
    await waitForText(dialogText, '成功导入 1 笔交易，持仓和周期已自动同步。');
    await finish();
    const platform = (await invoke('get_platforms')).find((p) => p.name === '账户甲');
    assert.equal((await invoke('get_transactions', {})).filter((t) => t.platformId === platform.id).length, 1);
    assert.equal((await invoke('get_platforms')).some((p) => p.name === '默认券商'), false);
  });

  test('a 5,000-trade statement: parse, first paint of the preview, and recording with progress (figures printed)', async () => {
    const big = join(fixtures, 'lo_statement_5000.xlsx');
    const t = Date.now();
    const parsed = await invoke('parse_import_file', { filePath: big });
    const parseMs = Date.now() - t;
    assert.equal(parsed.validCount, 5000);

    await openWizardAt(2);
    await setChecked('自动跳过重复记录', true);
    await dropFiles([big]);
    await waitForText(dialogText, '📄 lo_statement_5000.xlsx');
    // Marks, taken in the page, of the first painted preview row, each progress text and the result.
    await session.execute(`
      window.__importMarks = { progress: [] };
      const marks = window.__importMarks;
      const observer = new MutationObserver(() => {
        if (!marks.firstRow && document.querySelector('[data-import-row]')) {
          const at = performance.now();
          requestAnimationFrame(() => { marks.firstRow = marks.firstRow ?? performance.now(); marks.firstRowDom = at; });
        }
        const running = [...document.querySelectorAll('[role="dialog"] button')].map((b) => b.textContent).find((s) => s.startsWith('正在写入'));
        if (running && marks.progress.at(-1)?.text !== running) marks.progress.push({ text: running, at: performance.now() });
        if (!marks.result && document.querySelector('[data-import-result]')) marks.result = performance.now();
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      document.addEventListener('click', (e) => {
        const label = e.target.closest('button')?.textContent;
        if (label === '数据解析与预检') marks.parseClick = performance.now();
        if (label === '确认提交并导入') marks.submitClick = performance.now();
      }, true);`);
    await session.press(dialogButton('数据解析与预检'));
    await waitForText(dialogText, '总记录: 5000 条');
    await waitFor(() => session.execute('return window.__importMarks.firstRow !== undefined;'), 'the first painted row');
    const rendered = await session.execute('return document.querySelectorAll("[data-import-row]").length;');
    assert.ok(rendered > 0 && rendered < 200, `rows in the DOM: ${rendered}`);
    await shot('5000-preview');
    // Scrolled to the end, the last row is there and the DOM still holds only a window of rows.
    await session.execute('document.querySelector("[data-import-preview]").scrollTop = 1e9;');
    await waitFor(() => session.execute(`return !!document.querySelector('[data-import-row="${parsed.rows.at(-1).rowIndex}"]');`), 'the last row');
    assert.ok((await session.execute('return document.querySelectorAll("[data-import-row]").length;')) < 200);
    await shot('5000-preview-bottom');

    const before = await transactionCount();
    await session.press(dialogButton('确认提交并导入'));
    await waitFor(() => session.execute('return window.__importMarks.progress.length > 0;'), 'the progress text');
    await shot('5000-progress');
    await waitForText(dialogText, '成功导入交易笔数：5000 笔');
    await shot('5000-result');
    const marks = await session.execute('return window.__importMarks;');
    await finish();
    assert.equal(await transactionCount(), before + 5000);
    assert.ok(marks.progress.every((p) => p.text === '正在写入 5000 笔…'), JSON.stringify(marks.progress));
    const ms = (v) => `${Math.round(v)} ms`;
    console.log(`[import figures] 5,000-row LibreOffice xlsx: parse_import_file ${ms(parseMs)} (command round trip); `
      + `click to first preview row painted ${ms(marks.firstRow - marks.parseClick)}; `
      + `rows in the DOM ${rendered}; click to result ${ms(marks.result - marks.submitClick)}`);
  });

  test('20,000 rows into an account that holds trades, with the K-line service reachable (timed, printed)', async () => {
    const platform = await invoke('create_platform', { input: { name: '万行账户', balance: '100000000' } });
    const securities = (await invoke('get_securities')).filter((s) => /^60\d{4}$/.test(s.code)).slice(0, 50);
    assert.equal(securities.length, 50);
    // The few trades the account holds, after every statement row, and its daily series.
    for (const s of securities.slice(0, 5)) {
      await invoke('create_transaction', { input: { platformId: platform.id, securityId: s.id, txnDate: '2026-06-01 10:00:00', txnType: 'BUY', price: '10', quantity: 100 } });
    }
    await invoke('recalculate_pnl', { input: { platformId: platform.id, startDate: '2026-06-01', mode: 'overwrite' } });
    const lines = ['成交日期,成交时间,券商,证券代码,操作,成交价格,成交数量'];
    const kinds = [['买入', 300], ['买入', 200], ['卖出', 400], ['卖出', 100]];
    for (let k = 0; k < 400; k += 1) {
      const day = new Date(Date.UTC(2024, 0, 1) + Math.floor(k / 2) * 86400000).toISOString().slice(0, 10);
      for (const s of securities) {
        const [type, qty] = kinds[k % 4];
        lines.push(`${day},${k % 2 === 0 ? '09:45:00' : '13:55:00'},万行账户,${s.code},${type},${10 + (k % 9)}.${String(k % 100).padStart(2, '0')},${qty}`);
      }
    }
    const path = join(app.user.root, 'twenty-thousand.csv');
    const [header, ...rows] = lines;
    writeFileSync(path, [header, ...rows.reverse()].join('\n') + '\n');
    const before = await transactionCount();
    await openWizardAt(2);
    await setChecked('自动跳过重复记录', true);
    await parseDropped(path);
    await waitForText(dialogText, '总记录: 20000 条');
    const t = Date.now();
    await session.press(dialogButton('确认提交并导入'));
    await waitFor(async () => (await dialogText()).includes('成功导入交易笔数：20000 笔'), 'the 20,000-row result', 600_000);
    const recordMs = Date.now() - t;
    await shot('20000-result');
    await finish();
    assert.equal(await transactionCount(), before + 20000);
    console.log(`[import figures] 20,000 rows (listed newest first) into an account holding 5 trades with daily rows, `
      + `K-line service on loopback (${app.kline.asked().length} requests so far): click to result ${recordMs} ms`);
  });
});
