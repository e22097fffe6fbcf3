import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { ImagePlus, Send, X } from 'lucide-react';
import type { FeedbackClient } from '../../auth/feedbackClient';
import {
  canSubmit,
  MAX_DESCRIPTION_LENGTH,
  MAX_SCREENSHOTS,
  MAX_TITLE_LENGTH,
  SCREENSHOT_TYPES,
  screenshotError,
  submitErrorText,
  submitFeedback,
  TYPE_LABELS,
  type FeedbackType,
  type Screenshot,
} from './feedbackRules';

export const UNSIGNED_TEXT = '未检测到登录用户，请重新登录后提交';
export const SUCCESS_TEXT = '反馈提交成功！感谢您的宝贵建议。';
export const PARTIAL_TEXT = '反馈信息已成功提交！但图片上传失败，请在云端控制台检查存储权限配置。';

interface Attached extends Screenshot {
  key: number;
  preview: string;
}

function attach(file: File, key: number): Attached {
  let preview = '';
  try {
    preview = URL.createObjectURL(file);
  } catch {
    preview = '';
  }
  return {
    key,
    name: file.name,
    type: file.type,
    size: file.size,
    preview,
    bytes: async () => new Uint8Array(await file.arrayBuffer()),
  };
}

function release(shot: Attached) {
  if (shot.preview) URL.revokeObjectURL?.(shot.preview);
}

export interface FeedbackFormProps {
  client: FeedbackClient;
  userId: string | null;
  appVersion: () => Promise<string>;
  onSuccess: () => void;
}

type Notice = { tone: 'error' | 'warning' | 'success'; text: string };

export function FeedbackForm({ client, userId, appVersion, onSuccess }: FeedbackFormProps) {
  const [type, setType] = useState<FeedbackType>('bug');
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [shots, setShots] = useState<Attached[]>([]);
  const [submitting, setSubmitting] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const nextKey = useRef(1);
  const shotsRef = useRef(shots);
  shotsRef.current = shots;

  useEffect(() => () => shotsRef.current.forEach(release), []);

  const onChoose = (event: ChangeEvent<HTMLInputElement>) => {
    setNotice(null);
    const files = Array.from(event.target.files ?? []);
    let next = shots;
    for (const file of files) {
      const refusal = screenshotError(file, next.length);
      if (refusal) {
        setNotice({ tone: 'error', text: refusal });
        break;
      }
      next = [...next, attach(file, nextKey.current++)];
    }
    setShots(next);
    // The same file may be chosen again after it was removed.
    event.target.value = '';
  };

  const remove = (key: number) => {
    setShots((list) => {
      const gone = list.find((s) => s.key === key);
      if (gone) release(gone);
      return list.filter((s) => s.key !== key);
    });
  };

  const submit = async () => {
    if (!canSubmit(title, description, submitting)) return;
    setNotice(null);
    if (!userId) {
      setNotice({ tone: 'error', text: UNSIGNED_TEXT });
      return;
    }
    setSubmitting(true);
    try {
      const result = await submitFeedback(client, userId, { type, title, description, screenshots: shots }, await appVersion());
      setNotice(result.imageUploadFailed ? { tone: 'warning', text: PARTIAL_TEXT } : { tone: 'success', text: SUCCESS_TEXT });
      shots.forEach(release);
      setType('bug');
      setTitle('');
      setDescription('');
      setShots([]);
      onSuccess();
    } catch (error) {
      setNotice({ tone: 'error', text: submitErrorText(error) });
    } finally {
      setSubmitting(false);
    }
  };

  const noticeClass =
    notice?.tone === 'error'
      ? 'border-red-500/40 bg-red-500/10 text-red-600 dark:text-red-400'
      : notice?.tone === 'warning'
        ? 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300'
        : 'border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300';

  return (
    <form
      className="space-y-3"
      aria-label="提交反馈"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <div className="flex flex-wrap gap-2" role="radiogroup" aria-label="反馈类型">
        {(Object.keys(TYPE_LABELS) as FeedbackType[]).map((id) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={type === id}
            onClick={() => setType(id)}
            className={`rounded-md border px-3 py-1.5 text-xs font-medium transition-colors ${
              type === id ? 'border-primary bg-primary/10 text-primary' : 'border-border text-muted-foreground hover:bg-muted'
            }`}
          >
            {TYPE_LABELS[id]}
          </button>
        ))}
      </div>
      <label className="block space-y-1">
        <span className="block text-xs font-medium text-muted-foreground">标题</span>
        <input
          value={title}
          maxLength={MAX_TITLE_LENGTH}
          onChange={(e) => setTitle(e.target.value)}
          placeholder="一句话概括您的问题或建议"
          className="w-full rounded-md border border-input bg-background px-2 py-1.5 text-sm"
        />
      </label>
      <label className="block space-y-1">
        <span className="block text-xs font-medium text-muted-foreground">详细描述</span>
        <textarea
          value={description}
          maxLength={MAX_DESCRIPTION_LENGTH}
          rows={4}
          onChange={(e) => setDescription(e.target.value)}
          placeholder="请描述出现的问题、复现步骤或期望的功能"
          className="w-full resize-y rounded-md border border-input bg-background p-2 text-sm"
        />
        <span className="block text-right text-[11px] text-muted-foreground">
          {description.length}/{MAX_DESCRIPTION_LENGTH}
        </span>
      </label>
      <div className="space-y-1">
        <span className="block text-xs font-medium text-muted-foreground">
          截图 ({shots.length}/{MAX_SCREENSHOTS})
        </span>
        <div className="flex flex-wrap gap-2">
          {shots.map((shot) => (
            <div key={shot.key} className="relative h-20 w-20 overflow-hidden rounded-md border border-border bg-muted">
              {shot.preview && <img src={shot.preview} alt={shot.name} className="h-full w-full object-cover" />}
              <button
                type="button"
                aria-label="删除图片"
                title="删除图片"
                onClick={() => remove(shot.key)}
                className="absolute right-0.5 top-0.5 inline-flex h-5 w-5 items-center justify-center rounded-full bg-black/60 text-white"
              >
                <X className="h-3 w-3" />
              </button>
            </div>
          ))}
          {shots.length < MAX_SCREENSHOTS && (
            <button
              type="button"
              onClick={() => chooser.current?.click()}
              className="flex h-20 w-20 flex-col items-center justify-center gap-1 rounded-md border border-dashed border-border text-xs text-muted-foreground hover:bg-muted"
            >
              <ImagePlus className="h-4 w-4" />
              添加图片
            </button>
          )}
        </div>
        <input
          ref={chooser}
          type="file"
          accept={SCREENSHOT_TYPES.join(',')}
          multiple
          hidden
          data-testid="feedback-image-input"
          onChange={onChoose}
        />
      </div>
      {notice && (
        <div role={notice.tone === 'error' ? 'alert' : 'status'} className={`rounded-md border px-3 py-2 text-sm ${noticeClass}`}>
          {notice.text}
        </div>
      )}
      <button
        type="submit"
        disabled={!canSubmit(title, description, submitting)}
        className="inline-flex items-center gap-1.5 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50"
      >
        <Send className="h-4 w-4" />
        {submitting ? '提交中...' : '提交反馈'}
      </button>
    </form>
  );
}
