/**
 * One request to the hosted service (README, "Hosted account service"): the
 * publishable key on every request, an optional bearer token, a time-out, and
 * a failure as an Error carrying the service's `message` (else "HTTP <status>").
 */
export const REQUEST_TIMEOUT_MS = 15_000;

export interface HostedEndpoint {
  url: string;
  publishableKey: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

export interface HostedRequest {
  method: 'GET' | 'POST' | 'PUT' | 'PATCH';
  path: string;
  /** A JSON body, or raw bytes sent with `contentType`. */
  json?: unknown;
  bytes?: Uint8Array;
  contentType?: string;
  token?: string;
  headers?: Record<string, string>;
}

export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  const message = (reason as { message?: unknown } | null)?.message;
  return new Error(typeof message === 'string' ? message : String(reason));
}

export function hostedRequester(endpoint: HostedEndpoint): (request: HostedRequest) => Promise<unknown> {
  const base = endpoint.url.replace(/\/+$/, '');
  const doFetch = endpoint.fetch ?? ((input, init) => fetch(input, init));
  const timeoutMs = endpoint.timeoutMs ?? REQUEST_TIMEOUT_MS;

  return async (request) => {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    const headers: Record<string, string> = {
      Accept: 'application/json',
      'X-Publishable-Key': endpoint.publishableKey,
      ...request.headers,
    };
    let body: BodyInit | undefined;
    if (request.bytes) {
      headers['Content-Type'] = request.contentType ?? 'application/octet-stream';
      body = request.bytes as unknown as BodyInit;
    } else {
      headers['Content-Type'] = 'application/json';
      if (request.json !== undefined) body = JSON.stringify(request.json);
    }
    if (request.token) headers.Authorization = `Bearer ${request.token}`;
    let response: Response;
    try {
      response = await doFetch(`${base}${request.path}`, {
        method: request.method,
        headers,
        body,
        signal: controller.signal,
      });
    } catch (reason) {
      const path = request.path.split('?')[0];
      if (controller.signal.aborted) throw new Error(`request timeout after ${timeoutMs} ms: ${path}`);
      const cause = (reason as { cause?: { code?: string } } | null)?.cause?.code;
      throw new Error(`network request failed${cause ? ` (${cause})` : ''}: ${asError(reason).message}`);
    } finally {
      clearTimeout(timer);
    }
    let payload: unknown = null;
    const textBody = await response.text().catch(() => '');
    if (textBody !== '') {
      try {
        payload = JSON.parse(textBody);
      } catch {
        payload = null;
      }
    }
    if (!response.ok) {
      const message = (payload as { message?: unknown } | null)?.message;
      throw new Error(typeof message === 'string' && message !== '' ? message : `HTTP ${response.status}`);
    }
    return payload;
  };
}
