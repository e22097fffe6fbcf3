import { useEffect, useState } from 'react';
import { ReviewDrawerFrame } from '../../components/OpenPositionReviewDrawer';
import { usePrivacy } from '../../components/privacy';
import { invokeCommand } from '../../lib/command';
import { formatCurrency, signColorClass, toNumber } from '../../lib/numbers';
import { roundRateText, signedMoney, winRateText, type LifecycleDetail } from './clearanceRules';

function Money({ value }: { value: unknown }) {
  const { isPrivacyMode } = usePrivacy();
  return <span className={signColorClass(value)}>{signedMoney(value, isPrivacyMode, formatCurrency)}</span>;
}

/** Every round of one security, newest last; a closed round opens its cycle review over this drawer. */
export function LifecycleDrawer({ securityId, onClose, onOpenCycle }: { securityId: number | null; onClose: () => void; onOpenCycle: (cycleId: number) => void }) {
  const { isPrivacyMode } = usePrivacy();
  const [detail, setDetail] = useState<LifecycleDetail | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    setDetail(null);
    if (securityId === null) return undefined;
    let current = true;
    setLoading(true);
    invokeCommand<LifecycleDetail>('get_ticker_lifecycle_detail', { securityId })
      .then((d) => current && setDetail(d))
      .catch((e: unknown) => console.error('加载标的生命周期失败:', e))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [securityId]);

  if (securityId === null) return null;
  const s = detail?.summary;
  const dividend = toNumber(s?.totalDividend);
  return (
    <ReviewDrawerFrame title={`标的全生命周期战绩历程${s ? ` (${s.code} ${s.name})` : ''}`} onClose={onClose}>
      <div data-lifecycle-drawer="">
        <p className="mb-4 text-xs text-muted-foreground">纵览该标的历史所有操作轮次、胜率胜亏比与在持状态</p>
        {loading && <div className="py-10 text-center text-sm text-muted-foreground">正在加载标的历程数据...</div>}
        {detail && s && (
          <div className="space-y-5">
            <div className="grid grid-cols-4 gap-3 text-sm">
              <div>
                <div className="text-xs text-muted-foreground">历史全景总盈亏</div>
                <div className="font-mono text-lg"><Money value={s.allTimePnl} /></div>
              </div>
              <div>
                <div className="text-xs text-muted-foreground">清仓胜率</div>
                <div className="font-mono text-lg">
                  {winRateText(s.winRate)} <span className="text-xs text-muted-foreground">({s.winCycles}胜 {s.closedCycles - s.winCycles}负)</span>
                </div>
              </div>
              <div>
                <div className="text-xs text-muted-foreground">累计结清盈亏</div>
                <div className="font-mono text-lg"><Money value={s.closedPnl} /></div>
              </div>
              <div>
                <div className="text-xs text-muted-foreground">累计股息分红</div>
                <div className="font-mono text-lg text-amber-600">{dividend > 0 ? `+${isPrivacyMode ? '****' : formatCurrency(dividend)}` : '-'}</div>
              </div>
            </div>
            {s.status === 'HOLDING' && s.floatingPnl !== null && (
              <div className="flex items-center gap-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm dark:bg-amber-950/30">
                <span className="rounded bg-amber-500 px-1.5 text-xs text-white">当前在持中</span>
                <span>在持仓位正在博弈运行中</span>
                <span className="ml-auto">在持浮动盈亏: <Money value={s.floatingPnl} /></span>
              </div>
            )}
            <section>
              <div className="mb-2 flex items-baseline justify-between">
                <span className="text-sm font-semibold">生命周期轮次历程时间轴 ({detail.timeline.length} 轮)</span>
                <span className="text-xs text-muted-foreground">点击轮次卡片可查看单轮复盘回放</span>
              </div>
              <ol className="space-y-3 border-l border-border pl-4">
                {detail.timeline.map((r) => {
                  const closed = r.status === 'CLOSED';
                  const dot = !closed ? 'bg-amber-500' : toNumber(r.netProfit) >= 0 ? 'bg-finance-rise' : 'bg-finance-fall';
                  return (
                    <li
                      key={r.cycleId}
                      data-round={r.roundIndex}
                      className={`relative rounded-md border border-border p-3 text-sm ${closed ? 'cursor-pointer hover:bg-muted/40' : ''}`}
                      onClick={closed ? () => onOpenCycle(r.cycleId) : undefined}
                    >
                      <span className={`absolute -left-[1.4rem] top-4 h-2.5 w-2.5 rounded-full ${dot}`} />
                      <div className="mb-1 flex items-center gap-2">
                        <span className="font-semibold">第 {r.roundIndex} 轮</span>
                        <span className={`rounded px-1.5 text-xs ${closed ? 'bg-muted' : 'bg-amber-100 text-amber-700'}`}>{closed ? '已清仓完结' : '在持进行中'}</span>
                        <span className="text-xs text-muted-foreground">{r.platformName}</span>
                        {closed && (
                          <button type="button" className="ml-auto text-xs text-primary hover:underline" onClick={(e) => { e.stopPropagation(); onOpenCycle(r.cycleId); }}>
                            单轮复盘
                          </button>
                        )}
                      </div>
                      <div className="grid grid-cols-2 gap-x-4 gap-y-1 text-xs">
                        <span>运作区间 {r.openDate} ~ {r.closeDate ?? '至今'}</span>
                        <span>持仓时间 {r.daysHeld} 天</span>
                        <span>成交股数 {r.volume} 股</span>
                        <span>
                          本轮盈亏 (收益率) <Money value={r.netProfit} /> <span data-round-rate="">({roundRateText(r.profitRate)})</span>
                        </span>
                      </div>
                    </li>
                  );
                })}
              </ol>
            </section>
          </div>
        )}
      </div>
    </ReviewDrawerFrame>
  );
}
