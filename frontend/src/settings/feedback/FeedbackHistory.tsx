import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import { Bug, Lightbulb, MessageSquareText, RefreshCw, Sparkles } from 'lucide-react';
import type { FeedbackClient } from '../../auth/feedbackClient';
import { invokeCommand } from '../../lib/command';
import {
  formatCreatedAt,
  isWebUrl,
  listErrorText,
  loadFeedbackPage,
  statusBadge,
  typeBadge,
  type FeedbackRow,
  type FeedbackStatus,
  type FeedbackType,
} from './feedbackRules';

export interface FeedbackHistoryHandle {
  refresh(): void;
}

export interface FeedbackHistoryProps {
  client: FeedbackClient;
  userId: string | null;
  ref?: Ref<FeedbackHistoryHandle>;
}

const TYPE_TONES: Record<FeedbackType, string> = {
  bug: 'bg-red-500/10 text-red-600 dark:text-red-400',
  feature: 'bg-purple-500/10 text-purple-600 dark:text-purple-400',
  suggestion: 'bg-amber-500/10 text-amber-700 dark:text-amber-300',
};
const TYPE_ICONS = { bug: Bug, feature: Sparkles, suggestion: Lightbulb };

const STATUS_TONES: Record<FeedbackStatus, string> = {
  open: 'bg-slate-500/10 text-slate-600 dark:text-slate-300',
  in_progress: 'bg-blue-500/10 text-blue-600 dark:text-blue-400',
  resolved: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400',
  closed: 'bg-gray-500/10 text-gray-500 dark:text-gray-400',
};

function openImage(url: string) {
  if (!isWebUrl(url)) return;
  invokeCommand('open_external_url', { url }).catch((error: unknown) => console.error('打开截图失败:', error));
}

function FeedbackCard({ row }: { row: FeedbackRow }) {
  const type = typeBadge(row.type);
  const status = statusBadge(row.status);
  const TypeIcon = TYPE_ICONS[type.tone];
  const images = row.image_urls.filter(isWebUrl);
  return (
    <li className="space-y-2 rounded-lg border border-border bg-card p-3" data-feedback-id={row.id}>
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span className={`inline-flex items-center gap-1 rounded px-1.5 py-0.5 font-medium ${TYPE_TONES[type.tone]}`}>
          <TypeIcon className="h-3 w-3" />
          {type.label}
        </span>
        <span className={`rounded px-1.5 py-0.5 font-medium ${STATUS_TONES[status.tone]}`}>{status.label}</span>
        <span className="text-muted-foreground">v{row.app_version}</span>
        <span className="ml-auto text-muted-foreground">{formatCreatedAt(row.created_at)}</span>
      </div>
      <div className="break-words text-sm font-semibold">{row.title}</div>
      <div className="whitespace-pre-wrap break-words text-sm text-muted-foreground">{row.description}</div>
      {images.length > 0 && (
        <div className="space-y-1">
          <div className="text-xs text-muted-foreground">截图附件:</div>
          <div className="flex flex-wrap gap-2">
            {images.map((url, i) => (
              <button
                key={`${i}-${url}`}
                type="button"
                title="点击查看原图"
                aria-label="点击查看原图"
                onClick={() => openImage(url)}
                className="h-14 w-14 overflow-hidden rounded border border-border bg-muted"
              >
                <img src={url} alt={`截图 ${i + 1}`} className="h-full w-full object-cover" />
              </button>
            ))}
          </div>
        </div>
      )}
      {row.admin_reply !== null && (
        <div className="rounded-md border border-primary/30 bg-primary/5 p-2 text-sm">
          <div className="text-xs font-semibold text-primary">开发者回复：</div>
          <div className="whitespace-pre-wrap break-words">{row.admin_reply}</div>
        </div>
      )}
    </li>
  );
}

export function FeedbackHistory({ client, userId, ref }: FeedbackHistoryProps) {
  const [rows, setRows] = useState<FeedbackRow[]>([]);
  const [fetched, setFetched] = useState(0);
  const [total, setTotal] = useState(0);
  const [exhausted, setExhausted] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A refresh supersedes a page still on its way.
  const generation = useRef(0);

  const load = useCallback(
    async (offset: number) => {
      const mine = ++generation.current;
      setLoading(true);
      setError(null);
      try {
        const page = await loadFeedbackPage(client, userId ?? '', offset);
        if (mine !== generation.current) return;
        setRows((old) => (offset === 0 ? page.rows : [...old, ...page.rows]));
        setFetched(offset + page.fetched);
        setTotal(page.total);
        setExhausted(page.fetched === 0);
      } catch (reason) {
        if (mine !== generation.current) return;
        setError(listErrorText(reason));
      } finally {
        if (mine === generation.current) setLoading(false);
      }
    },
    [client, userId],
  );

  const refresh = useCallback(() => void load(0), [load]);
  useImperativeHandle(ref, () => ({ refresh }), [refresh]);
  useEffect(() => {
    refresh();
  }, [refresh]);

  const hasMore = !exhausted && fetched < total;

  return (
    <section className="space-y-3" aria-label="我的反馈记录">
      <div className="flex items-center justify-between">
        <h4 className="flex items-center gap-1.5 text-sm font-semibold">
          <MessageSquareText className="h-4 w-4" />
          我的反馈记录 ({total})
        </h4>
        <button
          type="button"
          onClick={refresh}
          disabled={loading}
          aria-label="刷新列表"
          title="刷新列表"
          className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground hover:bg-muted disabled:opacity-60"
        >
          <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
        </button>
      </div>
      {error && (
        <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-600 dark:text-red-400">
          {error}
        </div>
      )}
      {loading && rows.length === 0 && <div className="text-sm text-muted-foreground">加载中...</div>}
      {!loading && !error && rows.length === 0 && <div className="text-sm text-muted-foreground">暂无任何历史反馈记录</div>}
      {rows.length > 0 && (
        <ul className="space-y-2">
          {rows.map((row) => (
            <FeedbackCard key={row.id} row={row} />
          ))}
        </ul>
      )}
      {hasMore && rows.length > 0 && (
        <button
          type="button"
          onClick={() => void load(fetched)}
          disabled={loading}
          className="w-full rounded-md border border-border py-1.5 text-sm text-muted-foreground hover:bg-muted disabled:opacity-60"
        >
          {loading ? '加载中...' : '加载更多记录'}
        </button>
      )}
    </section>
  );
}
