import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, EyeOff, Eye, Monitor, Pause, Pin, Play, X } from 'lucide-react';
import { invokeCommand } from '../../lib/command';
import { formatCurrency } from '../../lib/numbers';
import { DRAG_REGION_ATTRIBUTE, USER_DATABASE_SWITCHED_EVENT, installDragRegions, listenEvent, notifyShellReady } from '../../lib/shell';
import { applyPriceUpdate, keepShown, step, tickerFigures, type PriceItem, type TickerEntry } from './tickerRules';

const ROTATE_MS = 5000;

function tone(n: number, up: string, down: string, flat: string): string {
  return n > 0 ? up : n < 0 ? down : flat;
}

export function MiniTicker() {
  const [entries, setEntries] = useState<readonly TickerEntry[]>([]);
  // Until the first reply the strip says it is loading, not that nothing is held.
  const [loaded, setLoaded] = useState(false);
  const [index, setIndex] = useState(0);
  const [rotating, setRotating] = useState(false);
  const [pinned, setPinned] = useState(true);
  const [masked, setMasked] = useState(false);
  const shownRef = useRef<TickerEntry | undefined>(undefined);
  shownRef.current = entries[index];
  const countRef = useRef(0);
  countRef.current = entries.length;

  // Read again on every show and after every account change, keeping the shown security:
  // a ticker kept on its first load would show another account's holdings after a switch.
  const load = useCallback(async () => {
    try {
      const rows = await invokeCommand<TickerEntry[]>('get_holdings');
      const next = rows ?? [];
      setEntries(next);
      setIndex(keepShown(shownRef.current, next));
    } catch {
      // The strip keeps what it has.
    } finally {
      setLoaded(true);
    }
  }, []);

  useEffect(() => {
    void load();
    const unlistenPrice = listenEvent<{ items?: PriceItem[] }>('price_update', (event) => {
      setEntries((current) => applyPriceUpdate(current, event.payload?.items ?? []));
    }).catch(() => null);
    const unlistenSwitch = listenEvent(USER_DATABASE_SWITCHED_EVENT, () => void load()).catch(() => null);
    const onVisible = () => {
      if (document.visibilityState === 'visible') void load();
    };
    document.addEventListener('visibilitychange', onVisible);
    const removeDrag = installDragRegions();
    notifyShellReady();
    return () => {
      document.removeEventListener('visibilitychange', onVisible);
      void unlistenPrice.then((f) => f?.());
      void unlistenSwitch.then((f) => f?.());
      removeDrag();
    };
  }, [load]);

  useEffect(() => {
    if (!rotating || entries.length < 2) return undefined;
    const timer = setInterval(() => setIndex((i) => step(i, entries.length, 1)), ROTATE_MS);
    return () => clearInterval(timer);
  }, [rotating, entries.length]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        void invokeCommand('hide_mini_window').catch(() => {});
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        setIndex((i) => step(i, countRef.current, e.key === 'ArrowLeft' ? -1 : 1));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const entry = entries[Math.min(index, Math.max(entries.length - 1, 0))];
  const f = entry ? tickerFigures(entry) : null;
  const btn = 'rounded p-1 text-slate-300 hover:bg-white/10';
  const drag = { [DRAG_REGION_ATTRIBUTE]: '' };

  return (
    <div {...drag} data-entries={entries.length} className="flex h-[68px] w-[380px] cursor-move items-center gap-2 rounded-xl border border-white/10 bg-slate-900/[0.92] px-2 text-white shadow-2xl">
      <div className="flex flex-col">
        <button type="button" title="上一个标的 (←)" aria-label="上一个标的 (←)" className={btn} onClick={() => setIndex((i) => step(i, entries.length, -1))}>
          <ChevronLeft className="h-3 w-3" />
        </button>
        <button type="button" title="下一个标的 (→)" aria-label="下一个标的 (→)" className={btn} onClick={() => setIndex((i) => step(i, entries.length, 1))}>
          <ChevronRight className="h-3 w-3" />
        </button>
      </div>
      {entry && f ? (
        <>
          <div className="min-w-0 flex-1">
            <div className="flex items-baseline gap-1">
              <span className="max-w-[85px] truncate font-bold">{entry.name}</span>
              <span className="font-mono text-xs text-slate-400">{entry.code}</span>
            </div>
            <div className="text-xs">
              <span>{masked ? '****' : entry.quantity}股</span>
              {' · '}
              <span className={tone(f.dailyProfit, 'text-rose-400', 'text-emerald-400', 'text-slate-400')}>
                {masked ? '****' : `${f.dailyProfit > 0 ? '+' : ''}${formatCurrency(f.dailyProfit)}`}
              </span>
            </div>
          </div>
          <div className={`text-right font-mono ${tone(f.changePct, 'text-rose-400', 'text-emerald-400', 'text-slate-300')}`}>
            <div className="flex items-center justify-end gap-0.5">
              {f.changePct > 0 && <ArrowUp className="h-3 w-3" />}
              {f.changePct < 0 && <ArrowDown className="h-3 w-3" />}
              {f.price > 0 ? f.price.toFixed(2) : '--'}
            </div>
            <div className="text-xs">
              {f.price > 0 ? `${f.changePct > 0 ? '+' : ''}${f.changePct.toFixed(2)}%` : '--'}
            </div>
          </div>
        </>
      ) : (
        <div className="flex-1 text-center text-xs text-slate-400">{loaded ? '暂无持仓标的行情' : '行情加载中...'}</div>
      )}
      <div className="flex items-center">
        <button type="button" title={rotating ? '暂停自动轮播' : '开启5秒自动轮播'} aria-label={rotating ? '暂停自动轮播' : '开启5秒自动轮播'} aria-pressed={rotating} className={`${btn} ${rotating ? 'bg-white/15' : ''}`} onClick={() => setRotating((r) => !r)}>
          {rotating ? <Pause className="h-3 w-3" /> : <Play className="h-3 w-3" />}
        </button>
        <button type="button" title={masked ? '显示持仓金额' : '金额脱敏'} aria-label={masked ? '显示持仓金额' : '金额脱敏'} className={btn} onClick={() => setMasked((m) => !m)}>
          {masked ? <Eye className="h-3 w-3" /> : <EyeOff className="h-3 w-3" />}
        </button>
        <button
          type="button"
          title={pinned ? '已置顶显示 (点击取消)' : '已取消置顶 (点击置顶)'}
          aria-label={pinned ? '已置顶显示 (点击取消)' : '已取消置顶 (点击置顶)'}
          aria-pressed={pinned}
          className={`${btn} ${pinned ? 'bg-white/15' : ''}`}
          onClick={() => {
            const next = !pinned;
            setPinned(next);
            void invokeCommand('set_mini_window_pin', { pinned: next }).catch(() => {});
          }}
        >
          <Pin className="h-3 w-3" />
        </button>
        <button type="button" title="唤起主界面" aria-label="唤起主界面" className={btn} onClick={() => void invokeCommand('show_main_window').catch(() => {})}>
          <Monitor className="h-3 w-3" />
        </button>
        <button type="button" title="隐匿浮窗 (Esc 老板键)" aria-label="隐匿浮窗 (Esc 老板键)" className={btn} onClick={() => void invokeCommand('hide_mini_window').catch(() => {})}>
          <X className="h-3 w-3" />
        </button>
      </div>
    </div>
  );
}
