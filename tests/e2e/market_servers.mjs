// Loopback stand-ins for the two market services the holdings page needs: the real-time
// quote list (GBK text, one `var hq_str_<code>="...";` line per asked code) and the daily
// K-line service (a `kline_day={...};` assignment of one JSON object). The application
// reaches them through VORLANE_QUOTE_LIST_BASE_URL and VORLANE_KLINE_BASE_URL; every
// other outside service is pointed at a port where nothing listens.
import { createServer } from 'node:http';

export const CLOSED_PORT_URL = 'http://127.0.0.1:1';

// GBK has no encoder in Node; its decoder gives the table back to front.
let gbkTable;
function gbkBytes(text) {
  if (!gbkTable) {
    gbkTable = new Map();
    const decoder = new TextDecoder('gbk', { fatal: true });
    for (let lead = 0x81; lead <= 0xfe; lead += 1) {
      for (let trail = 0x40; trail <= 0xfe; trail += 1) {
        if (trail === 0x7f) continue;
        try {
          const ch = decoder.decode(Uint8Array.of(lead, trail));
          if (ch.length === 1 && !gbkTable.has(ch)) gbkTable.set(ch, [lead, trail]);
        } catch {
          // not a character of the code page
        }
      }
    }
  }
  const out = [];
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code < 0x80) out.push(code);
    else out.push(...(gbkTable.get(ch) ?? [0x3f]));
  }
  return Buffer.from(out);
}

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

/**
 * The quote list. `set(serviceCode, { name, price, prevClose })` fixes what a code
 * answers; an unknown code answers an empty value, as the service does.
 */
export async function startQuoteListServer() {
  const quotes = new Map();
  let requests = 0;
  const http = await listen((req, res) => {
    const match = /^\/list=([^?]*)/.exec(req.url ?? '');
    if (!match) {
      res.writeHead(404).end();
      return;
    }
    requests += 1;
    const lines = decodeURIComponent(match[1])
      .split(',')
      .filter(Boolean)
      .map((code) => {
        const q = quotes.get(code);
        if (!q) return `var hq_str_${code}="";`;
        const { name, price, prevClose } = q;
        const open = prevClose;
        const fields = [name, money(open), money(prevClose), money(price), money(Math.max(price, open)), money(Math.min(price, open)),
          money(price), money(price + 0.01), '1234500', '13456789.00', '2026-12-15', '15:00:00', '00'];
        return `var hq_str_${code}="${fields.join(',')}";`;
      });
    res.writeHead(200, { 'content-type': 'application/javascript; charset=GB18030' });
    res.end(gbkBytes(`${lines.join('\n')}\n`));
  });
  return {
    ...http,
    set(code, quote) {
      quotes.set(code, { ...quotes.get(code), ...quote });
    },
    get: (code) => quotes.get(code),
    requests: () => requests,
  };
}

const DAY_MS = 24 * 60 * 60 * 1000;
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
// Today at UTC+8, where the back end keeps its calendar.
const chinaToday = () => dayText(Date.now() + 8 * 60 * 60 * 1000);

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
  const http = await listen((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname !== '/ifzqgtimg/appstock/app/newfqkline/get') {
      res.writeHead(404).end();
      return;
    }
    const variable = url.searchParams.get('_var') ?? 'kline_day';
    const [symbol = '', , start = '', end = '', limitText = '640'] = (url.searchParams.get('param') ?? '').split(',');
    asked.push({ symbol, start, end });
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
  return { ...http, asked: () => asked };
}

/** The environment that aims the application at the two servers and every other service nowhere. */
export function marketEnvironment(quoteList, kline) {
  return {
    VORLANE_QUOTE_LIST_BASE_URL: quoteList.baseUrl,
    VORLANE_KLINE_BASE_URL: kline.baseUrl,
    VORLANE_QUOTE_PORTAL_BASE_URL: CLOSED_PORT_URL,
    VORLANE_SSE_QUERY_BASE_URL: CLOSED_PORT_URL,
    VORLANE_SZSE_REPORT_BASE_URL: CLOSED_PORT_URL,
    VORLANE_COMPANY_OVERVIEW_BASE_URL: CLOSED_PORT_URL,
    VORLANE_SECURITIES_SNAPSHOT_URL: '',
    VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL: '',
    VORLANE_UPDATE_MANIFEST_URL: '',
  };
}
