// What the end-to-end tests share besides the WebDriver client: a user whose every
// folder lies in a fresh temporary folder, and the native dialogs on the X screen.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** { root, env }: HOME and the XDG folders inside `root`, and no account service named. */
export function userEnvironment(extra = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vorlane-e2e-'));
  // No shader cache: the web process wrote it after its window had closed, and the
  // removal of the temporary folder then raced it ("directory not empty").
  const env = { ...process.env, GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1', MESA_SHADER_CACHE_DISABLE: 'true', ...extra };
  delete env.VORLANE_AUTH_SERVICE_URL;
  delete env.VORLANE_AUTH_PUBLISHABLE_KEY;
  for (const [name, folder] of [
    ['HOME', 'home'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_RUNTIME_DIR', 'runtime'],
  ]) {
    const path = join(root, folder);
    mkdirSync(path, { recursive: true, mode: 0o700 });
    env[name] = path;
  }
  return { root, env };
}

/** Removes a user's temporary folder; the web process may go on writing its shader cache for a moment after the session ends. */
export async function removeUserFolder(root) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      rmSync(root, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt >= 25) throw error;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

/**
 * The X window of a native dialog: visible, titled like the app, but not one of its two
 * windows; with `pid`, only one of that process (test files may run side by side).
 */
export function findDialogWindow(pid, ownSizes = []) {
  const owner = pid === undefined ? [] : ['--all', '--pid', String(pid)];
  const search = spawnSync('xdotool', ['search', ...owner, '--onlyvisible', '--name', '^Vorlane$'], { encoding: 'utf8' });
  const own = ['1280x800', '1024x640', '800x600', '380x68', ...ownSizes];
  for (const id of search.stdout.split(/\s+/).filter(Boolean)) {
    const geometry = /Geometry: (\d+x\d+)/.exec(spawnSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).stdout)?.[1];
    if (geometry && !own.includes(geometry)) return id;
  }
  return undefined;
}

/** The process id of the application a WebDriver process has started, or undefined. */
export function applicationPid(driverProcess, binary) {
  const children = spawnSync('pgrep', ['-P', String(driverProcess.pid)], { encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean);
  return children.find((pid) => {
    const exe = spawnSync('readlink', [`/proc/${pid}/exe`], { encoding: 'utf8' }).stdout.trim();
    return exe === binary;
  });
}
