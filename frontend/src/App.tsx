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
const loadAppShell = () => import('./app/AppShell');
const AppShell = lazy(() => loadAppShell().then((m) => ({ default: m.AppShell })));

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
