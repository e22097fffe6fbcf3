import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { chunkNameFor, CHUNKS_BY_PRIORITY } from './build/chunks.ts';

// The page holds a bridge that can run any application command, so it only
// ever runs the scripts it was shipped with. The policy goes into the built
// page only: the development server needs inline scripts for hot reload.
// Styles stay open to inline use because components set style attributes;
// connections, images and fonts may come from https hosts (the hosted
// account service and its storage); journal screenshots come from the
// shell's asset://localhost/journal_images/ address.
const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: https: asset://localhost",
  "font-src 'self' data:",
  "connect-src 'self' https: wss:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const CHARSET_META = '<meta charset="UTF-8" />';

function contentSecurityPolicy(): Plugin {
  return {
    name: 'vorlane-content-security-policy',
    apply: 'build',
    // Right after the charset, ahead of every script tag: a policy given in
    // a meta element only covers what comes after it.
    transformIndexHtml(html) {
      if (!html.includes(CHARSET_META)) throw new Error(`index.html must contain ${CHARSET_META}`);
      const meta = `<meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}" />`;
      return html.replace(CHARSET_META, `${CHARSET_META}\n    ${meta}`);
    },
  };
}

export default defineConfig({
  plugins: [react(), contentSecurityPolicy()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Icons are shipped as files under /icons, never inlined into scripts.
    assetsInlineLimit: 0,
    // The shell embeds dist/ at build time and serves each file by its path;
    // names without content hashes keep that file table the same from one
    // build to the next. Nothing caches these files across versions, since
    // they live inside the executable.
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
        codeSplitting: {
          groups: CHUNKS_BY_PRIORITY.map((chunk, i) => ({
            name: chunk,
            test: (id: string) => chunkNameFor(id) === chunk,
            priority: CHUNKS_BY_PRIORITY.length - i,
          })),
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
    restoreMocks: true,
    // Tests that mount the whole shell render every page's first rows in jsdom: a few
    // hundred milliseconds on a quiet machine, many seconds on two loaded cores. Their
    // waits end as soon as the state they wait for is there (setup.ts), so a generous
    // limit costs a passing test nothing and only bounds a hanging one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A worker a core. Vitest's own default keeps a core for its main process, which after
    // the first transforms mostly waits: on two cores that left one worker, each file's
    // jsdom set-up one after the other (18 files beside a CPU hog on two cores: 167 s with
    // one worker, 80 s with two).
    maxWorkers: '100%',
  },
});
