import { useCallback, useEffect, useState } from 'react';
import { ArrowDown, ArrowUp, ChevronDown, ChevronUp, Globe2, RefreshCw } from 'lucide-react';
import { invokeCommand, isDesktopShell } from '../lib/command';
import { joinClassNames } from '../lib/classNames';
import { toNumber } from '../lib/numbers';
import {
  changeDirection, changeText, DIRECTION_CLASS, indexHighlights, levelText, localTimeText, marketBadge, percentText,
  readTickerCollapsed, writeTickerCollapsed, type MarketIndex,
} from './marketIndexRules';

/** The strip of the main indices at the top of the holdings page: three highlights, or every index as a card. */
export function MarketIndexTicker({ className }: { className?: string }) {
  const [indices, setIndices] = useState<MarketIndex[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const [collapsed, setCollapsed] = useState(readTickerCollapsed);
  const [updatedAt, setUpdatedAt] = useState<string | null>(null);

  const fetchIndices = useCallback(async (manual: boolean) => {
    if (manual) setRefreshing(true);
    try {
      const list = await invokeCommand<MarketIndex[]>('get_market_indices');
      if (Array.isArray(list) && list.length > 0) {
        setIndices(list);
        setUpdatedAt(localTimeText(new Date()));
      }
    } catch (error) {
      console.error('获取大盘指数失败:', error);
    } finally {
      if (manual) setRefreshing(false);
    }
  }, []);

  useEffect(() => {
    if (isDesktopShell()) void fetchIndices(false);
  }, [fetchIndices]);

  if (indices.length === 0 && !refreshing) return null;

  const toggle = () => {
    setCollapsed((c) => {
      writeTickerCollapsed(!c);
      return !c;
    });
  };
  const highlights = collapsed ? indexHighlights(indices) : [];

  return (
    <div data-market-ticker={collapsed ? 'collapsed' : 'expanded'} className={joinClassNames('rounded-lg border border-border bg-card px-3 py-2', className)}>
      <div className="flex items-center gap-3">
        <button type="button" onClick={toggle} title={collapsed ? '点击展开全量大盘指数' : '点击收起'}
          className="flex shrink-0 items-center gap-1.5 text-sm font-medium hover:text-primary">
          <Globe2 className="h-4 w-4 text-primary" aria-hidden />
          全球主要指数
          {collapsed ? <ChevronDown className="h-4 w-4" aria-hidden /> : <ChevronUp className="h-4 w-4" aria-hidden />}
        </button>
        {highlights.length > 0 && (
          <div className="hidden min-w-0 flex-1 items-center gap-3 overflow-hidden whitespace-nowrap text-[13px] tabular-nums sm:flex xl:gap-5 xl:text-sm">
            {highlights.map((i) => (
              <span key={i.code} data-highlight={i.code} className="flex items-baseline gap-1.5">
                <span className="text-muted-foreground">{i.name}</span>
                <span className="font-medium">{toNumber(i.current).toFixed(2)}</span>
                <span className={DIRECTION_CLASS[changeDirection(i)]}>{percentText(i)}</span>
              </span>
            ))}
          </div>
        )}
        <div className="ml-auto flex shrink-0 items-center gap-2">
          {updatedAt && <span className="hidden text-xs text-muted-foreground md:inline">更新于 {updatedAt}</span>}
          <button type="button" title="刷新最新指数" aria-label="刷新最新指数" disabled={refreshing} onClick={() => void fetchIndices(true)}
            className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground disabled:opacity-50">
            <RefreshCw className={`h-4 w-4 ${refreshing ? 'animate-spin' : ''}`} aria-hidden />
          </button>
        </div>
      </div>
      {!collapsed && (
        <div className="mt-2 grid grid-cols-2 gap-2 sm:grid-cols-3 md:grid-cols-4 lg:grid-cols-5 xl:grid-cols-6">
          {indices.map((i) => {
            const badge = marketBadge(i.market);
            const dir = changeDirection(i);
            const color = DIRECTION_CLASS[dir];
            return (
              <div key={i.code} data-index-card={i.code} className="rounded-md border border-border bg-background px-2.5 py-2">
                <div className="flex items-center gap-1.5">
                  <span className={`shrink-0 rounded px-1 text-[10px] ${badge.className}`}>{badge.text}</span>
                  <span title={i.name} className="min-w-0 flex-1 truncate text-xs">{i.name}</span>
                  <span className={`shrink-0 font-mono text-xs ${color}`}>{percentText(i)}</span>
                </div>
                <div className="mt-1.5 flex items-baseline justify-between border-t border-border pt-1.5">
                  <span className="font-mono text-sm font-semibold">{levelText(i.current)}</span>
                  <span className={`flex items-center font-mono text-xs ${color}`}>
                    {dir === 'rise' && <ArrowUp className="h-3 w-3" aria-label="上涨" />}
                    {dir === 'fall' && <ArrowDown className="h-3 w-3" aria-label="下跌" />}
                    {changeText(i)}
                  </span>
                </div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
