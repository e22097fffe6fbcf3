/**
 * The four synthesised price-alert sounds. Each sound is data: a few repetitions,
 * each a list of voices (an oscillator with a gain envelope); `playAlertSound`
 * only schedules that data on one audio context for the whole page.
 */
import { readStorage, STORAGE_KEYS, writeStorage } from './storage';

export type SoundPresetId = 'radar' | 'chime' | 'digital' | 'musicbox';

export const SOUND_PRESETS: readonly { id: SoundPresetId; label: string; description: string }[] = [
  { id: 'radar', label: '🚨 经典雷达警报', description: '交易终端风格双音频脉冲，急促醒目（持续约 3 秒）' },
  { id: 'chime', label: '🔔 清脆打铃风铃', description: '高穿透力敲钟余音回荡，清脆悠扬（持续约 3 秒）' },
  { id: 'digital', label: '⚡ 现代数码脉冲', description: '科技感电子滑音与律动脉冲，明快利落（持续约 3 秒）' },
  { id: 'musicbox', label: '🎵 柔和八音盒', description: '舒缓灵动的高音跳跃，悦耳不惊扰（持续约 3 秒）' },
];

export function isSoundPreset(value: unknown): value is SoundPresetId {
  return SOUND_PRESETS.some((p) => p.id === value);
}

/** The stored preset; a missing, unlisted or unreadable value is the radar. */
export function readSoundPreset(): SoundPresetId {
  const stored = readStorage(STORAGE_KEYS.priceAlertSoundPreset);
  return isSoundPreset(stored) ? stored : 'radar';
}

/** Stores the preset; a refused write only means the choice is not remembered. */
export function writeSoundPreset(preset: SoundPresetId): void {
  writeStorage(STORAGE_KEYS.priceAlertSoundPreset, preset);
}

/**
 * One oscillator, times in seconds from the start of its repetition: the frequency
 * starts at `from` (and glides exponentially to `to` by `glideEnd` when given), the
 * gain rises linearly from 0.0001 at `at` to `peak` at `peakAt`, falls exponentially
 * to 0.0001 at `downAt`, and the oscillator stops at `stopAt`.
 */
export interface Voice {
  wave: OscillatorType;
  at: number;
  from: number;
  to?: number;
  glideEnd?: number;
  peak: number;
  peakAt: number;
  downAt: number;
  stopAt: number;
}

export interface SoundSchedule {
  /** Start of each repetition, in seconds from now. */
  repetitions: number[];
  voices: Voice[];
}

/** A plain tone: 20 ms attack, decay to the end of its length, stop 50 ms later. */
function tone(f: number, at: number, length: number, peak = 0.2, wave: OscillatorType = 'sine'): Voice {
  return { wave, at, from: f, peak, peakAt: at + 0.02, downAt: at + length, stopAt: at + length + 0.05 };
}

function glide(wave: OscillatorType, at: number, from: number, to: number, glideEnd: number,
  peak: number, peakAt: number, downAt: number, stopAt: number): Voice {
  return { wave, at, from, to, glideEnd, peak, peakAt, downAt, stopAt };
}

const THREE = [0, 0.95, 1.9];

export const SOUND_SCHEDULES: Record<SoundPresetId, { stopLoss: SoundSchedule; other: SoundSchedule }> = {
  radar: {
    stopLoss: {
      repetitions: THREE,
      voices: [
        glide('triangle', 0, 460, 320, 0.22, 0.24, 0.02, 0.28, 0.3),
        glide('triangle', 0.32, 460, 280, 0.58, 0.24, 0.34, 0.65, 0.68),
      ],
    },
    other: { repetitions: THREE, voices: [tone(523.25, 0, 0.32), tone(659.25, 0.15, 0.32), tone(783.99, 0.3, 0.32)] },
  },
  chime: {
    stopLoss: {
      repetitions: [0, 1.45],
      voices: [tone(587.33, 0, 0.6, 0.22), tone(440, 0.25, 1.15, 0.25), tone(880, 0.25, 0.8, 0.08, 'triangle')],
    },
    other: {
      repetitions: [0, 1.45],
      voices: [tone(659.25, 0, 0.5, 0.18), tone(830.61, 0.18, 0.6, 0.2), tone(987.77, 0.36, 1.05, 0.22), tone(1975.5, 0.36, 0.7, 0.06, 'triangle')],
    },
  },
  digital: {
    stopLoss: {
      repetitions: [0, 0.92, 1.84],
      voices: [tone(780, 0, 0.18, 0.22, 'triangle'), tone(620, 0.12, 0.18, 0.22, 'triangle'), tone(480, 0.24, 0.18, 0.22, 'triangle')],
    },
    other: {
      repetitions: [0, 0.92, 1.84],
      voices: [glide('sine', 0, 450, 1100, 0.38, 0.22, 0.03, 0.55, 0.58), tone(1318.51, 0.32, 0.3, 0.16)],
    },
  },
  musicbox: {
    stopLoss: { repetitions: THREE, voices: [tone(880, 0, 0.3, 0.16), tone(739.99, 0.15, 0.35, 0.16), tone(587.33, 0.32, 0.55, 0.18)] },
    other: {
      repetitions: [0, 1.4],
      voices: [tone(523.25, 0, 0.4, 0.16), tone(783.99, 0.16, 0.4, 0.16), tone(1046.5, 0.32, 0.45, 0.18), tone(1318.51, 0.5, 0.8, 0.2)],
    },
  },
};

export function soundSchedule(alertType: string, preset: SoundPresetId): SoundSchedule {
  const set = SOUND_SCHEDULES[preset];
  return alertType === 'STOP_LOSS' ? set.stopLoss : set.other;
}

type AudioContextConstructor = new () => AudioContext;

let context: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (context) return context;
  if (typeof window === 'undefined') return null;
  const w = window as unknown as { AudioContext?: AudioContextConstructor; webkitAudioContext?: AudioContextConstructor };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  context = new Ctor();
  return context;
}

/** Test hook: the next sound makes a new context. */
export function resetAlertAudioForTests(): void {
  context = null;
}

/** Plays the sound of an alert type; without audio support, nothing. */
export function playAlertSound(alertType: string, preset: SoundPresetId = readSoundPreset()): void {
  const ctx = audioContext();
  if (!ctx) return;
  if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
  const now = ctx.currentTime;
  const { repetitions, voices } = soundSchedule(alertType, preset);
  for (const offset of repetitions) {
    for (const v of voices) {
      const start = now + offset;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = v.wave;
      osc.frequency.setValueAtTime(v.from, start + v.at);
      if (v.to !== undefined && v.glideEnd !== undefined) osc.frequency.exponentialRampToValueAtTime(v.to, start + v.glideEnd);
      gain.gain.setValueAtTime(0.0001, start + v.at);
      gain.gain.linearRampToValueAtTime(v.peak, start + v.peakAt);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + v.downAt);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start + v.at);
      osc.stop(start + v.stopAt);
    }
  }
}
