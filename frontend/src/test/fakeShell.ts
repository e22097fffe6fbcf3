import { vi } from 'vitest';
import type { ShellEvent, VorlaneShell } from '../lib/shell';

/** An in-memory stand-in for the object the desktop shell injects. */
export function installFakeShell(label = 'main') {
  const handlers = new Map<string, Set<(event: ShellEvent) => void>>();
  const dispatch = (event: string, payload: unknown) => {
    for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
  };
  const shell = {
    label,
    invoke: vi.fn<VorlaneShell['invoke']>(async () => null),
    listen: vi.fn((event: string, handler: (event: ShellEvent) => void) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    }),
    ready: vi.fn(),
    // Delivered to this page's own listeners, as the shell delivers it to every window.
    emit: vi.fn(async (event: string, payload: unknown) => dispatch(event, payload)),
    __dispatch: dispatch,
    window: {
      minimize: vi.fn(async () => {}),
      toggleMaximize: vi.fn(async () => {}),
      close: vi.fn(async () => {}),
      isMaximized: vi.fn(async () => false),
      startDragging: vi.fn(async () => {}),
      hideTooltip: vi.fn(async () => {}),
    },
    dialog: {
      open: vi.fn(async () => null),
      save: vi.fn(async () => null),
      message: vi.fn(async (_text: string) => {}),
      confirm: vi.fn(async (_text: string) => false),
    },
    clipboard: {
      readText: vi.fn(async () => ''),
      readImage: vi.fn<VorlaneShell['clipboard']['readImage']>(async () => null),
    },
    app: {
      getVersion: vi.fn(async () => '0.7.1'),
      dataDir: vi.fn(async () => '/home/u/.config/com.vorlane.desk'),
      storageNotice: vi.fn<VorlaneShell['app']['storageNotice']>(async () => null),
    },
    account: {
      config: vi.fn<VorlaneShell['account']['config']>(async () => ({ mode: 'local', url: null, publishableKey: null })),
      signUp: vi.fn<VorlaneShell['account']['signUp']>(async (email, _password, displayName) => ({
        id: 'u-1',
        email,
        displayName,
        createdAt: '2026-12-15T08:00:00.000Z',
      })),
      signIn: vi.fn<VorlaneShell['account']['signIn']>(async () => {
        throw 'Invalid login credentials';
      }),
      hashPassword: vi.fn(async (password: string) => `$argon2id$fake$${password.length}`),
      verifyPassword: vi.fn(async (hash: string, password: string) => hash === `$argon2id$fake$${password.length}`),
    },
    store: {
      initialize: vi.fn(async (_path: string) => 'h1'),
      loadClient: vi.fn(async () => {}),
      createClient: vi.fn(async () => {}),
      getRecord: vi.fn<VorlaneShell['store']['getRecord']>(async () => null),
      insertRecord: vi.fn<VorlaneShell['store']['insertRecord']>(async () => {}),
      save: vi.fn(async () => {}),
    },
  } satisfies VorlaneShell;
  window.__VORLANE_SHELL__ = shell;
  return shell;
}
