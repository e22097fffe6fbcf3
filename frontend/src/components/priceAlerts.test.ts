import { describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import type { PriceAlert } from '../app/shellRules';
import {
  applyAlertChange, buildAlert, changeStoredAlerts, initialForm, newAlertId, parseTargetPrice, securityOptions, testAlertRecord,
} from './priceAlerts';

const alert = (id: string, extra: Partial<PriceAlert> = {}): PriceAlert => ({
  id, securityId: 1, code: '600000', name: '浦发银行', alertType: 'STOP_LOSS', targetPrice: '9.50', enabled: true, triggered: false,
  lastTriggeredAt: null, ...extra,
});
const pf = { securityId: 1, code: '600000', name: '浦发银行', currentPrice: '10.12' };

describe('the alert rules', () => {
  it('makes ids of the time and five base-36 characters', () => {
    expect(newAlertId(1700000000000, () => 0.5)).toBe('alert_1700000000000_iiiii');
    expect(newAlertId()).toMatch(/^alert_\d+_[0-9a-z]{5}$/);
  });

  it.each([['0', null], ['', null], ['  ', null], ['-3', null], ['abc', null], ['0.005', 0.005], ['12.3', 12.3]])(
    'reads the level %j as %s', (text, n) => expect(parseTargetPrice(text)).toBe(n));

  it('refuses an invalid level before a missing security and stores the level with two decimals', () => {
    expect(buildAlert(null, 'STOP_LOSS', '0')).toEqual({ error: '请输入有效的目标警戒价格' });
    expect(buildAlert(null, 'STOP_LOSS', '10')).toEqual({ error: '未选定有效标的' });
    expect(buildAlert(pf, 'TAKE_PROFIT', '12.3', 'alert_1_abcde')).toEqual({
      alert: { id: 'alert_1_abcde', securityId: 1, code: '600000', name: '浦发银行', alertType: 'TAKE_PROFIT', targetPrice: '12.30',
        enabled: true, triggered: false, lastTriggeredAt: null },
    });
  });

  it('lists a security held twice twice, adds the initial one only when no row has it, and fills the form at opening', () => {
    const rows = [pf, { ...pf, currentPrice: '10.12' }];
    expect(securityOptions(rows, null).map((o) => o.label)).toEqual(['浦发银行 (600000) · 现价 10.12', '浦发银行 (600000) · 现价 10.12']);
    const other = { securityId: 2, code: '000001', name: '平安银行', currentPrice: '11.500' };
    expect(securityOptions(rows, other).map((o) => o.label).at(-1)).toBe('平安银行 (000001)');
    expect(securityOptions(rows, pf)).toHaveLength(2);
    expect(initialForm(rows, other)).toEqual({ selected: '2', price: '11.500' });
    expect(initialForm(rows, null)).toEqual({ selected: '1', price: '10.12' });
    expect(initialForm([], null)).toEqual({ selected: '', price: '' });
  });

  it('applies each change by id to the list as stored, leaving what others changed', () => {
    const stored = [alert('a', { triggered: true, lastTriggeredAt: '2026-12-16T01:00:00.000Z' }), alert('b')];
    expect(applyAlertChange(stored, { kind: 'add', alert: alert('c') }).map((a) => a.id)).toEqual(['c', 'a', 'b']);
    expect(applyAlertChange(stored, { kind: 'delete', id: 'b' })).toEqual([stored[0]]);
    expect(applyAlertChange(stored, { kind: 'enable', id: 'b', enabled: false })[1]!.enabled).toBe(false);
    expect(applyAlertChange(stored, { kind: 'enable', id: 'b', enabled: false })[0]).toEqual(stored[0]);
    expect(applyAlertChange(stored, { kind: 'reset', id: 'a' })[0]).toMatchObject({ triggered: false, lastTriggeredAt: null });
    expect(applyAlertChange(stored, { kind: 'reset', id: 'gone' })).toEqual(stored);
  });

  it('tests with the demonstration security when nothing is held', () => {
    const at = new Date('2026-12-16T01:00:00.000Z');
    expect(testAlertRecord(null, 'STOP_LOSS', '', at)).toEqual({
      id: `test_${at.getTime()}`, securityName: '演示标的', securityCode: '000001', alertType: 'STOP_LOSS', targetPrice: '18.88',
      currentPrice: '18.88', triggeredAt: at.toISOString(),
    });
    expect(testAlertRecord(pf, 'TAKE_PROFIT', ' 11 ', at)).toMatchObject({ securityName: '浦发银行', targetPrice: '11', currentPrice: '10.12' });
  });
});

describe('changes to the stored list', () => {
  it('run one after the other, so two changes made together both stay', async () => {
    const shell = installFakeShell();
    let stored: PriceAlert[] = [alert('a')];
    shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      await new Promise((r) => setTimeout(r, 5));
      if (cmd === 'get_price_alerts') return stored;
      if (cmd === 'save_price_alerts') stored = args.alerts as PriceAlert[];
      return null;
    });
    await Promise.all([
      changeStoredAlerts((list) => list.map((x) => ({ ...x, triggered: true }))),
      changeStoredAlerts((list) => applyAlertChange(list, { kind: 'add', alert: alert('b') })),
      changeStoredAlerts(() => null),
    ]);
    expect(stored.map((x) => [x.id, x.triggered])).toEqual([['b', false], ['a', true]]);
  });

  it('rejects a failed save and still runs the next change', async () => {
    const shell = installFakeShell();
    shell.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_price_alerts') return [];
      throw { code: 'IO', message: '写入失败', detail: null };
    });
    await expect(changeStoredAlerts(() => [alert('x')])).rejects.toThrow('写入失败');
    await expect(changeStoredAlerts(() => null)).resolves.toEqual([]);
  });
});
