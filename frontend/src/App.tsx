import { lazy, Suspense, useEffect, useState } from 'react';
import { AuthGate, FullWindowSpinner } from './auth/AuthGate';
import { AuthProvider } from './auth/AuthProvider';
import { resolveAuthClient, type AuthClient } from './auth/authClient';
import { MiniTicker } from './components/mini/MiniTicker';
import { PrivacyProvider } from './components/privacy';
import { currentWindowLabel } from './lib/shell';

// The application behind the sign-in screen, with its pages and charts, is a chunk of
// its own: the sign-in screen paints without waiting for it to load and compile. It is
// fetched once the screen is up, so that signing in rarely waits for it either.
type AppShellComponent = (typeof import('./app/AppShell'))['AppShell'];
let loadedAppShell: AppShellComponent | null = null;
const loadAppShell = () =>
  import('./app/AppShell').then((m) => {
    loadedAppShell = m.AppShell;
    return m;
  });
const LazyAppShell = lazy(() => loadAppShell().then((m) => ({ default: m.AppShell })));

/**
 * The shell itself once its chunk is here, else the lazy one that waits for it. A lazy
 * component suspends on its first render even when its chunk has long arrived, and React
 * holds back what a suspense fallback gave way to by 300 ms: every sign-in waited that long
 * on a spinner. The choice is made once a mount, so the shell is never mounted twice.
 */
function AppShell() {
  const [Shell] = useState<AppShellComponent | typeof LazyAppShell>(() => loadedAppShell ?? LazyAppShell);
  return <Shell />;
}

function prefetchAfterPaint() {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(() => void loadAppShell().catch(() => {}), 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

/** The root: the mini ticker in the window "mini", the sign-in gate and the application elsewhere. */
export default function App() {
  const mini = currentWindowLabel() === 'mini';
  const [client, setClient] = useState<AuthClient | null>(null);

  useEffect(() => {
    if (mini) return;
    let alive = true;
    void resolveAuthClient().then((c) => alive && setClient(c));
    return () => {
      alive = false;
    };
  }, [mini]);

  useEffect(() => (client ? prefetchAfterPaint() : undefined), [client]);

  if (mini) return <MiniTicker />;
  if (!client) return <FullWindowSpinner text="正在启动..." />;
  return (
    <AuthProvider client={client}>
      <AuthGate>
        <PrivacyProvider>
          <Suspense fallback={<FullWindowSpinner text="正在启动..." />}>
            <AppShell />
          </Suspense>
        </PrivacyProvider>
      </AuthGate>
    </AuthProvider>
  );
}
