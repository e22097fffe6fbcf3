import { useEffect, useRef, useState } from 'react';
import { useAuth } from '../../auth/AuthProvider';
import { resolveFeedbackClient, type FeedbackClient } from '../../auth/feedbackClient';
import { getAppVersion } from '../../lib/shell';
import { FeedbackForm } from './FeedbackForm';
import { FeedbackHistory, type FeedbackHistoryHandle } from './FeedbackHistory';
import { FALLBACK_APP_VERSION } from './feedbackRules';

/** The settings dialog's feedback tab: the form for the signed-in user and their earlier feedback. */
export function FeedbackTab() {
  const { session } = useAuth();
  const userId = session?.user.id ?? null;
  const token = session?.access_token ?? null;
  const [client, setClient] = useState<FeedbackClient | null>(null);
  const history = useRef<FeedbackHistoryHandle>(null);

  useEffect(() => {
    let live = true;
    void resolveFeedbackClient(token).then((resolved) => {
      if (live) setClient(resolved);
    });
    return () => {
      live = false;
    };
  }, [token]);

  return (
    <div className="space-y-6">
      <div className="space-y-1">
        <h3 className="text-sm font-semibold">用户反馈</h3>
        <p className="text-xs text-muted-foreground">报告错误、提出功能需求或改进建议，最多附 3 张截图。</p>
      </div>
      {client ? (
        <>
          <FeedbackForm client={client} userId={userId} appVersion={appVersion} onSuccess={() => history.current?.refresh()} />
          <FeedbackHistory ref={history} client={client} userId={userId} />
        </>
      ) : (
        <div className="text-sm text-muted-foreground">加载中...</div>
      )}
    </div>
  );
}

// Read once per page load, when a form first submits.
let appVersionRead: Promise<string> | null = null;
function appVersion(): Promise<string> {
  appVersionRead ??= getAppVersion().catch(() => FALLBACK_APP_VERSION);
  return appVersionRead;
}
