// A loopback HTTP server speaking the hosted service's feedback requests (README,
// "Hosted account service"): rows under /feedback, screenshots under
// /storage/feedback-images/, the caller named by its bearer token "tok-<user id>".
// Like the real service it answers only the caller's rows; `leak` adds one row of
// another user to every listing, to show what a client must not keep. Plain JavaScript,
// so the page's type check needs no Node typings.
import { createServer } from 'node:http';

async function readBytes(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

export async function startLoopbackFeedbackServer() {
  const state = {
    rows: [],
    files: new Map(),
    seen: [],
    /** Uploads so far (a test may reset it) and the 1-based number of the one refused. */
    uploads: 0,
    failUploadAt: 0,
    leak: false,
  };
  let clock = Date.parse('2025-03-07T01:05:00Z');
  const server = createServer(async (req, res) => {
    const bytes = await readBytes(req);
    const url = new URL(req.url ?? '/', 'http://loopback');
    const caller = /^Bearer tok-(.+)$/.exec(req.headers.authorization ?? '')?.[1] ?? null;
    state.seen.push({ method: req.method, path: url.pathname, type: req.headers['content-type'], ifNoneMatch: req.headers['if-none-match'], key: req.headers['x-publishable-key'] });
    const reply = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (!caller) return reply(401, { message: 'JWT expired' });
    const json = () => (bytes.length ? JSON.parse(bytes.toString('utf8')) : {});

    if (req.method === 'POST' && url.pathname === '/feedback') {
      const body = json();
      if (body.user_id !== caller) return reply(403, { message: 'new row violates row-level security policy' });
      if (body.title === 'refuse') return reply(400, { message: 'value too long for type character varying(100)' });
      clock += 60_000;
      const row = { id: `fb-${state.rows.length + 1}`, ...body, image_urls: [], status: 'open', admin_reply: null, created_at: new Date(clock).toISOString() };
      state.rows.push(row);
      return reply(201, { feedback: row });
    }
    if (req.method === 'GET' && url.pathname === '/feedback') {
      const limit = Number(url.searchParams.get('limit'));
      const offset = Number(url.searchParams.get('offset'));
      const mine = state.rows.filter((r) => r.user_id === caller).reverse();
      const rows = mine.slice(offset, offset + limit);
      if (state.leak) rows.push({ id: 'fb-other', user_id: 'someone-else', type: 'bug', title: '别人的反馈', description: 'x', app_version: '0.7.1', image_urls: [], status: 'open', admin_reply: null, created_at: 'now' });
      return reply(200, { rows, total: mine.length });
    }
    const patch = /^\/feedback\/([^/]+)$/.exec(url.pathname);
    if (req.method === 'PATCH' && patch) {
      const row = state.rows.find((r) => r.id === decodeURIComponent(patch[1]) && r.user_id === caller);
      if (!row) return reply(404, { message: 'row not found' });
      row.image_urls = json().image_urls;
      return reply(200, { feedback: row });
    }
    const store = /^\/storage\/feedback-images\/(.+)$/.exec(url.pathname);
    if (req.method === 'PUT' && store) {
      const path = store[1].split('/').map(decodeURIComponent).join('/');
      state.uploads += 1;
      if (state.uploads === state.failUploadAt || !path.startsWith(`${caller}/`)) {
        return reply(403, { message: 'new row violates row-level security policy' });
      }
      if (state.files.has(path) && req.headers['if-none-match'] === '*') return reply(409, { message: 'The resource already exists' });
      state.files.set(path, { bytes, type: req.headers['content-type'] });
      return reply(200, { url: `http://127.0.0.1:${server.address().port}/public/feedback-images/${store[1]}` });
    }
    return reply(404, { message: `no route ${req.method} ${url.pathname}` });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    state,
    close() {
      server.closeAllConnections();
      server.close();
    },
  };
}
