export interface LoopbackFeedbackServer {
  base: string;
  state: {
    rows: Array<Record<string, unknown>>;
    files: Map<string, { bytes: Uint8Array; type: string | undefined }>;
    seen: Array<{ method: string | undefined; path: string; type: string | undefined; ifNoneMatch: string | undefined; key: string | undefined }>;
    uploads: number;
    failUploadAt: number;
    leak: boolean;
  };
  close(): void;
}
export function startLoopbackFeedbackServer(): Promise<LoopbackFeedbackServer>;
