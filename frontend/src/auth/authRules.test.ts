// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { authErrorText, buildOfflineSession, isNetworkError, isValidEmail, maskEmail } from './authRules';

describe('authErrorText', () => {
  // Each row must win over the rows below it, so the order is part of the rule.
  it.each<[unknown, string]>([
    ['Maximum number of users reached', '注册名额已满，当前暂不支持继续注册。'],
    ['Signup disabled', '当前已暂停注册，请联系管理员获取邀请或开放名额。'],
    [new Error('认证服务尚未配置。'), '认证服务当前不可用，请稍后再试或联系管理员。'],
    [new TypeError('Failed to fetch'), '无法连接认证服务，请检查网络后重试。'],
    ['request timeout: invalid login credentials', '无法连接认证服务，请检查网络后重试。'],
    ['Invalid login credentials', '邮箱或密码错误，或账号尚未完成验证。'],
    [{ message: 'Email not confirmed' }, '邮箱或密码错误，或账号尚未完成验证。'],
    ['Token has expired or is invalid', '验证码已失效，请重新发送。'],
    ['Invalid OTP', '验证码错误，请重新输入。'],
    ['Email rate limit exceeded', '操作过于频繁，请稍后再试。'],
    ['Password should be at least 8 characters', '密码不符合认证服务的安全要求。'],
    ['User already registered', '该邮箱已注册，请直接登录。'],
    ['something else', '认证操作未完成，请稍后重试。'],
    [null, '认证操作未完成，请稍后重试。'],
  ])('%s', (error, text) => {
    expect(authErrorText(error, true)).toBe(text);
  });

  it('treats every failure as a network one while the web view is offline', () => {
    expect(isNetworkError('Invalid login credentials', false)).toBe(true);
    expect(isNetworkError('connect ECONNREFUSED 127.0.0.1:9', true)).toBe(true);
    expect(isNetworkError('Invalid login credentials', true)).toBe(false);
  });
});

describe('the e-mail rule and its mask', () => {
  it.each<[string, boolean]>([
    ['ann@example.com', true],
    ['  ann@mail.example.co  ', true],
    ['a@b.c', true],
    ['ann@example', false],
    ['ann@.com', false],
    ['ann@mail.x.cn', true],
    ['@example.com', false],
    ['ann example@x.cn', false],
    ['ann@@x.cn', false],
    ['ann@x.', false],
  ])('%j valid: %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });

  it('masks the part before the at sign', () => {
    expect(maskEmail('annabel@example.com')).toBe('an***@example.com');
    expect(maskEmail('a@x.cn')).toBe('a***@x.cn');
    expect(maskEmail('no-at-sign')).toBe('no-at-sign');
  });

  it('builds an offline session that says so', () => {
    const s = buildOfflineSession('u-9', 'ann@example.com', null, new Date('2026-01-02T03:04:05Z'));
    expect(s.access_token).toBe('offline_token_u-9');
    expect(s.user.app_metadata).toEqual({ provider: 'email', is_offline: true });
    expect(s.user.user_metadata).toEqual({ name: 'ann' });
  });
});
