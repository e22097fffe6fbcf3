// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  absoluteRefreshText, applySettlementStatus, checkPriceAlerts, initialSettlementWatch, pushToast, relativeRefreshText,
  type FiredAlert, type PriceAlert, type SettlementState,
} from './shellRules';

describe('relativeRefreshText reads the back end time at UTC+8, in any zone', () => {
  // 2026-12-15 10:00:00 at UTC+8 is 02:00 UTC. The test process may run in any
  // zone; the result must not depend on it.
  const now = new Date('2026-12-15T02:00:00Z');
  it.each<[string, string]>([
    ['2026-12-15 09:01:00', '最后刷新：59 分钟前'],
    ['2026-12-15 09:00:00', '最后刷新：1 小时前'],
    ['2026-12-14 10:00:00', '最后刷新：1 天前'],
    ['2026-12-15 09:59:30', '最后刷新：刚刚'],
    ['2026-12-15 11:00:00', '最后刷新：刚刚'], // in the future
    ['2026/12/15 09:00', '最后刷新：时间格式无效'],
  ])('%s', (text, expected) => {
    expect(relativeRefreshText(text, now)).toBe(expected);
  });

  it('shows only the time on the same day at UTC+8', () => {
    expect(absoluteRefreshText('2026-12-15 09:05:00', now)).toBe('09:05');
    expect(absoluteRefreshText('2026-12-14 23:30:00', now)).toBe('2026-12-14 23:30');
    expect(absoluteRefreshText('bad', now)).toBe('bad');
  });
});

describe('settlement watch', () => {
  const run = (states: SettlementState[]) => {
    let watch = initialSettlementWatch();
    let remounts = 0;
    let polling = false;
    for (const state of states) {
      const step = applySettlementStatus(watch, { state });
      watch = step.watch;
      polling = step.poll === 'start';
      if (step.finished) remounts += 1;
    }
    return { remounts, polling };
  };
  it.each<[SettlementState[], number, boolean]>([
    [['running', 'running', 'idle'], 1, false],
    [['running', 'idle', 'idle'], 1, false],
    [['running', 'failed'], 0, false],
    [['idle', 'idle'], 0, false],
    [['running', 'idle', 'running', 'idle'], 2, false],
    [['running'], 0, true],
  ])('%j remounts %i times', (states, remounts, polling) => {
    expect(run(states)).toEqual({ remounts, polling });
  });
});

describe('price alerts', () => {
  const alert = (over: Partial<PriceAlert>): PriceAlert => ({
    id: 'a', code: '600000', name: '浦发银行', alertType: 'STOP_LOSS', targetPrice: '10.00', enabled: true, triggered: false, ...over,
  });
  it.each<[string, PriceAlert, unknown, boolean]>([
    ['stop loss at the target', alert({}), '10.00', true],
    ['stop loss above the target', alert({}), '10.01', false],
    ['take profit at the target', alert({ alertType: 'TAKE_PROFIT' }), 10, true],
    ['take profit below', alert({ alertType: 'TAKE_PROFIT' }), '9.99', false],
    ['a price of 0', alert({}), 0, false],
    ['a price that is no number', alert({}), 'abc', false],
    ['a target of 0', alert({ targetPrice: '0' }), '5', false],
    ['already triggered', alert({ triggered: true }), '9', false],
    ['disabled', alert({ enabled: false }), '9', false],
  ])('%s', (_what, a, price, fires) => {
    const { fired, alerts } = checkPriceAlerts([a], [{ code: '600000', currentPrice: price }]);
    expect(fired.length > 0).toBe(fires);
    expect(alerts[0]!.triggered).toBe(fires || a.triggered);
  });

  it('matches by securityId whatever the code, and fires two alerts of one security at once', () => {
    const now = new Date('2026-12-15T02:00:00Z');
    const { fired, alerts } = checkPriceAlerts(
      [alert({ id: 'x', securityId: 7, code: null, name: null }), alert({ id: 'y', code: ' 600000 ' })],
      [{ securityId: 7, code: 'SH600000 ', currentPrice: '9.5' }, { code: '600000', currentPrice: '9.5' }],
      now,
    );
    expect(fired.map((f) => f.id)).toEqual(['x', 'y']);
    expect(fired[0]).toMatchObject({ securityName: '', currentPrice: '9.50', targetPrice: '10.00', triggeredAt: now.toISOString() });
    expect(alerts.every((a) => a.triggered && a.lastTriggeredAt === now.toISOString())).toBe(true);
  });

  it('six firings leave the five newest toasts', () => {
    let stack: ReturnType<typeof pushToast> = [];
    for (let i = 1; i <= 6; i += 1) stack = pushToast(stack, { id: `a${i}` } as FiredAlert, `t${i}`);
    expect(stack.map((t) => t.id)).toEqual(['a6', 'a5', 'a4', 'a3', 'a2']);
  });
});
