// Names the library chunks of the production build. The desktop shell embeds
// dist/ file by file, so every script must land in a chunk whose name is known
// in advance; nothing here may depend on the order in which modules are seen.

const PACKAGE_CHUNKS: ReadonlyArray<readonly [chunk: string, packages: readonly string[]]> = [
  ['react-vendor', ['react', 'react-dom', 'scheduler']],
  ['charts-core-vendor', ['echarts']],
  ['charts-renderer-vendor', ['zrender']],
  ['charts-react-vendor', ['echarts-for-react']],
];

// The bridge to the desktop shell is a chunk of its own, so that the shell
// side can find it next to the libraries it depends on.
const SHELL_BRIDGE_MODULE = /[\\/]src[\\/]lib[\\/]shell\.ts$/;

/** Package name of a module id inside node_modules, scoped names included. */
export function packageNameOf(id: string): string | null {
  const normalised = id.replace(/\\/g, '/');
  const marker = '/node_modules/';
  const at = normalised.lastIndexOf(marker);
  if (at < 0) return null;
  const parts = normalised.slice(at + marker.length).split('/');
  if (parts[0]?.startsWith('@')) return parts.length > 1 ? `${parts[0]}/${parts[1]}` : null;
  return parts[0] || null;
}

/** Chunk a module belongs to, or null to leave it in the application script. */
export function chunkNameFor(id: string): string | null {
  if (SHELL_BRIDGE_MODULE.test(id)) return 'shell-bridge';
  const pkg = packageNameOf(id);
  if (pkg === null) return null;
  for (const [chunk, packages] of PACKAGE_CHUNKS) {
    if (packages.includes(pkg)) return chunk;
  }
  return 'vendor';
}

/**
 * The chunks in the order they take their modules. A group also takes the
 * modules its own modules import, so the framework and the bridge must choose
 * first: left to the chart wrapper, React would land in the chart chunk and the
 * sign-in screen would load the whole chart library with it.
 */
export const CHUNKS_BY_PRIORITY = [
  'shell-bridge',
  'react-vendor',
  'vendor',
  'charts-renderer-vendor',
  'charts-core-vendor',
  'charts-react-vendor',
] as const;
