/**
 * One interface for the account service the sign-in screen talks to:
 *
 * - local (the default): accounts kept on this computer by the shell; sign-up
 *   signs in at once, there are no e-mail codes and no reset by code;
 * - hosted: a service at an address named by the build, over its REST
 *   contract (README, "Hosted account service"), every request with a time-out;
 * - unconfigured: the build names only one of address and key; every call
 *   fails with NOT_CONFIGURED_TEXT.
 *
 * No client keeps a session between starts or refreshes tokens: a session
 * lives in memory only.
 */
import { getShell, NOT_DESKTOP_TEXT, type AccountServiceConfig, type LocalAccountUser } from '../lib/shell';
import type { AuthSession } from './authRules';
import { asError, hostedRequester, type HostedEndpoint } from './hostedRequest';

export const NOT_CONFIGURED_TEXT = '认证服务尚未配置。';

export type AuthChangeEvent = 'INITIAL_SESSION' | 'SIGNED_IN' | 'SIGNED_OUT';
export type AuthChangeHandler = (event: AuthChangeEvent, session: AuthSession | null) => void;
export type OtpType = 'email' | 'recovery';

export interface AuthClient {
  readonly kind: 'local' | 'hosted' | 'unconfigured';
  /** Sign-up sends a six-digit code by e-mail and passwords can be reset by code. */
  readonly usesEmailCodes: boolean;
  signInWithPassword(email: string, password: string): Promise<AuthSession>;
  /** The new session when sign-up signs in at once; null when a code was sent. */
  signUp(email: string, password: string, displayName: string): Promise<AuthSession | null>;
  verifyOtp(email: string, token: string, type: OtpType): Promise<AuthSession>;
  resetPasswordForEmail(email: string): Promise<void>;
  updatePassword(password: string): Promise<void>;
  /** Ends the session on this computer only. */
  signOut(): Promise<void>;
  /** The first call comes right after subscribing, with the current session. */
  onAuthStateChange(handler: AuthChangeHandler): () => void;
}

/** The current session and its subscribers, shared by every client. */
class SessionHub {
  session: AuthSession | null = null;
  private handlers = new Set<AuthChangeHandler>();

  subscribe(handler: AuthChangeHandler): () => void {
    this.handlers.add(handler);
    const session = this.session;
    queueMicrotask(() => {
      if (this.handlers.has(handler)) handler('INITIAL_SESSION', session);
    });
    return () => {
      this.handlers.delete(handler);
    };
  }

  /** Keeps a session for the client's own calls without opening the application. */
  hold(session: AuthSession): void {
    this.session = session;
  }

  set(event: AuthChangeEvent, session: AuthSession | null): void {
    this.session = session;
    for (const handler of [...this.handlers]) handler(event, session);
  }
}

const LOCAL_SESSION_SECONDS = 31536000;

export function localSession(user: LocalAccountUser): AuthSession {
  return {
    access_token: `local_token_${user.id}`,
    token_type: 'bearer',
    expires_in: LOCAL_SESSION_SECONDS,
    refresh_token: `local_refresh_${user.id}`,
    user: {
      id: user.id,
      email: user.email,
      app_metadata: { provider: 'email', is_local: true },
      user_metadata: { display_name: user.displayName },
      aud: 'authenticated',
      created_at: user.createdAt,
    },
  };
}

const NO_CODES_TEXT = 'email codes are not used by local accounts';

