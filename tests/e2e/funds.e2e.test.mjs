// The accounts-and-funds tab in the real window on the real back end, for a fresh
// local account: an account made through the editor, a quick deposit, a refused
// withdrawal, reconciliation up, equal and below zero, a rate edit that keeps a deposit
// another page recorded, the fee-rate recogniser filling the editor, and the time from
// a reload to the painted table of 5,000 flows. Screenshots go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { userEnvironment } from './environment.mjs';
import { Session, startDriver, waitFor, waitForValue } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const artifacts = resolve(process.env.VORLANE_E2E_ARTIFACTS ?? join(dirname(binary), 'e2e-artifacts'));
const PAGE = 'vorlane://app/index.html';
const NAME = '测试证券';

const button = (text) => `//button[normalize-space()="${text}"]`;
const dialogButton = (text) => `//div[@role="dialog"]//button[normalize-space()="${text}"]`;
const card = (name) => `//div[@data-platform-card][.//span[normalize-space()="${name}"]]`;

describe('the accounts-and-funds tab', () => {
  let user;
  let driver;
  let session;
  let platformId;

  const pageText = () => session.execute('return document.querySelector(\'section[data-page="funds"]\')?.innerText ?? "";');
  const dialogText = () => session.execute('return document.querySelector(\'[role="dialog"]\')?.innerText ?? "";');

  async function waitForText(read, text) {
    try {
      return await waitFor(async () => (await read()).includes(text), `the text "${text}"`);
    } catch (error) {
      await shot(`failed-${Date.now()}.png`).catch(() => {});
      throw new Error(`${error.message}; shown: ${(await read().catch(() => '?')).slice(0, 400)}`);
    }
  }

  async function shot(name) {
    // A refusal text sits near the foot of a dialog: bring it into the picture.
    await session.execute('document.querySelector(\'[role="dialog"] [role="alert"]\')?.scrollIntoView({ block: "nearest" });');
    await session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    writeFileSync(join(artifacts, name), Buffer.from(await session.screenshot(), 'base64'));
  }

  async function invoke(cmd, args = {}) {
    const r = await session.evaluate('return window.__VORLANE_SHELL__.invoke(args[0], args[1]);', [cmd, args]);
    assert.ok(!('rejected' in r), `${cmd} rejected: ${JSON.stringify(r.rejected)}`);
    return r.value;
  }

  /** Clicks an element; one below the fold of a scrolling dialog is first brought into view. */
  async function press(xpath) {
    try {
      await session.click(xpath);
    } catch (error) {
      if (!/not interactable/.test(error.message)) throw error;
      await session.execute(
        'document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.scrollIntoView({ block: "end" });',
        [xpath],
      );
      await session.click(xpath);
    }
  }

  const dialogClosed = () => waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
  const balance = async () => (await invoke('get_platforms')).find((p) => p.id === platformId).balance;
  const cardBalance = () => session.execute(`return document.evaluate('${card(NAME)}//p[@data-balance]', document, null, 9, null).singleNodeValue?.textContent;`);

  /** Sets a select the way a change by the user does. */
  const choose = (id, value) =>
    session.execute(
      `const el = document.getElementById(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('change', { bubbles: true }));`,
      [id, value],
    );

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    user = userEnvironment({ VORLANE_AUTOMATION: '1' });
    driver = await startDriver(user.env);
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await session.registerLocalAccount({ email: 'funds@example.com', name: '资金', password: 'funds-pass-1' });
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await session.click('//button[@data-tab="funds"]');
    await waitFor(() => session.execute('return !!document.querySelector(\'section[data-page="funds"] [data-loaded]\');'), 'the funds page');
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (user) rmSync(user.root, { recursive: true, force: true, maxRetries: 5 });
  });

  test('the page shows its header, cards and fee rules in Chinese', async () => {
    await waitForText(pageText, '账户与资金中心');
    await waitForText(pageText, '账户总现金余额');
    await shot('funds-page.png');
    await press(button('费率说明'));
    await waitForText(dialogText, '证券交易印花税');
    await shot('funds-fee-rules.png');
    await press(dialogButton('我知道了'));
    await dialogClosed();
  });

  test('an account made through the editor, with rates from the recogniser\'s four-row example', async () => {
    await press(button('添加券商'));
    await waitForText(dialogText, '添加平台');
    await press(dialogButton('多笔混合交割单 (大额+卖出+ETF+小额)'));
    await waitForText(dialogText, '3笔股票 1笔ETF (1笔卖出)');
    await shot('funds-recognizer.png');
    await press(dialogButton('一键填入表单'));
    const fields = () => session.execute(
      'return ["commissionRateStock","commissionRateFund","taxRate","transferFeeRateSh","minFee"].map((k) => document.getElementById("platform-" + k).value);',
    );
    await waitForValue(fields, ['0.0002', '0.0001', '0.0005', '0.00001', '5.0'], 'the filled rates');
    await session.type('//input[@id="platform-name"]', NAME);
    await shot('funds-platform-editor.png');
    await press(dialogButton('立即创建'));
    await dialogClosed();
    await waitForText(pageText, NAME);
    const made = (await invoke('get_platforms')).find((p) => p.name === NAME);
    assert.ok(made);
    assert.equal(made.commissionRateStock, '0.0002');
    assert.equal(made.enableMargin, false);
    platformId = made.id;
    assert.match(await pageText(), /股佣: 2\.0‱/);
  });

  test('a quick deposit from the card, and a refused withdrawal keeps the editor open', async () => {
    await press(`${card(NAME)}//button[normalize-space()="记转账"]`);
    await waitForText(dialogText, '编辑资金流水');
    await session.type('//input[@id="flow-amount"]', '1000');
    await press(dialogButton('保存修改'));
    await dialogClosed();
    await waitFor(async () => (await cardBalance()) === '¥1,000.00', 'the new balance on the card');
    assert.equal(await balance(), '1000');

    await press(button('记录转账'));
    await waitForText(dialogText, '记录新流水');
    await choose('flow-platform', String(platformId));
    await choose('flow-type', 'WITHDRAW');
    await session.type('//input[@id="flow-amount"]', '99999');
    await press(dialogButton('确认记录'));
    await waitForText(dialogText, '余额不足');
    await shot('funds-refused-withdrawal.png');
    assert.equal(await session.execute('return document.getElementById("flow-amount").value;'), '99999');
    await press(dialogButton('取消'));
    await dialogClosed();
    assert.equal(await balance(), '1000');
  });

  test('reconciliation up, equal, and refused below zero', async () => {
    await press(`${card(NAME)}//button[normalize-space()="对账"]`);
    await waitForText(dialogText, '如何使用对账向导？');
    await session.type('//input[@id="reconcile-actual"]', '1100');
    await waitForText(dialogText, '实有资金多于账面 (少计 ¥100.00)');
    await shot('funds-reconcile-up.png');
    await press(dialogButton('一键自动平账'));
    await dialogClosed();
    await waitFor(async () => (await cardBalance()) === '¥1,100.00', 'the reconciled balance');
    await waitForText(pageText, '平账调增');

    const before = (await invoke('get_platform_fund_flows')).length;
    await press(`${card(NAME)}//button[normalize-space()="对账"]`);
    await waitForText(dialogText, '账实完全一致');
    await press(dialogButton('账实一致 · 关闭向导'));
    await dialogClosed();
    assert.equal((await invoke('get_platform_fund_flows')).length, before);

    await press(`${card(NAME)}//button[normalize-space()="对账"]`);
    await session.type('//input[@id="reconcile-actual"]', '-5');
    await press(dialogButton('一键自动平账'));
    await waitForText(dialogText, '实际可用资金不能为负数');
    await shot('funds-reconcile-negative.png');
    await press(dialogButton('取消'));
    await dialogClosed();
    assert.equal(await balance(), '1100');
  });

  test('a rate edit after a deposit made elsewhere keeps that deposit in the balance', async () => {
    // Another page records cash through the bridge; this page does not reload.
    await invoke('create_platform_fund_flow', { input: { platformId, flowType: 'DEPOSIT', amount: '50', occurredAt: '2025-01-02' } });
    assert.equal(await cardBalance(), '¥1,100.00');
    await press(`${card(NAME)}//button[@aria-label="修改平台费率配置"]`);
    await waitForText(dialogText, '编辑平台');
    await session.type('//input[@id="platform-commissionRateStock"]', '0.00015');
    await press(dialogButton('保存修改'));
    await dialogClosed();
    const saved = (await invoke('get_platforms')).find((p) => p.id === platformId);
    assert.equal(saved.commissionRateStock, '0.00015');
    assert.equal(saved.balance, '1150');
    await waitFor(async () => (await cardBalance()) === '¥1,150.00', 'the reloaded balance');
  });

  test('reload to painted table with 5,000 flows (reported, not asserted)', async () => {
    const began = Date.now();
    for (let i = 0; i < 5000; i += 250) {
      const r = await session.evaluate(
        `await Promise.all(Array.from({ length: 250 }, (_, k) => window.__VORLANE_SHELL__.invoke('create_platform_fund_flow',
           { input: { platformId: args[0], flowType: 'DEPOSIT', amount: String(1 + ((args[1] + k) % 97)), occurredAt: '2024-06-01 10:00:00' } })));`,
        [platformId, i],
      );
      assert.ok(!('rejected' in r), JSON.stringify(r.rejected));
    }
    console.log(`5,000 flows recorded through the bridge in ${Date.now() - began} ms`);
    const fetchMs = await session.evaluate(
      'const t = performance.now(); await window.__VORLANE_SHELL__.invoke("get_platform_fund_flows", {}); return Math.round(performance.now() - t);',
    );
    // Polled from here: on a loaded machine the paint can outlast one script's time limit.
    await session.execute(
      'window.__reloadStarted = performance.now(); document.querySelector(\'section[data-page="funds"] button[aria-label="刷新数据"]\').click();',
    );
    const ms = {
      value: await waitFor(
        () => session
          .execute(
            'return Number(document.querySelector(\'section[data-page="funds"] tbody\')?.dataset.rowCount ?? 0) >= 5000 && ' +
              '!!document.querySelector(\'section[data-page="funds"] tr[data-flow-id]\') && ' +
              'Math.round(performance.now() - window.__reloadStarted);',
          )
          .catch((error) => (/script timeout/.test(error.message) ? false : Promise.reject(error))),
        'the table of 5,000 flows',
        180_000,
      ),
    };
    console.log(`get_platform_fund_flows alone, through the bridge: ${fetchMs.value} ms`);
    console.log(`reload to painted table with ${await session.execute('return document.querySelectorAll(\'tr[data-flow-id]\').length;')} flows: ${ms.value} ms`);
    // No picture here: a screenshot of the 5,000-row page alone takes most of a minute.
    writeFileSync(join(artifacts, 'funds-reload-5000-flows-ms.txt'), `${ms.value}\n`);
  });
});
