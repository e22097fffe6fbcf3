// What the analysis tab's e2e files share: the window of a fresh local account on a
// loopback K-line service, and the page-scoped look-ups and waits they drive it with.
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { userEnvironment } from './environment.mjs';
import { startKlineServer } from './market_servers.mjs';
import { closedAddress, serviceEnvironment } from './ticker_support.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

export const PAGE = 'vorlane://app/index.html';
export const ANALYSIS = 'section[data-page="analysis"]';

/**
 * The K-line service, the data folders, the driver and the window signed in to a new local
 * account, with price polling stopped; `securities` is the seeded pool.
 */
export async function openAnalysisWindow({ binary, artifacts, base, account }) {
  mkdirSync(artifacts, { recursive: true });
  const opened = { klines: await startKlineServer(base) };
  try {
    const closed = await closedAddress();
    opened.user = userEnvironment({ VORLANE_AUTOMATION: '1', VORLANE_NO_CATCH_UP: '1', ...serviceEnvironment(closed, closed), VORLANE_KLINE_BASE_URL: opened.klines.baseUrl });
    opened.driver = await startDriver(opened.user.env);
    opened.session = await Session.open(opened.driver, binary);
    const { session } = opened;
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    await session.navigate(PAGE);
    await session.registerLocalAccount(account);
    await waitFor(async () => (await session.bodyText()).includes('当前模块: 持仓信息'), 'the application');
    await session.invokeCommand('stop_price_polling');
    opened.securities = await session.invokeCommand('get_securities');
    return opened;
  } catch (error) {
    // Left running, the service and the driver would keep the file's process, and with it
    // the whole run, alive after its suite has failed.
    await closeAnalysisWindow(opened).catch(() => {});
    throw error;
  }
}

export async function closeAnalysisWindow(opened) {
  await opened?.session?.close();
  await opened?.driver?.stop();
  await opened?.klines?.close();
  if (opened?.user) rmSync(opened.user.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
}

/** Look-ups and waits inside the analysis page of `session()` (read when called). */
export function analysisDriving(session, artifacts, failedPrefix) {
  const shot = (name) => session().saveScreenshot(join(artifacts, name));
  const helpers = {
    shot,
    invoke: (cmd, args) => session().invokeCommand(cmd, args),
    press: (xpath) => session().press(xpath),
    pageText: () => session().execute(`return document.querySelector('${ANALYSIS}')?.innerText ?? "";`),
    q: (selector) => session().execute('return document.querySelector(arguments[0])?.textContent ?? null;', [`${ANALYSIS} ${selector}`]),
    button: (text) => `//section[@data-page="analysis"]//button[normalize-space()="${text}"]`,
    idle: () => waitFor(() => session().execute(`return !!document.querySelector('${ANALYSIS} [data-analysis-page]:not([data-loading])');`), 'the load to end'),
    async waitForText(read, text, limitMs) {
      try {
        return await waitFor(async () => (await read()).includes(text), `the text "${text}"`, limitMs);
      } catch (error) {
        await shot(`${failedPrefix}-failed-${Date.now()}.png`).catch(() => {});
        throw new Error(`${error.message}; shown: ${(await read().catch(() => '?')).slice(0, 800)}`);
      }
    },
    /** Sets a select the way a change by the user does. */
    choose: (selector, value) =>
      session().execute(
        `const el = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[1]);
         el.dispatchEvent(new Event('change', { bubbles: true }));`,
        [selector, value],
      ),
    /** The texts of a drawn chart's SVG, once it holds at least `min` paths. */
    chartTexts: (name, min = 3) =>
      waitFor(
        () => session().execute(
          `const svg = document.querySelector('${ANALYSIS} [data-chart="${name}"] svg');
           if (!svg || svg.querySelectorAll('path').length < arguments[0]) return false;
           return [...svg.querySelectorAll('text')].map((t) => t.textContent);`,
          [min],
        ),
        `the ${name} chart`,
      ),
  };
  return helpers;
}