export function createLocalAuthClient(): AuthClient {
  const hub = new SessionHub();
  const account = () => {
    const shell = getShell();
    if (!shell) throw new Error(NOT_DESKTOP_TEXT);
    return shell.account;
  };
  return {
    kind: 'local',
    usesEmailCodes: false,
    async signInWithPassword(email, password) {
      let user: LocalAccountUser;
      try {
        user = await account().signIn(email, password);
      } catch (reason) {
        throw asError(reason);
      }
      const session = localSession(user);
      hub.set('SIGNED_IN', session);
      return session;
    },
    async signUp(email, password, displayName) {
      let user: LocalAccountUser;
      try {
        user = await account().signUp(email, password, displayName);
      } catch (reason) {
        throw asError(reason);
      }
      const session = localSession(user);
      hub.set('SIGNED_IN', session);
      return session;
    },
    verifyOtp: () => Promise.reject(new Error(NO_CODES_TEXT)),
    resetPasswordForEmail: () => Promise.reject(new Error(NO_CODES_TEXT)),
    updatePassword: () => Promise.reject(new Error(NO_CODES_TEXT)),
    async signOut() {
      hub.set('SIGNED_OUT', null);
    },
    onAuthStateChange: (handler) => hub.subscribe(handler),
  };
}

export function createUnconfiguredAuthClient(): AuthClient {
  const hub = new SessionHub();
  const refuse = () => Promise.reject(new Error(NOT_CONFIGURED_TEXT));
  return {
    kind: 'unconfigured',
    usesEmailCodes: true,
    signInWithPassword: refuse,
    signUp: refuse,
    verifyOtp: refuse,
    resetPasswordForEmail: refuse,
    updatePassword: refuse,
    signOut: async () => {},
    onAuthStateChange: (handler) => hub.subscribe(handler),
  };
}

export type HostedClientOptions = HostedEndpoint;

function isSession(value: unknown): value is AuthSession {
  const v = value as AuthSession | null;
  return !!v && typeof v.access_token === 'string' && !!v.user && typeof v.user.id === 'string';
}

export function createHostedAuthClient(options: HostedClientOptions): AuthClient {
  const hub = new SessionHub();

  const request = hostedRequester(options);
  const post = (path: string, json: Record<string, unknown>, token?: string) =>
    request({ method: 'POST', path, json, token });

  async function sessionFrom(path: string, body: Record<string, unknown>): Promise<AuthSession> {
    const payload = (await post(path, body)) as { session?: unknown } | null;
    if (!isSession(payload?.session)) throw new Error('the account service answered without a session');
    return payload.session;
  }

  return {
    kind: 'hosted',
    usesEmailCodes: true,
    async signInWithPassword(email, password) {
      const session = await sessionFrom('/accounts/sign-in', { email, password });
      hub.set('SIGNED_IN', session);
      return session;
    },
    async signUp(email, password, displayName) {
      await post('/accounts/sign-up', { email, password, displayName });
      return null;
    },
    async verifyOtp(email, code, type) {
      const session = await sessionFrom('/accounts/verify', { email, code, type });
      // A recovery session only serves the password change that follows; the
      // screen signs out right after it, so it never opens the application.
      if (type === 'recovery') hub.hold(session);
      else hub.set('SIGNED_IN', session);
      return session;
    },
    async resetPasswordForEmail(email) {
      await post('/accounts/password-reset', { email });
    },
    async updatePassword(password) {
      const token = hub.session?.access_token;
      if (!token) throw new Error('no session to change the password of');
      await post('/accounts/password', { password }, token);
    },
    async signOut() {
      hub.set('SIGNED_OUT', null);
    },
    onAuthStateChange: (handler) => hub.subscribe(handler),
  };
}

export function authClientFor(config: AccountServiceConfig): AuthClient {
  if (config.mode === 'hosted' && config.url && config.publishableKey) {
    return createHostedAuthClient({ url: config.url, publishableKey: config.publishableKey });
  }
  if (config.mode === 'local') return createLocalAuthClient();
  return createUnconfiguredAuthClient();
}

/** The client the shell's configuration names; local outside the shell (where every call fails). */
export async function resolveAuthClient(): Promise<AuthClient> {
  const shell = getShell();
  if (!shell) return createLocalAuthClient();
  try {
    return authClientFor(await shell.account.config());
  } catch (error) {
    console.error('读取认证服务配置失败:', error);
    return createLocalAuthClient();
  }
}
