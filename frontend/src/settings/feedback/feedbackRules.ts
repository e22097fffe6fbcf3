/**
 * The feedback tab's rules: screenshot limits, upload names, the submission
 * steps and the reading of listed rows, apart from the components.
 */
import type { FeedbackClient, StoredFeedbackRow } from '../../auth/feedbackClient';

export const MAX_SCREENSHOTS = 3;
export const MAX_SCREENSHOT_BYTES = 2 * 1024 * 1024;
export const SCREENSHOT_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;
export const MAX_TITLE_LENGTH = 100;
export const MAX_DESCRIPTION_LENGTH = 2000;
export const PAGE_SIZE = 10;
export const FALLBACK_APP_VERSION = '0.7.1';

export type FeedbackType = 'bug' | 'feature' | 'suggestion';

export const TYPE_LABELS: Record<FeedbackType, string> = {
  bug: 'Bug 报告',
  feature: '功能需求',
  suggestion: '改进建议',
};

export type FeedbackStatus = 'open' | 'in_progress' | 'resolved' | 'closed';

export const STATUS_LABELS: Record<FeedbackStatus, string> = {
  open: '待处理',
  in_progress: '处理中',
  resolved: '已解决',
  closed: '已关闭',
};

function idOf<K extends string>(labels: Record<K, string>, value: string): K | null {
  for (const [id, label] of Object.entries(labels) as [K, string][]) {
    if (value === id || value === label) return id;
  }
  return null;
}

/** A stored type as shown: its label and the badge's colour family; an unlisted value unchanged, amber. */
export function typeBadge(value: string): { label: string; tone: FeedbackType } {
  const id = idOf(TYPE_LABELS, value);
  return id ? { label: TYPE_LABELS[id], tone: id } : { label: value, tone: 'suggestion' };
}

export function statusBadge(value: string): { label: string; tone: FeedbackStatus } {
  const id = idOf(STATUS_LABELS, value);
  return id ? { label: STATUS_LABELS[id], tone: id } : { label: value, tone: 'closed' };
}

/** Why a chosen file cannot be attached next to `attached` others; null when it can. */
export function screenshotError(file: { type: string; size: number }, attached: number): string | null {
  if (attached >= MAX_SCREENSHOTS) return `最多只能上传 ${MAX_SCREENSHOTS} 张截图`;
  if (!(SCREENSHOT_TYPES as readonly string[]).includes(file.type)) return '不支持的图片格式，仅支持 PNG、JPG、WebP';
  if (file.size > MAX_SCREENSHOT_BYTES) return '图片大小不能超过 2MB';
  return null;
}

/** The extension of a file name: after its last dot; the whole name without a dot; "png" after a trailing dot. */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return name;
  const ext = name.slice(dot + 1);
  return ext === '' ? 'png' : ext;
}

/** Where the n-th screenshot (from 1) of a row is stored in the bucket. */
export function uploadPath(userId: string, rowId: string, n: number, fileName: string): string {
  return `${userId}/${rowId}/${n}.${fileExtension(fileName)}`;
}

export function canSubmit(title: string, description: string, submitting: boolean): boolean {
  return !submitting && title.trim() !== '' && description.trim() !== '';
}

export interface FeedbackRow {
  id: string;
  user_id: string;
  type: string;
  title: string;
  description: string;
  app_version: string;
  image_urls: string[];
  status: string;
  admin_reply: string | null;
  created_at: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

export function readRow(stored: StoredFeedbackRow): FeedbackRow {
  const reply = stored.admin_reply;
  return {
    id: str(stored.id),
    user_id: str(stored.user_id),
    type: str(stored.type),
    title: str(stored.title),
    description: str(stored.description),
    app_version: str(stored.app_version),
    image_urls: Array.isArray(stored.image_urls) ? stored.image_urls.filter((u): u is string => typeof u === 'string') : [],
    status: str(stored.status),
    admin_reply: typeof reply === 'string' && reply.trim() !== '' ? reply : null,
    created_at: str(stored.created_at),
  };
}

/** Only http and https addresses are opened from a thumbnail. */
export function isWebUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

const two = (n: number) => String(n).padStart(2, '0');

/** The creation time in zh-CN form, "2025/03/07 09:05"; an unreadable time as stored. */
export function formatCreatedAt(value: string): string {
  const time = new Date(value);
  if (value.trim() === '' || Number.isNaN(time.getTime())) return value;
  return `${time.getFullYear()}/${two(time.getMonth() + 1)}/${two(time.getDate())} ${two(time.getHours())}:${two(time.getMinutes())}`;
}

export interface Screenshot {
  name: string;
  type: string;
  size: number;
  bytes(): Promise<Uint8Array>;
}

export interface SubmitInput {
  type: FeedbackType;
  title: string;
  description: string;
  screenshots: readonly Screenshot[];
}

export interface SubmitResult {
  row: FeedbackRow;
  imageUploadFailed: boolean;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * Stores the row, then uploads the screenshots one after another (the first
 * failure stops them) and writes the collected URLs to the row. Only a failed
 * insert rejects: once the row is stored, a failed upload is reported in the result.
 */
export async function submitFeedback(client: FeedbackClient, userId: string, input: SubmitInput, appVersion: string): Promise<SubmitResult> {
  const stored = readRow(
    await client.insert({
      user_id: userId,
      type: input.type,
      title: input.title.trim(),
      description: input.description.trim(),
      app_version: appVersion,
    }),
  );
  let imageUploadFailed = false;
  const urls: string[] = [];
  const total = input.screenshots.length;
  for (const [i, shot] of input.screenshots.entries()) {
    try {
      urls.push(await client.upload(uploadPath(userId, stored.id, i + 1, shot.name), await shot.bytes(), shot.type));
    } catch (error) {
      console.error(`图片上传失败 (${i + 1}/${total}): ${messageOf(error)}`);
      imageUploadFailed = true;
      break;
    }
  }
  if (urls.length > 0) {
    try {
      await client.setImageUrls(stored.id, urls);
      stored.image_urls = urls;
    } catch (error) {
      console.error('回写图片 URL 失败:', error);
    }
  }
  return { row: stored, imageUploadFailed };
}

export interface LoadedPage {
  rows: FeedbackRow[];
  /** Rows the service answered, the caller's or not: the next page starts after them. */
  fetched: number;
  total: number;
}

/** One page of the listing, keeping only the rows of `userId`. */
export async function loadFeedbackPage(client: FeedbackClient, userId: string, offset: number): Promise<LoadedPage> {
  const page = await client.list(PAGE_SIZE, offset);
  const rows = page.rows.map(readRow).filter((row) => row.user_id === userId);
  return { rows, fetched: page.rows.length, total: page.total };
}

export const SUBMIT_FAILED_FALLBACK = '请检查网络连接或反馈服务配置后重试';
export const LIST_FAILED_FALLBACK = '获取历史反馈失败，请检查配置或稍后再试';

export function submitErrorText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.trim() !== '' ? `提交反馈失败: ${message}` : `提交反馈失败: ${SUBMIT_FAILED_FALLBACK}`;
}

export function listErrorText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.trim() !== '' ? `获取反馈历史失败: ${message}` : LIST_FAILED_FALLBACK;
}
