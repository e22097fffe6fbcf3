/**
 * Bridge between the page and the desktop shell.
 *
 * The C++ shell injects one object, `window.__VORLANE_SHELL__`, into every
 * window it creates, as a user script that runs at document start, before any
 * page script. A normal browser has no such object; there `isDesktopShell()`
 * is false, command calls fail at once and the page shows a plain notice.
 *
 * What the shell provides (every function returns a promise unless noted; a
 * refused or failed operation rejects with the shell's error text, a plain
 * string):
 *
 *   label: string                          window label, "main" or "mini"; a plain property
 *   invoke(cmd, args) -> Promise<reply>    application command; args is an object with
 *                                          camelCase keys. Resolves with the decoded JSON
 *                                          reply (null for commands without one); rejects
 *                                          with the command's own error value, unchanged:
 *                                          a CommandError object or a plain text.
 *   listen(event, handler) -> unlisten     synchronous; registers handler, which is called
 *                                          as handler({ event, payload }) for every delivery
 *                                          of that event name. unlisten() removes exactly
 *                                          this registration and may be called twice.
 *   ready()                                no reply; see "Events" below.
 *   emit(event, payload) -> Promise<void>  broadcasts an event to every window,
 *                                          like the back end's own events.
 *   __dispatch(event, payload)             called by the shell only, never by the page.
 *
 *   window.minimize() / window.toggleMaximize() / window.close() -> Promise<void>
 *   window.isMaximized() -> Promise<boolean>
 *   window.startDragging() -> Promise<void>     move the window with the pointer button
 *                                               that is held down right now
 *   window.hideTooltip() -> Promise<void>       takes down the native tooltip drawn now
 *   dialog.open({ multiple: false, filters: [{ name, extensions }] }) -> Promise<string | null>
 *   dialog.save({ title?, defaultPath?, filters? }) -> Promise<string | null>
 *   dialog.message(text) -> Promise<void>       native message dialog; resolves when closed
 *   dialog.confirm(text) -> Promise<boolean>    native yes/no question
 *   clipboard.readText() -> Promise<string>     the desktop clipboard's text, whatever text
 *                                               form its owner offers ("" when none)
 *   app.getVersion() -> Promise<string>         e.g. "0.7.1"
 *   app.dataDir() -> Promise<string>            the application-data folder of
 *                                               com.vorlane.desk
 *   account.config() -> Promise<{ mode: "local" | "hosted" | "unconfigured",
 *                                 url: string | null, publishableKey: string | null }>
 *   account.signUp(email, password, displayName) -> Promise<LocalAccountUser>   local accounts;
 *   account.signIn(email, password) -> Promise<LocalAccountUser>               rejects with the
 *                                               service's text ("Invalid login credentials",
 *                                               "User already registered", ...)
 *   account.hashPassword(password) -> Promise<string>          an Argon2id string
 *   account.verifyPassword(hash, password) -> Promise<boolean>
 *   store.initialize(snapshotPath) -> Promise<string>     handle of that snapshot, created
 *                                                         when missing
 *   store.loadClient(handle, client) -> Promise<void>     rejects when the client is missing
 *   store.createClient(handle, client) -> Promise<void>
 *   store.getRecord(handle, client, key) -> Promise<number[] | null>   bytes 0..255
 *   store.insertRecord(handle, client, key, bytes: number[]) -> Promise<void>   in memory
 *   store.save(handle) -> Promise<void>                   writes the snapshot file
 *
 * The secret store's key belongs to the shell (a password that is a setting of
 * the build, bound to this installation by a secret kept in a private file);
 * the page never passes or sees a password for it.
 *
 * Events. The shell delivers every event by evaluating
 *   window.__VORLANE_SHELL__.__dispatch(eventName, payload)
 * in the window concerned: the broadcast events (price_update, task_progress,
 * settlement_sync_status_changed, update_download_progress) in every window,
 * and these window-local ones only in their own window:
 *   "vorlane://window-resized"  { width, height }
 *   "vorlane://window-moved"    { x, y }
 *   "vorlane://drag-drop"       { type: "enter" | "over" | "drop" | "leave",
 *                                 paths?: string[] (drop only), position?: { x, y } }
 * Until the page calls ready() the shell keeps that window's events in a queue
 * and then delivers them in order. The page calls ready() once, after its first
 * render has committed and the listeners of that render are registered. A new
 * document load in the window (a reload) starts a new queue that waits for the
 * next ready().
 */
import { noteCommandDone } from './ledgerChanges';

export const SHELL_GLOBAL_NAME = '__VORLANE_SHELL__';

/** Text of every shell call made outside the desktop client. */
export const NOT_DESKTOP_TEXT = '当前环境不是桌面客户端，桌面接口不可用';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: false;
  filters: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface AccountServiceConfig {
  mode: 'local' | 'hosted' | 'unconfigured';
  url: string | null;
  publishableKey: string | null;
}

