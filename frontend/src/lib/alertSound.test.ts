import { afterEach, describe, expect, it } from 'vitest';
import { playAlertSound, readSoundPreset, resetAlertAudioForTests, SOUND_PRESETS, soundSchedule, writeSoundPreset } from './alertSound';
import { STORAGE_KEYS } from './storage';

type Call = [string, ...unknown[]];

/** A stand-in audio context that records what the sound schedules on it. */
class FakeAudioContext {
  static made = 0;
  state = 'suspended';
  currentTime = 10;
  destination = {};
  calls: Call[] = [];
  resumed = 0;
  constructor() {
    FakeAudioContext.made += 1;
    last = this;
  }
  resume() {
    this.resumed += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  private param(name: string) {
    return {
      setValueAtTime: (v: number, t: number) => this.calls.push([`${name}.set`, v, t]),
      linearRampToValueAtTime: (v: number, t: number) => this.calls.push([`${name}.linear`, v, t]),
      exponentialRampToValueAtTime: (v: number, t: number) => this.calls.push([`${name}.exp`, v, t]),
    };
  }
  createOscillator() {
    const osc = {
      type: 'sine',
      frequency: this.param('freq'),
      connect: () => {},
      start: (t: number) => this.calls.push(['start', osc.type, t]),
      stop: (t: number) => this.calls.push(['stop', t]),
    };
    return osc;
  }
  createGain() {
    return { gain: this.param('gain'), connect: () => {} };
  }
}
let last: FakeAudioContext | null = null;

const round = (calls: Call[]) => calls.map((c) => c.map((x) => (typeof x === 'number' ? Math.round(x * 1e5) / 1e5 : x)));

describe('the alert sounds', () => {
  afterEach(() => {
    resetAlertAudioForTests();
    delete (window as unknown as Record<string, unknown>).AudioContext;
    delete (window as unknown as Record<string, unknown>).webkitAudioContext;
  });

  it('reads a missing, unlisted or unreadable preset as the radar and keeps a listed one', () => {
    expect(readSoundPreset()).toBe('radar');
    window.localStorage.setItem(STORAGE_KEYS.priceAlertSoundPreset, 'siren');
    expect(readSoundPreset()).toBe('radar');
    writeSoundPreset('musicbox');
    expect(readSoundPreset()).toBe('musicbox');
    expect(SOUND_PRESETS.map((p) => p.id)).toEqual(['radar', 'chime', 'digital', 'musicbox']);
  });

  it('schedules the radar stop-loss as two triangle sweeps in three repetitions on one resumed context', () => {
    (window as unknown as Record<string, unknown>).webkitAudioContext = FakeAudioContext;
    FakeAudioContext.made = 0;
    playAlertSound('STOP_LOSS', 'radar');
    const ctx = last!;
    expect(ctx.resumed).toBe(1);
    // The first sweep of the first repetition, at the context's time 10.
    expect(round(ctx.calls.slice(0, 7))).toEqual([
      ['freq.set', 460, 10], ['freq.exp', 320, 10.22],
      ['gain.set', 0.0001, 10], ['gain.linear', 0.24, 10.02], ['gain.exp', 0.0001, 10.28],
      ['start', 'triangle', 10], ['stop', 10.3],
    ]);
    const starts = ctx.calls.filter((c) => c[0] === 'start').map((c) => Math.round((c[2] as number) * 100) / 100);
    expect(starts).toEqual([10, 10.32, 10.95, 11.27, 11.9, 12.22]);
    playAlertSound('TAKE_PROFIT', 'chime');
    expect(FakeAudioContext.made).toBe(1);
  });

  it('plays a plain tone with a 20 ms attack and a stop 50 ms after its length', () => {
    (window as unknown as Record<string, unknown>).AudioContext = FakeAudioContext;
    playAlertSound('TAKE_PROFIT', 'musicbox');
    const ctx = last!;
    // 1318.51 Hz at 0.5 for 0.8 s, peak 0.2, in the second repetition at 1.4.
    const at = ctx.calls.findIndex((c) => c[0] === 'freq.set' && c[1] === 1318.51 && Math.abs((c[2] as number) - 11.9) < 1e-9);
    expect(round(ctx.calls.slice(at, at + 6))).toEqual([
      ['freq.set', 1318.51, 11.9], ['gain.set', 0.0001, 11.9], ['gain.linear', 0.2, 11.92], ['gain.exp', 0.0001, 12.7],
      ['start', 'sine', 11.9], ['stop', 12.75],
    ]);
  });

  it.each([
    ['radar', 'STOP_LOSS', 3, 2], ['radar', 'TAKE_PROFIT', 3, 3], ['chime', 'STOP_LOSS', 2, 3], ['chime', 'X', 2, 4],
    ['digital', 'STOP_LOSS', 3, 3], ['digital', 'TAKE_PROFIT', 3, 2], ['musicbox', 'STOP_LOSS', 3, 3], ['musicbox', 'TAKE_PROFIT', 2, 4],
  ] as const)('%s for %s: %i repetitions of %i voices, all within about 3 seconds', (preset, type, reps, voices) => {
    const s = soundSchedule(type, preset);
    expect([s.repetitions.length, s.voices.length]).toEqual([reps, voices]);
    const end = Math.max(...s.repetitions) + Math.max(...s.voices.map((v) => v.stopAt));
    expect(end).toBeLessThan(3.2);
  });

  it('is silent without audio support', () => {
    expect(() => playAlertSound('STOP_LOSS')).not.toThrow();
  });
});
