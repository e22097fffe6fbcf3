// A loopback stand-in for the daily K-line service (a `kline_day={...};` assignment of one
// JSON object), reached through VORLANE_KLINE_BASE_URL, and the weekday arithmetic of the
// tests that book trades on past trading days. The quote list is ticker_support.mjs's.
import { createServer } from 'node:http';

async function listen(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    server,
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

const money = (n) => n.toFixed(2);

const DAY_MS = 24 * 60 * 60 * 1000;
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
// Today at UTC+8, where the back end keeps its calendar.
export const chinaToday = () => dayText(Date.now() + 8 * 60 * 60 * 1000);

/** Weekdays from `start` to `end` (YYYY-MM-DD), both included. */
export function weekdays(start, end) {
  const out = [];
  for (let t = Date.parse(`${start}T00:00:00Z`); t <= Date.parse(`${end}T00:00:00Z`); t += DAY_MS) {
    const wd = new Date(t).getUTCDay();
    if (wd !== 0 && wd !== 6) out.push(dayText(t));
  }
  return out;
}

/** The `n`-th weekday before today (UTC+8); 0 is the latest weekday up to today. */
export function weekdayBefore(n) {
  const days = weekdays(dayText(Date.parse(`${chinaToday()}T00:00:00Z`) - (n + 30) * 2 * DAY_MS), chinaToday());
  return days[days.length - 1 - n];
}

/**
 * The daily K-line service. Every symbol answers weekday bars over the asked range, or
 * its latest `limit` bars when the range is open; the prices of a symbol wander
 * around `base(symbol)`, the same for the same day in every reply.
 */
export async function startKlineServer(base = () => 10) {
  const asked = [];
  // Symbols whose requests are taken and never answered (a stalled service), and how many were.
  let stalls = null;
  let stalled = 0;
  const http = await listen((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname !== '/ifzqgtimg/appstock/app/newfqkline/get') {
      res.writeHead(404).end();
      return;
    }
    const variable = url.searchParams.get('_var') ?? 'kline_day';
    const [symbol = '', , start = '', end = '', limitText = '640'] = (url.searchParams.get('param') ?? '').split(',');
    asked.push({ symbol, start, end });
    if (stalls?.(symbol)) {
      stalled += 1;
      return;
    }
    const last = end || chinaToday();
    const first = start || dayText(Date.parse(`${last}T00:00:00Z`) - 120 * DAY_MS);
    const days = weekdays(first, last).slice(-Number(limitText || 640));
    const b = base(symbol);
    const rows = days.map((d) => {
      const k = Date.parse(`${d}T00:00:00Z`) / DAY_MS;
      const open = b * (1 + 0.03 * Math.sin(k / 3));
      const close = b * (1 + 0.03 * Math.sin((k + 1) / 3));
      const high = Math.max(open, close) * 1.01;
      const low = Math.min(open, close) * 0.99;
      return [d, money(open), money(close), money(high), money(low), String(100000 + (k % 7) * 15000)];
    });
    const body = { code: 0, msg: '', data: { [symbol]: { day: rows } } };
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(`${variable}=${JSON.stringify(body)};`);
  });
  return {
    ...http,
    asked: () => asked,
    /** From now on the requests of each symbol `which` holds for are accepted and never answered; null ends it. */
    stall: (which) => { stalls = which; },
    stalled: () => stalled,
  };
}
