// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHostedAuthClient } from './authClient';
import { authErrorText } from './authRules';
import { startLoopbackAuthServer, type LoopbackAuthServer } from '../test/loopbackAuthServer.mjs';

let server: LoopbackAuthServer;
let base = '';
let seen: LoopbackAuthServer['seen'];

beforeAll(async () => {
  server = await startLoopbackAuthServer();
  base = server.base;
  seen = server.seen;
});

afterAll(() => server.close());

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
