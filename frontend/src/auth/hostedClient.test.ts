import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { createHostedAuthClient } from './authClient';
import { authErrorText } from './authRules';

// A loopback server speaking the hosted contract: POST /accounts/... with JSON
// bodies, errors as non-2xx with {"message"}.
let server: Server;
let base = '';
const seen: Array<{ path: string; key: string | undefined; auth: string | undefined; body: Record<string, unknown> }> = [];

const session = (id: string) => ({
  access_token: `tok-${id}`, token_type: 'bearer', expires_in: 3600, refresh_token: 'r',
  user: { id, email: 'ann@x.cn', app_metadata: {}, user_metadata: { display_name: 'Ann' }, aud: 'authenticated', created_at: 'now' },
});

async function readBody(req: IncomingMessage): Promise<Record<string, unknown>> {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? (JSON.parse(text) as Record<string, unknown>) : {};
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const body = await readBody(req);
    seen.push({ path: req.url ?? '', key: req.headers['x-publishable-key'] as string, auth: req.headers.authorization, body });
    const reply = (status: number, value: unknown) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.url === '/accounts/sign-in') {
      if (body.password === 'right-password') return reply(200, { session: session('u-1') });
      if (body.email === 'limit@x.cn') return reply(429, { message: 'Email rate limit exceeded' });
      if (body.email === 'stall@x.cn') return; // never answers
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
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
});

afterAll(() => {
  server.closeAllConnections();
  server.close();
});

describe('the hosted account client', () => {
  it('signs in, announces the session, and sends the publishable key', async () => {
    const client = createHostedAuthClient({ url: base, publishableKey: 'pk-test' });
    const events: Array<[string, string | null]> = [];
    client.onAuthStateChange((event, s) => events.push([event, s?.user.id ?? null]));
    const s = await client.signInWithPassword('ann@x.cn', 'right-password');
    expect(s.user.id).toBe('u-1');
    await Promise.resolve();
    expect(events).toEqual([['INITIAL_SESSION', null], ['SIGNED_IN', 'u-1']]);
    expect(seen.at(-1)).toMatchObject({ path: '/accounts/sign-in', key: 'pk-test' });
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['wrong password', () => createHostedAuthClient({ url: base, publishableKey: 'k' }).signInWithPassword('ann@x.cn', 'nope'), '邮箱或密码错误，或账号尚未完成验证。'],
    ['rate limit', () => createHostedAuthClient({ url: base, publishableKey: 'k' }).signInWithPassword('limit@x.cn', 'x'), '操作过于频繁，请稍后再试。'],
    ['quota', () => createHostedAuthClient({ url: base, publishableKey: 'k' }).signUp('full@x.cn', 'password-1', 'F'), '注册名额已满，当前暂不支持继续注册。'],
    ['expired code', () => createHostedAuthClient({ url: base, publishableKey: 'k' }).verifyOtp('ann@x.cn', '000000', 'email'), '验证码已失效，请重新发送。'],
    ['a stalled request times out', () => createHostedAuthClient({ url: base, publishableKey: 'k', timeoutMs: 200 }).signInWithPassword('stall@x.cn', 'x'), '无法连接认证服务，请检查网络后重试。'],
    ['a refused connection', () => createHostedAuthClient({ url: 'http://127.0.0.1:9', publishableKey: 'k' }).signInWithPassword('ann@x.cn', 'x'), '无法连接认证服务，请检查网络后重试。'],
  ])('%s', async (_what, call, text) => {
    const error = await call().then(() => null, (e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(authErrorText(error, true)).toBe(text);
  });

  it('sends no code by sign-up reply, and changes the password under the recovery session without opening the app', async () => {
    const client = createHostedAuthClient({ url: base, publishableKey: 'k' });
    const sessions: Array<string | null> = [];
    client.onAuthStateChange((_e, s) => sessions.push(s?.user.id ?? null));
    expect(await client.signUp('new@x.cn', 'password-1', 'New')).toBeNull();
    expect(seen.at(-1)!.body).toEqual({ email: 'new@x.cn', password: 'password-1', displayName: 'New' });
    await client.verifyOtp('ann@x.cn', '123456', 'recovery');
    await client.updatePassword('password-2');
    expect(seen.at(-1)).toMatchObject({ path: '/accounts/password', auth: 'Bearer tok-u-2' });
    expect(sessions).toEqual([null]); // only the initial state: no recovery session opened the app
  });
});
