import { useEffect, useState } from 'react';
import { AppShell } from './app/AppShell';
import { AuthGate, FullWindowSpinner } from './auth/AuthGate';
import { AuthProvider } from './auth/AuthProvider';
import { resolveAuthClient, type AuthClient } from './auth/authClient';
import { MiniTicker } from './components/mini/MiniTicker';
import { PrivacyProvider } from './components/privacy';
import { currentWindowLabel } from './lib/shell';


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

  if (mini) return <MiniTicker />;
  if (!client) return <FullWindowSpinner text="正在启动..." />;
  return (
    <AuthProvider client={client}>
      <AuthGate>
        <PrivacyProvider>
          <AppShell />
        </PrivacyProvider>
      </AuthGate>
    </AuthProvider>
  );
}
