import { Fragment, type ReactNode } from 'react';
import { LoaderCircle } from 'lucide-react';
import { useAuth } from './AuthProvider';
import { LoginScreen } from './LoginScreen';

export const CONFIGURATION_ERROR_TEXT =
  '认证服务尚未配置。请在构建设置中同时填写认证服务地址 (VORLANE_AUTH_SERVICE_URL) 和客户端密钥 (VORLANE_AUTH_PUBLISHABLE_KEY)。';

export function FullWindowSpinner({ text }: { text: string }) {
  return (
    <div role="status" className="flex h-full items-center justify-center gap-3 bg-slate-50 text-slate-600">
      <LoaderCircle className="h-5 w-5 animate-spin" aria-hidden />
      <span className="text-sm">{text}</span>
    </div>
  );
}

/** Nothing of a user's data opens before an account is signed in. */
export function AuthGate({ children }: { children: ReactNode }) {
  const { client, session, isSwitchingDatabase } = useAuth();
  if (client.kind === 'unconfigured') return <LoginScreen configurationError={CONFIGURATION_ERROR_TEXT} />;
  if (isSwitchingDatabase) return <FullWindowSpinner text="正在载入账号数据..." />;
  // Keyed by the user: another account gets a shell with no state of the last one.
  if (session) return <Fragment key={session.user.id}>{children}</Fragment>;
  return <LoginScreen />;
}
