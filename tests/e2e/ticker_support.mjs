// Outside services for the mini ticker's end-to-end test: a loopback quote-list server
// that answers "/list=<code>,..." in GBK like the public service, with prices the test
// changes as it goes, and an address nothing listens on for every other service.
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';

/** Text in GBK, as the quote service sends it (Node has a GBK decoder but no encoder). */
function gbk(text) {
  const r = spawnSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });
  if (r.status !== 0) throw new Error(`iconv: ${r.stderr}`);
  return r.stdout;
}

/** One reply line: name, open, previous close, price, high, low, then the rest of the fields. */
function quoteLine(serviceCode, { name, prevClose, price }) {
  const fields = [name, prevClose, prevClose, price, price, prevClose, price, price, '1200000', '13000000'];
  while (fields.length < 30) fields.push('0');
  fields.push('2026-12-15', '15:00:00', '00');
  return `var hq_str_${serviceCode}="${fields.join(',')}";\n`;
}

/**
 * A quote-list server. `quotes` maps a service code ("sh600000") to { name, prevClose,
 * price } (texts); `set` changes one, `forget` drops one. `raw` maps other codes (the indices' "s_sh000001",
 * "rt_hkHSI", ...) to the whole value text of their line. Codes it does not know answer
 * an empty value.
 */
export async function startQuoteServer(quotes, raw = {}) {
  const table = new Map(Object.entries(quotes));
  const requests = [];
  const server = createServer((req, res) => {
    const match = /^\/list=([^?]*)/.exec(req.url ?? '');
    if (!match) {
      res.writeHead(404).end();
      return;
    }
    const codes = decodeURIComponent(match[1]).split(',').filter(Boolean);
    requests.push(codes);
    const line = (c) => (table.has(c) ? quoteLine(c, table.get(c)) : `var hq_str_${c}="${raw[c] ?? ''}";\n`);
    const body = codes.map(line).join('');
    res.writeHead(200, { 'content-type': 'application/javascript; charset=GBK' });
    res.end(gbk(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    set(code, change) {
      table.set(code, { ...table.get(code), ...change });
    },
    /** From now on the code answers an empty value, as one the service does not know. */
    forget(code) {
      table.delete(code);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** An http address on a loopback port that was free a moment ago and is closed now. */
export async function closedAddress() {
  const server = createNetServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

/** Every outside service at `closed` but the quote list, and no snapshot or update check. */
export function serviceEnvironment(quoteListUrl, closed) {
  return {
    VORLANE_QUOTE_LIST_BASE_URL: quoteListUrl,
    VORLANE_KLINE_BASE_URL: closed,
    VORLANE_QUOTE_PORTAL_BASE_URL: closed,
    VORLANE_SSE_QUERY_BASE_URL: closed,
    VORLANE_SZSE_REPORT_BASE_URL: closed,
    VORLANE_COMPANY_OVERVIEW_BASE_URL: closed,
    VORLANE_SECURITIES_SNAPSHOT_URL: '',
    VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL: '',
    VORLANE_UPDATE_MANIFEST_URL: '',
  };
}
