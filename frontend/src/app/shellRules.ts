/** Pure rules of the application shell: refresh time, settlement watch, alert matching. */
import { playAlertSound } from '../lib/alertSound';

// The back end writes its times at UTC+8, whatever zone this machine is in.
const BACKEND_OFFSET_MS = 8 * 60 * 60 * 1000;
const TIME_TEXT = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

/** The instant a back-end time text names, or null when it is not YYYY-MM-DD HH:MM:SS. */
export function parseBackendTime(text: string): Date | null {
  const m = TIME_TEXT.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h, mi, s] = m.map(Number) as [number, number, number, number, number, number, number];
  return new Date(Date.UTC(y, mo - 1, d, h, mi, s) - BACKEND_OFFSET_MS);
}

export function relativeRefreshText(text: string, now: Date = new Date()): string {
  const time = parseBackendTime(text);
  if (!time) return '最后刷新：时间格式无效';
  const minutes = Math.floor(Math.max(0, now.getTime() - time.getTime()) / 60000);
  if (minutes < 1) return '最后刷新：刚刚';
  if (minutes < 60) return `最后刷新：${minutes} 分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `最后刷新：${hours} 小时前`;
  return `最后刷新：${Math.floor(hours / 24)} 天前`;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** HH:MM on today's date (both read at UTC+8), else YYYY-MM-DD HH:MM; an unreadable text unchanged. */
export function absoluteRefreshText(text: string, now: Date = new Date()): string {
  const time = parseBackendTime(text);
  if (!time) return text;
  const at = new Date(time.getTime() + BACKEND_OFFSET_MS);
  const today = new Date(now.getTime() + BACKEND_OFFSET_MS);
  const hm = `${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())}`;
  const sameDay =
    at.getUTCFullYear() === today.getUTCFullYear() && at.getUTCMonth() === today.getUTCMonth() && at.getUTCDate() === today.getUTCDate();
  return sameDay ? hm : `${at.getUTCFullYear()}-${pad(at.getUTCMonth() + 1)}-${pad(at.getUTCDate())} ${hm}`;
}

export type SettlementState = 'idle' | 'running' | 'failed';

export interface SettlementSyncStatus {
  state: SettlementState | string;
  message?: string | null;
  [key: string]: unknown;
}

export interface SettlementWatch {
  last: SettlementSyncStatus;
  previous: SettlementSyncStatus | null;
  handled: boolean;
}

export const initialSettlementWatch = (): SettlementWatch => ({ last: { state: 'idle' }, previous: null, handled: false });

export interface SettlementStep {
  watch: SettlementWatch;
  poll: 'start' | 'stop';
  /** The settlement just ended: remount every page and read the latest time again. */
  finished: boolean;
}

export function applySettlementStatus(watch: SettlementWatch, status: SettlementSyncStatus): SettlementStep {
  const next: SettlementWatch = { last: status, previous: watch.last, handled: watch.handled };
  if (status.state === 'running') return { watch: { ...next, handled: false }, poll: 'start', finished: false };
  if (watch.last.state === 'running' && status.state === 'idle' && !watch.handled) {
    return { watch: { ...next, handled: true }, poll: 'stop', finished: true };
  }
  return { watch: next, poll: 'stop', finished: false };
}

export interface PriceAlert {
  id: string;
  securityId?: number | null;
  code?: string | null;
  name?: string | null;
  alertType: 'STOP_LOSS' | 'TAKE_PROFIT' | string;
  targetPrice: unknown;
  enabled: boolean;
  triggered: boolean;
  lastTriggeredAt?: string | null;
  [key: string]: unknown;
}

export interface PriceItem {
  securityId?: number | null;
  code?: string | null;
  currentPrice?: unknown;
  [key: string]: unknown;
}

export interface FiredAlert {
  id: string;
  securityName: string;
  securityCode: string;
  alertType: string;
  targetPrice: string;
  currentPrice: string;
  triggeredAt: string;
}

const normCode = (code: unknown) => (typeof code === 'string' ? code.trim().toLowerCase() : '');

function positiveNumber(value: unknown): number | null {
  const n = typeof value === 'string' ? Number.parseFloat(value) : typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
}

function matches(alert: PriceAlert, item: PriceItem): boolean {
  const a = normCode(alert.code);
  const b = normCode(item.code);
  if (a !== '' && b !== '' && a === b) return true;
  return alert.securityId != null && item.securityId != null && alert.securityId === item.securityId;
}

/** The alerts after one price update, and the firings it caused (each alert fires once until re-armed). */
/**
 * The prices kept while the window is locked: the latest of each security, so that the
 * alerts they cross are checked, and shown, once the lock is lifted.
 */
export function latestPrices(held: readonly PriceItem[], items: readonly PriceItem[]): PriceItem[] {
  const key = (item: PriceItem) => (item.securityId != null ? `id:${item.securityId}` : `code:${item.code ?? ''}`);
  const byKey = new Map(held.map((item) => [key(item), item]));
  for (const item of items) byKey.set(key(item), item);
  return [...byKey.values()];
}

export function checkPriceAlerts(
  alerts: PriceAlert[],
  items: PriceItem[],
  now: Date = new Date(),
): { alerts: PriceAlert[]; fired: FiredAlert[] } {
  const next = alerts.map((a) => ({ ...a }));
  const fired: FiredAlert[] = [];
  for (const item of items) {
    const price = positiveNumber(item.currentPrice);
    if (price === null) continue;
    for (const alert of next) {
      if (!alert.enabled || alert.triggered || !matches(alert, item)) continue;
      const target = positiveNumber(alert.targetPrice);
      if (target === null) continue;
      const hit = alert.alertType === 'STOP_LOSS' ? price <= target : alert.alertType === 'TAKE_PROFIT' ? price >= target : false;
      if (!hit) continue;
      const at = now.toISOString();
      alert.triggered = true;
      alert.lastTriggeredAt = at;
      fired.push({
        id: alert.id,
        securityName: (alert.name && alert.name.trim()) || alert.code || '',
        securityCode: alert.code ?? '',
        alertType: alert.alertType,
        targetPrice: target.toFixed(2),
        currentPrice: price.toFixed(2),
        triggeredAt: at,
      });
    }
  }
  return { alerts: next, fired };
}

export const MAX_TOASTS = 5;

export interface Toast extends FiredAlert {
  toastId: string;
}

export function newToastId(now: number = Date.now()): string {
  return `toast_${now}_${Math.random().toString(36).slice(2, 6).padEnd(4, '0')}`;
}

/** The newest toast on top; only the newest five stay. */
export function pushToast(stack: Toast[], alert: FiredAlert, toastId: string = newToastId()): Toast[] {
  return [{ ...alert, toastId }, ...stack].slice(0, MAX_TOASTS);
}

export const PRICE_ALERT_EVENT = 'price-alert-notification';

/** The desktop notification of a fired alert. */
export function alertNotificationText(alert: FiredAlert): { title: string; body: string } {
  return alert.alertType === 'STOP_LOSS'
    ? {
        title: `⚠️ 破位止损预警: ${alert.securityName}`,
        body: `当前现价 ¥${alert.currentPrice} 已跌破止损警戒线 ¥${alert.targetPrice}，请控制仓位风险！`,
      }
    : {
        title: `🎯 目标止盈达成: ${alert.securityName}`,
        body: `当前现价 ¥${alert.currentPrice} 已突破止盈目标线 ¥${alert.targetPrice}，恭喜达成收益！`,
      };
}

/** Plays the alert's sound, shows its toast in the page and, when allowed, a desktop notification. */
export function firePriceAlert(alert: FiredAlert): void {
  try {
    playAlertSound(alert.alertType);
  } catch (error) {
    console.error('播放预警提示音失败', error);
  }
  window.dispatchEvent(new CustomEvent<FiredAlert>(PRICE_ALERT_EVENT, { detail: alert }));
  try {
    if (typeof Notification !== 'undefined' && Notification.permission === 'granted') {
      const { title, body } = alertNotificationText(alert);
      new Notification(title, { body });
    }
  } catch {
    // A notification that cannot be shown leaves the toast as the only sign.
  }
}
