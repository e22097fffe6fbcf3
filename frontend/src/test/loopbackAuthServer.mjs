// A loopback HTTP server speaking the hosted account service's REST contract (POST
// /accounts/... with JSON bodies; failures as non-2xx with {"message"}), with the
// failures the client must recognise. Plain JavaScript, so the page's type check needs
// no Node typings.
import { createServer } from 'node:http';

const session = (id) => ({
  access_token: `tok-${id}`,
  token_type: 'bearer',
  expires_in: 3600,
  refresh_token: 'r',
  user: { id, email: 'ann@x.cn', app_metadata: {}, user_metadata: { display_name: 'Ann' }, aud: 'authenticated', created_at: 'now' },
});

async function readBody(req) {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? JSON.parse(text) : {};
}

export async function startLoopbackAuthServer() {
  const seen = [];
  const server = createServer(async (req, res) => {
    const body = await readBody(req);
    seen.push({ path: req.url ?? '', key: req.headers['x-publishable-key'], auth: req.headers.authorization, body });
    const reply = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.url === '/accounts/sign-in') {
      if (body.password === 'right-password') return reply(200, { session: session('u-1') });
      if (body.email === 'limit@x.cn') return reply(429, { message: 'Email rate limit exceeded' });
      if (body.email === 'stall@x.cn') return undefined; // never answers
      return reply(400, { message: 'Invalid login credentials' });
    }
    if (req.url === '/accounts/sign-up') {
      return body.email === 'full@x.cn' ? reply(403, { message: 'Maximum number of users reached' }) : reply(200, {});
    }
    if (req.url === '/accounts/verify') {
      return body.code === '123456' ? reply(200, { session: session('u-2') }) : reply(403, { message: 'Token has expired or is invalid' });
    }
    if (req.url === '/accounts/password') return reply(200, {});
    res.writeHead(500);
    res.end('not json');
    return undefined;
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}/`,
    seen,
    close() {
      server.closeAllConnections();
      server.close();
    },
  };
}