/** An account kept on this computer, as the shell's account service answers. */
export interface LocalAccountUser {
  id: string;
  email: string;
  displayName: string;
  createdAt: string;
}

export interface VorlaneShell {
  readonly label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Unlisten;
  ready(): void;
  emit(event: string, payload: unknown): Promise<void>;
  __dispatch(event: string, payload: unknown): void;
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    close(): Promise<void>;
    isMaximized(): Promise<boolean>;
    startDragging(): Promise<void>;
    hideTooltip(): Promise<void>;
  };
  dialog: {
    open(options: OpenDialogOptions): Promise<string | null>;
    save(options: SaveDialogOptions): Promise<string | null>;
    message(text: string): Promise<void>;
    confirm(text: string): Promise<boolean>;
  };
  clipboard: {
    readText(): Promise<string>;
    /** The clipboard's image as a PNG data URL, or null when it holds none. */
    readImage(): Promise<string | null>;
  };
  app: {
    getVersion(): Promise<string>;
    dataDir(): Promise<string>;
    /** Why the ledger is open for reading only (a data disk without room), or null. */
    storageNotice(): Promise<string | null>;
  };
  account: {
    config(): Promise<AccountServiceConfig>;
    signUp(email: string, password: string, displayName: string): Promise<LocalAccountUser>;
    signIn(email: string, password: string): Promise<LocalAccountUser>;
    hashPassword(password: string): Promise<string>;
    verifyPassword(hash: string, password: string): Promise<boolean>;
  };
  store: {
    initialize(snapshotPath: string): Promise<string>;
    loadClient(handle: string, client: string): Promise<void>;
    createClient(handle: string, client: string): Promise<void>;
    getRecord(handle: string, client: string, key: string): Promise<number[] | null>;
    insertRecord(handle: string, client: string, key: string, bytes: number[]): Promise<void>;
    save(handle: string): Promise<void>;
  };
}

declare global {
  interface Window {
    __VORLANE_SHELL__?: VorlaneShell;
  }
}

export const WINDOW_RESIZED_EVENT = 'vorlane://window-resized';
export const WINDOW_MOVED_EVENT = 'vorlane://window-moved';
export const DRAG_DROP_EVENT = 'vorlane://drag-drop';

/** Attribute that marks an element as a window drag region. */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

export function getShell(): VorlaneShell | null {
  if (typeof window === 'undefined') return null;
  const shell = window.__VORLANE_SHELL__;
  return shell && typeof shell.invoke === 'function' ? shell : null;
}

function requireShell(): VorlaneShell {
  const shell = getShell();
  if (!shell) throw new Error(NOT_DESKTOP_TEXT);
  return shell;
}

/** Runs a shell operation, turning a missing bridge into a rejected promise. */
async function withShell<T>(operation: (shell: VorlaneShell) => Promise<T> | T): Promise<T> {
  return operation(requireShell());
}

/** Label of the window this page runs in, or null outside the desktop shell. */
export function currentWindowLabel(): string | null {
  return getShell()?.label ?? null;
}

/**
 * Calls an application command and passes its rejection value through
 * unchanged, for the callers that read CommandError objects themselves.
 * Everything else goes through invokeCommand.
 */
export function rawInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return withShell(async (shell) => {
    const reply = (await shell.invoke(cmd, args)) as T;
    noteCommandDone(cmd);
    return reply;
  });
}

/**
 * Subscribes to a shell event. The registration happens before this function
 * returns, so listeners added during a render are in place by the time the
 * page reports itself ready and the queued events arrive.
 */
