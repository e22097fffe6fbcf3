import { afterEach, describe, expect, it, vi } from 'vitest';
import { firePriceAlert, PRICE_ALERT_EVENT, type FiredAlert } from './shellRules';
import { resetAlertAudioForTests } from '../lib/alertSound';

const record = (alertType: string): FiredAlert => ({
  id: 'a', securityName: '浦发银行', securityCode: '600000', alertType, targetPrice: '9.50', currentPrice: '9.48',
  triggeredAt: '2026-12-16T01:00:00.000Z',
});

describe('firing an alert', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    resetAlertAudioForTests();
  });

  it.each([
    ['STOP_LOSS', '⚠️ 破位止损预警: 浦发银行', '当前现价 ¥9.48 已跌破止损警戒线 ¥9.50，请控制仓位风险！'],
    ['TAKE_PROFIT', '🎯 目标止盈达成: 浦发银行', '当前现价 ¥9.48 已突破止盈目标线 ¥9.50，恭喜达成收益！'],
  ])('%s: the toast event and a granted notification, even when the sound fails', (type, title, body) => {
    const shown: [string, NotificationOptions | undefined][] = [];
    vi.stubGlobal('Notification', Object.assign(function Notification(t: string, o?: NotificationOptions) { shown.push([t, o]); }, { permission: 'granted' }));
    vi.stubGlobal('AudioContext', function AudioContext() { throw new Error('no audio device'); });
    const seen: FiredAlert[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent<FiredAlert>).detail);
    window.addEventListener(PRICE_ALERT_EVENT, on);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    firePriceAlert(record(type));
    window.removeEventListener(PRICE_ALERT_EVENT, on);
    expect(logged.mock.calls[0]?.[0]).toBe('播放预警提示音失败');
    logged.mockRestore();
    expect(seen).toEqual([record(type)]);
    expect(shown).toEqual([[title, { body }]]);
  });

  it('shows no notification without permission', () => {
    const made = vi.fn();
    vi.stubGlobal('Notification', Object.assign(made, { permission: 'denied' }));
    firePriceAlert(record('STOP_LOSS'));
    expect(made).not.toHaveBeenCalled();
  });
});
