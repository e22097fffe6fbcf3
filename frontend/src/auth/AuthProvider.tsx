import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invokeCommand, isDesktopShell } from '../lib/command';
import { emitEvent, USER_DATABASE_SWITCHED_EVENT } from '../lib/shell';
import type { AuthClient } from './authClient';
import { isOfflineUser, type AuthSession, type AuthUser } from './authRules';

export interface AuthContextValue {
  client: AuthClient;
  session: AuthSession | null;
  user: AuthUser | null;
  isLoading: boolean;
  isSwitchingDatabase: boolean;
  isOffline: boolean;
  error: null;
  setOfflineSession: (session: AuthSession | null) => Promise<void>;
  signOut: () => Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

// "Not switched yet" differs from "switched to no user".
const NOT_SWITCHED = Symbol('not switched');

/**
 * Switches the back end to a user's databases (null: the default ones) and, once it
 * has, tells every window: the mini ticker is a page of its own that reads them too.
 */
async function switchBackendDatabase(userId: string | null): Promise<void> {
  if (!isDesktopShell()) return;
  await invokeCommand('switch_user_database', { userId });
  emitEvent(USER_DATABASE_SWITCHED_EVENT, { userId }).catch((error: unknown) => {
    console.error('通知其他窗口数据库已切换失败:', error);
  });
}

/**
 * The session of this window and the back end's databases that go with it:
 * every change of session first switches the back end to that user's
 * databases (no user: the default ones), and only then is the session adopted,
 * so no page ever runs on another user's data.
 */
export function AuthProvider({ client, children }: { client: AuthClient; children: ReactNode }) {
  const [session, setSession] = useState<AuthSession | null>(null);
  const [offline, setOffline] = useState(false);
  // Until the first change of session has been applied, the back end may still be on
  // the databases of the last run: the gate waits with the sign-in screen.
  const [switching, setSwitching] = useState(client.kind !== 'unconfigured');
  const switchedTo = useRef<string | null | typeof NOT_SWITCHED>(NOT_SWITCHED);
  // Changes are applied one after another, in the order they arrived.
  const queue = useRef<Promise<void>>(Promise.resolve());

  const switchDatabase = useCallback(async (userId: string | null) => {
    if (switchedTo.current === userId) return;
    setSwitching(true);
    try {
      await switchBackendDatabase(userId);
      switchedTo.current = userId;
    } catch (error) {
      console.error('切换用户数据库失败:', error);
      switchedTo.current = NOT_SWITCHED;
    } finally {
      setSwitching(false);
    }
  }, []);

  const enqueue = useCallback((step: () => Promise<void>) => {
    const next = queue.current.then(step, step);
    queue.current = next.catch(() => {});
    return next;
  }, []);

  useEffect(() => {
    if (client.kind === 'unconfigured') return undefined;
    return client.onAuthStateChange((_event, next) => {
      void enqueue(async () => {
        if (next) setOffline(false);
        await switchDatabase(next?.user.id ?? null);
        setSession(next);
      });
    });
  }, [client, enqueue, switchDatabase]);

  const setOfflineSession = useCallback(
    (next: AuthSession | null) =>
      enqueue(async () => {
        if (!next) {
          setOffline(false);
          setSession(null);
          await switchDatabase(null);
          return;
        }
        setOffline(true);
        await switchDatabase(next.user.id);
        setSession(next);
      }),
    [enqueue, switchDatabase],
  );

  const signOut = useCallback(
    () =>
      enqueue(async () => {
        setSwitching(true);
        // The ticker shows the account's holdings: it goes with the account.
        if (isDesktopShell()) void invokeCommand('hide_mini_window').catch(() => undefined);
        try {
          if (!offline) {
            try {
              await client.signOut();
            } catch (error) {
              console.error('退出登录失败:', error);
            }
          }
          try {
            await switchBackendDatabase(null);
            switchedTo.current = null;
          } catch (error) {
            console.error('退出切换默认数据库失败:', error);
            switchedTo.current = NOT_SWITCHED;
          }
          setOffline(false);
          setSession(null);
        } finally {
          setSwitching(false);
        }
      }),
    [client, enqueue, offline],
  );

  const value = useMemo<AuthContextValue>(
    () => ({
      client,
      session,
      user: session?.user ?? null,
      isLoading: false,
      isSwitchingDatabase: switching,
      isOffline: offline || isOfflineUser(session?.user),
      error: null,
      setOfflineSession,
      signOut,
    }),
    [client, session, switching, offline, setOfflineSession, signOut],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth 必须在 AuthProvider 内使用');
  return value;
}

export function useAuthSession(): AuthSession | null {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuthSession 必须在 AuthProvider 内使用');
  return value.session;
}
