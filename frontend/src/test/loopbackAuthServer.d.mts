export interface LoopbackAuthServer {
  base: string;
  seen: Array<{ path: string; key: string | undefined; auth: string | undefined; body: Record<string, unknown> }>;
  close(): void;
}
export function startLoopbackAuthServer(): Promise<LoopbackAuthServer>;
