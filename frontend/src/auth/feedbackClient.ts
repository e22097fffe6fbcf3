/**
 * The feedback rows and screenshots of the hosted service (README, "Hosted
 * account service", feedback requests). Only a build with a hosted account
 * service has one: with local accounts every call fails with
 * FEEDBACK_NOT_CONFIGURED_TEXT, and nothing of a feedback is kept on this computer.
 */
import { getShell, type AccountServiceConfig } from '../lib/shell';
import { hostedRequester, type HostedEndpoint } from './hostedRequest';

export const FEEDBACK_NOT_CONFIGURED_TEXT = '反馈服务尚未配置。';
export const FEEDBACK_IMAGE_BUCKET = 'feedback-images';

export interface NewFeedbackRow {
  user_id: string;
  type: string;
  title: string;
  description: string;
  app_version: string;
}

/** A row as the service stores it; fields are checked where they are shown. */
export type StoredFeedbackRow = Record<string, unknown>;

export interface FeedbackPage {
  rows: StoredFeedbackRow[];
  total: number;
}

export interface FeedbackClient {
  readonly configured: boolean;
  /** Stores the row and answers it as stored (with its id). */
  insert(row: NewFeedbackRow): Promise<StoredFeedbackRow>;
  /** Stores a file under `path` of the image bucket, never over an existing one; answers its public URL. */
  upload(path: string, bytes: Uint8Array, contentType: string): Promise<string>;
  setImageUrls(id: string, urls: string[]): Promise<void>;
  /** The caller's rows, newest first, and how many there are in all. */
  list(limit: number, offset: number): Promise<FeedbackPage>;
}

export function createUnconfiguredFeedbackClient(): FeedbackClient {
  const refuse = () => Promise.reject(new Error(FEEDBACK_NOT_CONFIGURED_TEXT));
  return { configured: false, insert: refuse, upload: refuse, setImageUrls: refuse, list: refuse };
}

const encodePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

export function createHostedFeedbackClient(endpoint: HostedEndpoint, accessToken: string): FeedbackClient {
  const request = hostedRequester(endpoint);
  const token = accessToken;
  return {
    configured: true,
    async insert(row) {
      const payload = (await request({ method: 'POST', path: '/feedback', json: row, token })) as { feedback?: unknown } | null;
      const stored = payload?.feedback;
      if (!stored || typeof stored !== 'object' || (stored as { id?: unknown }).id == null) {
        throw new Error('the feedback service answered without the stored row');
      }
      return stored as StoredFeedbackRow;
    },
    async upload(path, bytes, contentType) {
      const payload = (await request({
        method: 'PUT',
        path: `/storage/${FEEDBACK_IMAGE_BUCKET}/${encodePath(path)}`,
        bytes,
        contentType,
        token,
        headers: { 'If-None-Match': '*' },
      })) as { url?: unknown } | null;
      if (typeof payload?.url !== 'string' || payload.url === '') throw new Error('the storage answered without a public URL');
      return payload.url;
    },
    async setImageUrls(id, urls) {
      await request({ method: 'PATCH', path: `/feedback/${encodeURIComponent(id)}`, json: { image_urls: urls }, token });
    },
    async list(limit, offset) {
      const payload = (await request({ method: 'GET', path: `/feedback?limit=${limit}&offset=${offset}`, token })) as {
        rows?: unknown;
        total?: unknown;
      } | null;
      const rows = Array.isArray(payload?.rows) ? payload.rows.filter((r): r is StoredFeedbackRow => !!r && typeof r === 'object') : [];
      const total = typeof payload?.total === 'number' && Number.isFinite(payload.total) ? payload.total : rows.length;
      return { rows, total };
    },
  };
}

export function feedbackClientFor(config: AccountServiceConfig, accessToken: string | null | undefined): FeedbackClient {
  if (config.mode === 'hosted' && config.url && config.publishableKey && accessToken) {
    return createHostedFeedbackClient({ url: config.url, publishableKey: config.publishableKey }, accessToken);
  }
  return createUnconfiguredFeedbackClient();
}

/** The client the shell's account configuration names, for the signed-in session's token. */
export async function resolveFeedbackClient(accessToken: string | null | undefined): Promise<FeedbackClient> {
  const shell = getShell();
  if (!shell) return createUnconfiguredFeedbackClient();
  try {
    return feedbackClientFor(await shell.account.config(), accessToken);
  } catch (error) {
    console.error('读取反馈服务配置失败:', error);
    return createUnconfiguredFeedbackClient();
  }
}
