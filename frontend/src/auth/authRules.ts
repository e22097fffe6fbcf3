/**
 * The sign-in screen's pure rules: sessions, error texts, the e-mail check and
 * the masked e-mail.
 */

export interface AuthUser {
  id: string;
  email: string;
  app_metadata: Record<string, unknown>;
  user_metadata: Record<string, unknown>;
  aud: string;
  created_at: string;
}

export interface AuthSession {
  access_token: string;
  token_type: string;
  expires_in: number;
  refresh_token: string;
  user: AuthUser;
}

const ONE_YEAR_SECONDS = 31536000;

function emailLocalPart(email: string): string {
  const at = email.indexOf('@');
  return at < 0 ? email : email.slice(0, at);
}

/** A session for a remembered user while the account service cannot be reached. */
export function buildOfflineSession(
  userId: string,
  email: string,
  metadata?: Record<string, unknown> | null,
  now: Date = new Date(),
): AuthSession {
  return {
    access_token: `offline_token_${userId}`,
    token_type: 'bearer',
    expires_in: ONE_YEAR_SECONDS,
    refresh_token: `offline_refresh_${userId}`,
    user: {
      id: userId,
      email,
      app_metadata: { provider: 'email', is_offline: true },
      user_metadata: metadata ?? { name: emailLocalPart(email) },
      aud: 'authenticated',
      created_at: now.toISOString(),
    },
  };
}

export function isOfflineUser(user: AuthUser | null | undefined): boolean {
  return user?.app_metadata?.is_offline === true;
}

/** The display name a session's user carries, if any. */
export function displayNameOf(user: AuthUser | null | undefined): string | undefined {
  const name = user?.user_metadata?.display_name;
  return typeof name === 'string' ? name : undefined;
}

function messageOf(error: unknown): string {
  if (error === null || error === undefined) return '';
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(error);
}

const NETWORK_MARKERS = ['network', 'fetch', 'failed to fetch', 'load failed', 'offline', 'timeout', 'econnrefused', 'enotfound'];

export function isNetworkError(error: unknown, online: boolean = typeof navigator === 'undefined' ? true : navigator.onLine): boolean {
  if (!online) return true;
  const text = messageOf(error).toLowerCase();
  return NETWORK_MARKERS.some((marker) => text.includes(marker));
}

const hasAny = (text: string, words: string[]) => words.some((w) => text.includes(w));

/** The Chinese text shown for a failed account operation; the rows are tested in order. */
export function authErrorText(error: unknown, online?: boolean): string {
  const text = messageOf(error).toLowerCase();
  if (text.includes('maximum') && text.includes('users') && text.includes('reached')) {
    return '注册名额已满，当前暂不支持继续注册。';
  }
  if (hasAny(text, ['signup disabled', 'sign up disabled', 'registration disabled'])) {
    return '当前已暂停注册，请联系管理员获取邀请或开放名额。';
  }
  if (hasAny(text, ['auth service unavailable', '认证服务不可用', '认证服务尚未配置'])) {
    return '认证服务当前不可用，请稍后再试或联系管理员。';
  }
  if (isNetworkError(error, online)) return '无法连接认证服务，请检查网络后重试。';
  if (hasAny(text, ['invalid login credentials', 'email not confirmed'])) return '邮箱或密码错误，或账号尚未完成验证。';
  if (hasAny(text, ['token has expired', 'expired'])) return '验证码已失效，请重新发送。';
  if (hasAny(text, ['token', 'otp'])) return '验证码错误，请重新输入。';
  if (hasAny(text, ['rate limit', 'too many'])) return '操作过于频繁，请稍后再试。';
  if (text.includes('password')) return '密码不符合认证服务的安全要求。';
  if (text.includes('already registered')) return '该邮箱已注册，请直接登录。';
  return '认证操作未完成，请稍后重试。';
}

/** local@domain.last, each part without blanks or at signs (the domain may hold more dots). */
export function isValidEmail(email: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email.trim());
}

export function maskEmail(email: string): string {
  const at = email.indexOf('@');
  if (at < 0) return email;
  return `${email.slice(0, Math.min(2, at))}***@${email.slice(at + 1)}`;
}
