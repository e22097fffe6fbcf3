/**
 * The stored price-alert list and the rules of the alert dialog.
 *
 * The list is stored whole, and two writers share it in this page: the shell's
 * check on every price update (it marks alerts as fired) and the alert dialog.
 * Each change therefore reads the stored list afresh, applies itself by id and
 * saves the result, and the changes of this page run one after the other, so no
 * change is written over a copy that misses another one.
 */
import { invokeCommand } from '../lib/command';
import type { FiredAlert, PriceAlert } from '../app/shellRules';

let tail: Promise<unknown> = Promise.resolve();

/**
 * Reads the stored alerts, hands them to `change` and saves what it returns
 * (null: nothing to save). Resolves with the list now stored; rejects when the
 * read or the save failed. Calls run in the order made, never interleaved.
 */
export function changeStoredAlerts(change: (stored: PriceAlert[]) => PriceAlert[] | null): Promise<PriceAlert[]> {
  const run = tail.then(async () => {
    const read = await invokeCommand<PriceAlert[]>('get_price_alerts');
    const stored = Array.isArray(read) ? read : [];
    const next = change(stored);
    if (next === null) return stored;
    await invokeCommand('save_price_alerts', { alerts: next });
    return next;
  });
  tail = run.catch(() => {});
  return run;
}

export type AlertType = 'STOP_LOSS' | 'TAKE_PROFIT';

/** What the dialog can do to one alert. */
export type AlertChange =
  | { kind: 'add'; alert: PriceAlert }
  | { kind: 'delete'; id: string }
  | { kind: 'enable'; id: string; enabled: boolean }
  | { kind: 'reset'; id: string };

/** The stored list with one change applied; an id no longer stored is left alone. */
export function applyAlertChange(stored: readonly PriceAlert[], change: AlertChange): PriceAlert[] {
  switch (change.kind) {
    case 'add':
      return [change.alert, ...stored.filter((a) => a.id !== change.alert.id)];
    case 'delete':
      return stored.filter((a) => a.id !== change.id);
    case 'enable':
      return stored.map((a) => (a.id === change.id ? { ...a, enabled: change.enabled } : a));
    case 'reset':
      return stored.map((a) => (a.id === change.id ? { ...a, triggered: false, lastTriggeredAt: null } : a));
  }
}

export function newAlertId(now: number = Date.now(), random: () => number = Math.random): string {
  let tailText = '';
  while (tailText.length < 5) tailText += Math.floor(random() * 36).toString(36);
  return `alert_${now}_${tailText}`;
}

/** A security the dialog can set a level for: a holding row, or the row it was opened from. */
export interface AlertSecurity {
  securityId: number;
  code: string;
  name: string;
  currentPrice?: unknown;
}

export interface SecurityOption {
  key: string;
  value: string;
  label: string;
  security: AlertSecurity;
}

const priceText = (value: unknown) => (value === null || value === undefined ? '' : String(value));

/** One option per holding row (a security held on two accounts appears twice), then the initial security when no row has it. */
export function securityOptions(holdings: readonly AlertSecurity[], initial: AlertSecurity | null): SecurityOption[] {
  const options = holdings.map((h, i) => ({
    key: `h${i}`,
    value: String(h.securityId),
    label: `${h.name} (${h.code}) · 现价 ${priceText(h.currentPrice)}`,
    security: h,
  }));
  if (initial && !holdings.some((h) => h.securityId === initial.securityId)) {
    options.push({ key: 'initial', value: String(initial.securityId), label: `${initial.name} (${initial.code})`, security: initial });
  }
  return options;
}

/** The form at opening: the initial security with its price, else the first holding, else nothing. */
export function initialForm(holdings: readonly AlertSecurity[], initial: AlertSecurity | null): { selected: string; price: string } {
  const first = initial ?? holdings[0] ?? null;
  return first ? { selected: String(first.securityId), price: priceText(first.currentPrice) } : { selected: '', price: '' };
}

/** The level typed, when it is a number above 0. */
export function parseTargetPrice(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function findSecurity(holdings: readonly AlertSecurity[], initial: AlertSecurity | null, selected: string): AlertSecurity | null {
  return holdings.find((h) => String(h.securityId) === selected)
    ?? (initial && String(initial.securityId) === selected ? initial : null);
}

export type NewAlertResult = { alert: PriceAlert } | { error: string };

/** The alert the form describes, or the message that refuses it. */
export function buildAlert(
  security: AlertSecurity | null, alertType: AlertType, priceField: string, id: string = newAlertId(),
): NewAlertResult {
  const target = parseTargetPrice(priceField);
  if (target === null) return { error: '请输入有效的目标警戒价格' };
  if (!security) return { error: '未选定有效标的' };
  return {
    alert: {
      id, securityId: security.securityId, code: security.code, name: security.name, alertType,
      targetPrice: target.toFixed(2), enabled: true, triggered: false, lastTriggeredAt: null,
    },
  };
}

export const alertKindText = (alertType: string) => (alertType === 'STOP_LOSS' ? '止损' : '止盈');

/** The record of "测试完整提醒": the chosen security, else the first holding, else a demonstration one. */
export function testAlertRecord(
  security: AlertSecurity | null, alertType: AlertType, priceField: string, now: Date = new Date(),
): FiredAlert {
  const current = security ? priceText(security.currentPrice) : '18.88';
  return {
    id: `test_${now.getTime()}`,
    securityName: security?.name ?? '演示标的',
    securityCode: security?.code ?? '000001',
    alertType,
    targetPrice: priceField.trim() !== '' ? priceField.trim() : current,
    currentPrice: current,
    triggeredAt: now.toISOString(),
  };
}
