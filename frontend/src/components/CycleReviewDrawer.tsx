import { useEffect, useState } from 'react';
import { invokeCommand } from '../lib/command';
import { formatCurrency, toNumber } from '../lib/numbers';
import { usePrivacy } from './privacy';
import { KlineReviewChart } from './KlineReviewChart';
import { TagChip } from './tags/TagChip';
import type { TradeReview } from './klineChartOption';
import { Figure, RateFigure, ReviewDrawerFrame, TextFigure, tBadge, tShareNote, type CycleDetail } from './OpenPositionReviewDrawer';

export interface ClosedCycleDetail extends CycleDetail {
  code: string;
  name: string;
  closeDate: string | null;
  totalDividendAmount: string;
  dividendCount: number;
}

export interface CycleTag {
  id: number;
  name: string;
  color?: string | null;
  category?: string | null;
}

const TYPE_BADGES: Record<string, [string, string]> = {
  BUY: ['买入', 'bg-red-100 text-finance-rise'],
  SELL: ['卖出', 'bg-green-100 text-finance-fall'],
  DIVIDEND: ['现金分红', 'bg-amber-100 text-amber-700'],
  DIVIDEND_STOCK: ['送股转增', 'bg-blue-100 text-blue-700'],
};

export function CycleReviewDrawer({ cycleId, onClose }: { cycleId: number | null; onClose: () => void }) {
  const { isPrivacyMode } = usePrivacy();
  const [detail, setDetail] = useState<ClosedCycleDetail | null>(null);
  const [review, setReview] = useState<TradeReview | null>(null);
  const [tags, setTags] = useState<CycleTag[]>([]);

  useEffect(() => {
    setDetail(null);
    setReview(null);
    setTags([]);
    if (cycleId === null) return undefined;
    let current = true;
    Promise.all([
      invokeCommand<ClosedCycleDetail>('get_trade_cycle_detail', { cycleId }),
      invokeCommand<TradeReview>('get_trade_cycle_review', { cycleId }),
      invokeCommand<CycleTag[]>('get_trade_cycle_tags', { cycleId }),
    ])
      .then(([d, r, t]) => {
        if (!current) return;
        setDetail(d);
        setReview(r);
        setTags(t ?? []);
      })
      .catch((e: unknown) => console.error('加载交易周期复盘数据失败:', e));
    return () => {
      current = false;
    };
  }, [cycleId]);

  if (cycleId === null) return null;
  const dividends = toNumber(detail?.totalDividendAmount);
  return (
    <ReviewDrawerFrame title={`交易周期全景复盘${detail ? ` (${detail.code} ${detail.name})` : ''}`} onClose={onClose}>
      <p className="mb-4 text-xs text-muted-foreground">
        {detail
          ? `${detail.openDate} ${detail.closeDate ? `至 ${detail.closeDate}` : '至今'} · 持仓 ${detail.holdingDays} 天`
          : '查看从建仓到清仓全周期的操作流水与执行指标'}
      </p>
      {detail && (
        <div className="space-y-5">
          <div className="grid grid-cols-4 gap-3">
            <Figure label="净盈亏" value={detail.netProfit} />
            <RateFigure label="区间收益率" value={detail.returnRate} />
            <TextFigure label="持股天数">{detail.holdingDays} 天</TextFigure>
            <RateFigure label="年化收益率" value={detail.annualizedReturnRate} />
          </div>
          {tags.length > 0 && (
            <section>
              <div className="mb-1 text-sm font-semibold">关联策略与心理标签</div>
              <div className="flex flex-wrap gap-1">
                {tags.map((t) => (
                  <TagChip key={t.id} tag={t} size="md" />
                ))}
              </div>
            </section>
          )}
          <section>
            <div className="mb-2 flex items-center justify-between text-sm font-semibold">
              <span>⚡ 利润归因：底仓波段 vs 日内做T vs 股息分红</span>
              {tBadge(detail, '无日内做T回转交易')}
            </div>
            <div className={`grid gap-3 ${dividends > 0 ? 'grid-cols-3' : 'grid-cols-2'}`}>
              <Figure label="真实底仓波段收益" value={detail.basePositionProfit} />
              <div>
                <Figure label="日内做T累计差价" value={detail.tProfit} />
                <span className="text-xs text-muted-foreground">{tShareNote(detail)}</span>
              </div>
              {dividends > 0 && (
                <div>
                  <div className="text-xs text-muted-foreground">累计股息分红</div>
                  <div className="font-mono text-lg text-amber-600">
                    +{isPrivacyMode ? '****' : formatCurrency(dividends)}
                    {toNumber(detail.dividendCount) > 0 && <span className="text-xs">({detail.dividendCount}次)</span>}
                  </div>
                </div>
              )}
            </div>
          </section>
        </div>
      )}
      {review && (
        <section className="mt-5">
          <KlineReviewChart review={review} height={360} />
        </section>
      )}
      {detail && (
        <section className="mt-5">
          <div className="mb-2 text-sm font-semibold">全流程交易流水 ({detail.transactions.length} 笔)</div>
          <ul className="divide-y divide-border text-sm">
            {detail.transactions.map((t) => {
              const [label, cls] = TYPE_BADGES[t.txnType] ?? [t.txnType, 'bg-muted'];
              const qty =
                t.txnType === 'DIVIDEND'
                  ? `持股基数 ${t.quantity} 股`
                  : t.txnType === 'DIVIDEND_STOCK'
                    ? `+${t.quantity} 红股`
                    : `${t.quantity} 股 @ ${isPrivacyMode ? '****' : t.price}`;
              const amount = isPrivacyMode ? '****' : formatCurrency(t.amount);
              return (
                <li key={t.id} className="flex items-center gap-3 py-1.5">
                  <span className={`rounded px-1.5 text-xs ${cls}`}>{label}</span>
                  <span>{t.txnDate.split('T')[0]}</span>
                  <span>{qty}</span>
                  <span className={`ml-auto ${t.txnType === 'DIVIDEND' ? 'text-amber-600' : ''}`}>
                    {t.txnType === 'DIVIDEND_STOCK' ? '-' : t.txnType === 'DIVIDEND' ? `+${amount}` : amount}
                  </span>
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </ReviewDrawerFrame>
  );
}
