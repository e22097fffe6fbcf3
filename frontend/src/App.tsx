import { useEffect } from 'react';
import { isDesktopShell } from './lib/command';
import { DRAG_REGION_ATTRIBUTE, installDragRegions } from './lib/shell';
import { useDarkMode } from './lib/theme';

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' };

/** The window frame; the sign-in gate and the pages mount inside it. */
export default function App() {
  useDarkMode(null);
  const inShell = isDesktopShell();

  useEffect(() => (inShell ? installDragRegions() : undefined), [inShell]);

  return (
    <div className="flex h-full flex-col bg-background text-foreground">
      <header
        {...dragRegion}
        className="flex h-10 shrink-0 select-none items-center gap-2 border-b border-border px-3"
      >
        <img {...dragRegion} src="/icons/128x128.png" alt="" className="h-6 w-6" draggable={false} />
        <span {...dragRegion} className="text-sm font-semibold tracking-wide">
          Vorlane
        </span>
      </header>
      <main className="flex flex-1 items-center justify-center p-6">
        {inShell ? (
          <p className="text-sm text-muted-foreground">正在加载…</p>
        ) : (
          <div role="status" className="max-w-md rounded-lg border border-border bg-card px-6 py-5 text-center">
            <p className="text-sm font-medium">当前环境不是桌面客户端，桌面接口不可用。</p>
            <p className="mt-2 text-xs text-muted-foreground">请在 Vorlane 桌面客户端中打开本页面。</p>
          </div>
        )}
      </main>
    </div>
  );
}