export function listenEvent<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<Unlisten> {
  const shell = getShell();
  if (!shell) return Promise.reject(new Error(NOT_DESKTOP_TEXT));
  try {
    const unlisten = shell.listen(event, handler as (event: ShellEvent) => void);
    return Promise.resolve(unlisten);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Page event raised after every change of the back end's open user databases, so
 * that windows which read them (the mini ticker) read them again.
 */
export const USER_DATABASE_SWITCHED_EVENT = 'user_database_switched';

/** Broadcasts an event to every window of the app, this one included. */
export function emitEvent(event: string, payload: unknown = null): Promise<void> {
  return withShell((shell) => shell.emit(event, payload));
}

let readySent = false;

/** Tells the shell that this document can take its queued events. Sent once per document. */
export function notifyShellReady(): void {
  const shell = getShell();
  if (!shell || readySent) return;
  readySent = true;
  shell.ready();
}

/** Test hook: forget that ready() was sent. */
export function resetShellReadyForTests(): void {
  readySent = false;
}

export const windowControls = {
  minimize: () => withShell((shell) => shell.window.minimize()),
  toggleMaximize: () => withShell((shell) => shell.window.toggleMaximize()),
  close: () => withShell((shell) => shell.window.close()),
  isMaximized: () => withShell((shell) => shell.window.isMaximized()),
  hideTooltip: () => withShell((shell) => shell.window.hideTooltip()),
  onResized: (handler: (size: { width: number; height: number }) => void) =>
    listenEvent<{ width: number; height: number }>(WINDOW_RESIZED_EVENT, (e) => handler(e.payload)),
  onMoved: (handler: (position: { x: number; y: number }) => void) =>
    listenEvent<{ x: number; y: number }>(WINDOW_MOVED_EVENT, (e) => handler(e.payload)),
};

/**
 * Makes elements carrying DRAG_REGION_ATTRIBUTE move the window on a press of
 * the main button and toggle maximisation on a double click. Only the marked
 * element itself counts, so buttons inside a title bar keep their clicks.
 */
export function installDragRegions(root: Document = document): Unlisten {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    const shell = getShell();
    if (!shell) return;
    event.preventDefault();
    const action = event.detail === 2 ? shell.window.toggleMaximize() : shell.window.startDragging();
    action.catch((error: unknown) => console.error('窗口操作失败:', error));
  };
  root.addEventListener('mousedown', onMouseDown);
  return () => root.removeEventListener('mousedown', onMouseDown);
}

export type DragDropEvent =
  | { type: 'enter' | 'over'; position?: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position?: { x: number; y: number } }
  | { type: 'leave' };

/** Files dragged over and dropped on this window's web view. */
export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  return listenEvent<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler(e.payload));
}

export function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  return withShell(async (shell) => (await shell.dialog.open(options)) ?? null);
}

export function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  return withShell(async (shell) => (await shell.dialog.save(options)) ?? null);
}

/**
 * Reports a message to the user without waiting for it to be read. Inside the
 * shell this is a native dialog that leaves the page running; a plain browser
 * (development only) gets its own alert.
 */
export function showAlert(text: string): void {
  const shell = getShell();
  if (!shell) {
    if (typeof window !== 'undefined' && typeof window.alert === 'function') window.alert(text);
    return;
  }
  shell.dialog.message(text).catch((error: unknown) => console.error('显示提示失败:', error));
}

/** Asks a yes/no question; callers act only on true. */
export async function askConfirm(text: string): Promise<boolean> {
  const shell = getShell();
  if (!shell) return typeof window !== 'undefined' && typeof window.confirm === 'function' && window.confirm(text);
  return (await shell.dialog.confirm(text)) === true;
}

/** The desktop clipboard's text as a paste reads it; rejects outside the shell. */
export function readShellClipboardText(): Promise<string> {
  return withShell((shell) => shell.clipboard.readText());
}

/** The standing notice about the ledger's storage, or null; null outside the shell. */
export async function getStorageNotice(): Promise<string | null> {
  const shell = getShell();
  if (!shell || typeof shell.app.storageNotice !== 'function') return null;
  return shell.app.storageNotice();
}

export function getAppVersion(): Promise<string> {
  return withShell((shell) => shell.app.getVersion());
}

/** The application-data folder, always without a trailing separator. */
export function getAppDataDir(): Promise<string> {
  return withShell(async (shell) => stripTrailingSeparators(await shell.app.dataDir()));
}

function stripTrailingSeparators(path: string): string {
  const stripped = path.replace(/[\\/]+$/, '');
  return stripped === '' && path !== '' ? path.slice(0, 1) : stripped;
}

export interface SecretClient {
  get(key: string): Promise<Uint8Array | null>;
  insert(key: string, value: Uint8Array): Promise<void>;
}

export interface SecretStore {
  loadClient(name: string): Promise<SecretClient>;
  createClient(name: string): Promise<SecretClient>;
  /** Writes the snapshot to its file; inserts stay in memory until then. */
  save(): Promise<void>;
}

/** Opens (or creates) an encrypted snapshot of the shell's secret store. */
export async function openSecretStore(snapshotPath: string): Promise<SecretStore> {
  const shell = requireShell();
  const handle = await shell.store.initialize(snapshotPath);
  const client = (name: string): SecretClient => ({
    async get(key) {
      const bytes = await shell.store.getRecord(handle, name, key);
      return bytes == null ? null : Uint8Array.from(bytes);
    },
    insert: (key, value) => shell.store.insertRecord(handle, name, key, Array.from(value)),
  });
  return {
    async loadClient(name) {
      await shell.store.loadClient(handle, name);
      return client(name);
    },
    async createClient(name) {
      await shell.store.createClient(handle, name);
      return client(name);
    },
    save: () => shell.store.save(handle),
  };
}

/**
 * The image on the system clipboard as a PNG data URL, read by the shell; null when it holds
 * none. The web view's paste event carries no image the X clipboard offers.
 */
export async function readClipboardImage(): Promise<string | null> {
  return withShell((shell) => shell.clipboard.readImage());
}
