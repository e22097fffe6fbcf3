import { useCallback, useState } from 'react';
import type { JumpPayload } from '../lib/jump';

/** The tabs another page can open on a security. */
export type JumpTab = 'transactions' | 'cleared';

export type PendingJumps = Partial<Record<JumpTab, JumpPayload>>;

/**
 * The shell's pending jumps: one per target tab, set when a page opens the tab with a
 * payload and kept until the target page reports it applied (a target page that is not
 * mounted yet reads it when it mounts). A remount of all pages drops both. The functions
 * keep their identity for the shell's lifetime, and a payload keeps its until it is consumed.
 */
export function usePendingJumps() {
  const [pending, setPending] = useState<PendingJumps>({});
  const hold = useCallback((tab: JumpTab, payload: JumpPayload) => setPending((p) => ({ ...p, [tab]: payload })), []);
  const consume = useCallback(
    (tab: JumpTab) =>
      setPending((p) => {
        if (!(tab in p)) return p;
        const rest = { ...p };
        delete rest[tab];
        return rest;
      }),
    [],
  );
  const clear = useCallback(() => setPending({}), []);
  return { pending, hold, consume, clear };
}
