// The settings dialog's help and feedback tabs in the real window, for a fresh local
// account: the first sign-in opens the dialog on the manual, a search keystroke filters
// it (its time from key to painted result is printed), and with local accounts the
// feedback tab says that there is no feedback service, keeping what was typed.
// Screenshots of both tabs go to the artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, binary, closeApplication, PAGE, textProbes } from './app_support.mjs';
import { userEnvironment } from './environment.mjs';
import { closedAddress, serviceEnvironment, startQuoteServer } from './ticker_support.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const DIALOG = '//div[@role="dialog"][.//h2[normalize-space()="系统设置"]]';
const tab = (label) => `${DIALOG}//button[@role="tab"][normalize-space()="${label}"]`;
const SEARCH = '//input[@aria-label="搜索帮助内容"]';
const MINI = '极简无边框迷你盯盘浮窗 (Alt+M / Mini Ticker)';

describe('the help and feedback tabs of the settings dialog', () => {
  let app;
  let probes;

  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    const quotes = await startQuoteServer({});
    const user = userEnvironment({ VORLANE_AUTOMATION: '1', VORLANE_NO_CATCH_UP: '1', ...serviceEnvironment(quotes.url, await closedAddress()) });
    const driver = await startDriver(user.env);
    const session = await Session.open(driver, binary);
    app = { user, driver, session, quotes };
    await session.navigate(PAGE);
    await session.resize(1280, 800);
    // The first visit's manual stays open: it is what this file looks at.
    await session.registerLocalAccount({ email: 'help@example.cn', name: '帮助', password: 'help-pass-1', keepFirstVisit: true });
    probes = textProbes(session, 'settings-help');
  });

  after(() => closeApplication(app));

  /**
   * The dialog on this tab, opened from the sidebar when it is not open already: a failed
   * test before has had the first visit's dialog closed.
   */
  const ensureTab = async (label) => {
    const { session } = app;
    if (!(await session.execute('return !!document.querySelector("[data-settings-tab]");'))) {
      await session.press('//button[.//span[normalize-space()="系统设置"] or @aria-label="系统设置"]');
      await waitFor(() => session.execute('return !!document.querySelector("[data-settings-tab]");'), 'the settings dialog');
    }
    await session.press(tab(label));
    await waitFor(() => session.execute('return document.querySelector(`[role="tab"][aria-selected="true"]`)?.textContent === arguments[0];', [label]), `the tab ${label}`);
  };

  test('the first sign-in opens the dialog on the manual, with the introduction highlighted', async () => {
    const { session } = app;
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="help-manual"]\');'), 'the manual');
    await session.element(`${tab('帮助')}[@aria-selected="true"]`);
    assert.ok(await session.execute('return !!document.querySelector(\'[data-first-visit="true"]\');'));
    const shown = await probes.text('[data-testid="help-manual"]');
    for (const title of ['系统概览与快速上手', '核心功能使用指南', '数据维护与安全', '常见问题与排坑指引', '帮助目录', '新手先看这里']) {
      assert.ok(shown.includes(title), title);
    }
    assert.equal(await session.execute('return document.querySelectorAll("[data-help-entry]").length;'), 40);
    await session.saveScreenshot(join(artifacts, 'settings-help-first-visit.png'));
  });

  test('a keystroke in the search filters the manual (timed), and nothing matching shows the empty texts', async () => {
    const { session } = app;
    await ensureTab('帮助');
    await session.type(SEARCH, 'ALT+');
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-help-query="ALT+"]\');'), 'the query ALT+');
    // Timed once the window has settled (ten frames in a row under 50 ms; a fresh start
    // is still loading its pages): from the key going down to the React commit that holds
    // the new query's result, and to the first frame painted after it.
    await session.evaluate(`const limit = performance.now() + 10000;
      let calm = 0, last = performance.now();
      await new Promise((done) => { const step = (now) => {
        calm = now - last < 50 ? calm + 1 : 0; last = now;
        if (calm >= 10 || now > limit) done(); else requestAnimationFrame(step); }; requestAnimationFrame(step); });`);
    await session.execute(
      `window.__search = null;
       const field = document.querySelector('input[aria-label="搜索帮助内容"]');
       field.addEventListener('keydown', () => {
         const began = performance.now();
         const seen = new MutationObserver(() => {
           if (!document.querySelector('[data-help-query="ALT+M"]')) return;
           seen.disconnect();
           const committed = performance.now() - began;
           requestAnimationFrame(() => requestAnimationFrame(() => { window.__search = { committed, painted: performance.now() - began }; }));
         });
         seen.observe(document.body, { attributes: true, childList: true, subtree: true });
       }, { once: true });`,
    );
    await session.call('POST', `/element/${await session.element(SEARCH)}/value`, { text: 'M' });
    const ms = await waitFor(() => session.execute('return window.__search ?? false;'), 'the searched frame');
    console.log(`help search keystroke "ALT+" -> "ALT+M": result committed after ${ms.committed.toFixed(1)} ms, painted after ${ms.painted.toFixed(1)} ms`);
    const entries = await session.execute('return [...document.querySelectorAll("[data-help-entry]")].map((e) => e.dataset.helpEntry);');
    assert.ok(entries.includes(MINI), entries.join(' | '));
    assert.ok(entries.length < 40);
    assert.equal(await session.execute('return document.querySelector(\'input[aria-label="搜索帮助内容"]\').value;'), 'ALT+M');
    await session.saveScreenshot(join(artifacts, 'settings-help-search.png'));

    await session.type(SEARCH, 'zzz-无此词');
    await probes.waitForText('[data-testid="help-manual"]', '没有找到匹配的帮助内容。');
    assert.ok((await probes.text('nav[aria-label="帮助目录"]')).includes('没有匹配内容'));
    await session.click('//button[normalize-space()="清空搜索"]');
    await waitFor(async () => (await session.execute('return document.querySelectorAll("[data-help-entry]").length;')) === 40, 'the whole manual again');

    // A contents item scrolls its section to the top; the contents stay in view beside it.
    await session.click('//nav[@aria-label="帮助目录"]//a[.//span[normalize-space()="常见问题与排坑指引"]]');
    const placed = () => session.execute(`const scroller = document.querySelector('[data-settings-tab="help"]').getBoundingClientRect();
      const section = document.getElementById('help-faq').getBoundingClientRect();
      const nav = document.querySelector('nav[aria-label="帮助目录"]').getBoundingClientRect();
      return { section: Math.round(section.top - scroller.top), nav: Math.round(nav.top - scroller.top) };`);
    const at = await waitFor(async () => { const p = await placed(); return Math.abs(p.section) < 40 ? p : false; }, 'the FAQ at the top');
    assert.ok(at.nav >= -1 && at.nav < 40, JSON.stringify(at));
    await session.saveScreenshot(join(artifacts, 'settings-help-contents-jump.png'));
  });

  test('with a local account the feedback tab says there is no feedback service and keeps the form', async () => {
    const { session } = app;
    await ensureTab('用户反馈');
    await probes.waitForText('[data-settings-tab="feedback"]', '获取反馈历史失败: 反馈服务尚未配置。');
    await session.type('//input[@placeholder="一句话概括您的问题或建议"]', '导入时崩溃');
    await session.type('//textarea[@placeholder="请描述出现的问题、复现步骤或期望的功能"]', '选择 xlsx 后窗口无响应');
    await session.click('//button[normalize-space()="提交反馈"]');
    await probes.waitForText('[data-settings-tab="feedback"]', '提交反馈失败: 反馈服务尚未配置。');
    assert.equal(await session.execute('return document.querySelector(\'input[placeholder="一句话概括您的问题或建议"]\').value;'), '导入时崩溃');
    await session.execute('document.querySelector(\'section[aria-label="我的反馈记录"]\').scrollIntoView({ block: "end" });');
    await session.saveScreenshot(join(artifacts, 'settings-feedback-local.png'));
  });
});
