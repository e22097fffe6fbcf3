import { useEffect, useRef } from 'react';

/** What one page hands another when it opens it on a security: which position to show. */
export interface JumpPayload {
  securityId: number;
  platformId: number;
  /** A trade cycle to open at once (from the clearance side). */
  cycleId?: number;
  /** The page the jump came from, as its banner names it ("持仓页", "复盘分析页"). */
  from?: string;
}

/** Where a jump came from, for the target's banner. */
export function jumpOrigin(payload: JumpPayload): string {
  return payload.from ?? '持仓页';
}

/** What the shell gives a page that can be opened with a payload. */
export interface JumpTargetProps {
  isActive: boolean;
  jumpPayload: JumpPayload | null;
  onJumpConsumed: () => void;
}

/**
 * For a jump target: applies each payload once, when the page mounts with one waiting and
 * whenever the shell hands it a new one, then tells the shell it was consumed.
 */
export function useJumpPayload(payload: JumpPayload | null, onConsumed: () => void, apply: (payload: JumpPayload) => void) {
  const latest = useRef({ onConsumed, apply });
  latest.current = { onConsumed, apply };
  useEffect(() => {
    if (!payload) return;
    latest.current.apply(payload);
    latest.current.onConsumed();
  }, [payload]);
}

/** The filter values a jump sets on a list page: the account (as a one-item list) and the security, nothing else. */
export function jumpFilterValues(payload: JumpPayload): Record<string, string | string[]> {
  const values: Record<string, string | string[]> = {};
  if (payload.platformId !== undefined && payload.platformId !== null) values.platformId = [String(payload.platformId)];
  if (payload.securityId !== undefined && payload.securityId !== null) values.securityId = String(payload.securityId);
  return values;
}

/** Sent on the window whenever a trade is booked anywhere in the app. */
export const TRANSACTION_CREATED_EVENT = 'securities:transaction_created';

/**
 * The loads of a jump target other than the jump's own: the first one on mount (unless a
 * jump is waiting, which loads itself), one each time the tab is shown again (not its
 * first showing, nor one a jump reloads), and one whenever a trade is booked.
 */
export function useJumpTargetLoads(isActive: boolean, jumpPayload: JumpPayload | null, load: () => void) {
  const mountJump = useRef(jumpPayload);
  useEffect(() => {
    if (!mountJump.current) load();
  }, [load]);

  const wasActive = useRef(isActive);
  const latestJump = useRef(jumpPayload);
  latestJump.current = jumpPayload;
  useEffect(() => {
    if (isActive && !wasActive.current && !latestJump.current) load();
    wasActive.current = isActive;
  }, [isActive, load]);

  useEffect(() => {
    const onCreated = () => load();
    window.addEventListener(TRANSACTION_CREATED_EVENT, onCreated);
    return () => window.removeEventListener(TRANSACTION_CREATED_EVENT, onCreated);
  }, [load]);
}

/**
 * `drop` each time the shown tab is hidden (not on a mount while hidden). A jump target
 * reads its lists afresh on every show, so a hidden one may let them go.
 */
export function useDropWhenHidden(isActive: boolean, drop: () => void) {
  const shownBefore = useRef(isActive);
  const latestDrop = useRef(drop);
  latestDrop.current = drop;
  useEffect(() => {
    const hidden = shownBefore.current && !isActive;
    shownBefore.current = isActive;
    if (hidden) latestDrop.current();
  }, [isActive]);
}
