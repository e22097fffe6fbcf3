// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chunkNameFor } from './chunks';

describe('chunkNameFor', () => {
  it.each([
    ['/w/node_modules/react/index.js', 'react-vendor'],
    ['/w/node_modules/react-dom/cjs/react-dom.production.js', 'react-vendor'],
    ['/w/node_modules/scheduler/index.js', 'react-vendor'],
    // Package names that merely contain "react" or "echarts" must not be
    // pulled into the framework or chart-core chunks.
    ['/w/node_modules/lucide-react/dist/esm/icons/x.js', 'vendor'],
    ['/w/node_modules/echarts-for-react/lib/index.js', 'charts-react-vendor'],
    ['/w/node_modules/echarts/lib/echarts.js', 'charts-core-vendor'],
    ['/w/node_modules/zrender/lib/zrender.js', 'charts-renderer-vendor'],
    ['/w/node_modules/@scope/pkg/index.js', 'vendor'],
    ['/w/node_modules/.pnpm/react@19/node_modules/react/index.js', 'react-vendor'],
    ['C:\\w\\node_modules\\react-dom\\index.js', 'react-vendor'],
    ['/w/frontend/src/lib/shell.ts', 'shell-bridge'],
    ['/w/frontend/src/lib/command.ts', null],
    ['/w/frontend/src/App.tsx', null],
  ])('%s -> %s', (id, chunk) => {
    expect(chunkNameFor(id)).toBe(chunk);
  });
});
