import { useEffect, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { invokeCommand } from '../lib/command';
import { formatCurrency, signColorClass, toNumber } from '../lib/numbers';
import { usePrivacy } from './privacy';
import { KlineReviewChart } from './KlineReviewChart';
import type { TradeReview } from './klineChartOption';
import { useEscapeLayer } from './escapeLayers';
import { announceLayerOpened } from './layerEvents';

export interface ReviewTarget {
  platformId: number;
  securityId: number;
  name: string;
  code: string;
}

export interface CycleTransaction {
  id: number;
  txnDate: string;
  txnType: string;
  price: string;
  quantity: number | string;
  amount: string;
  feeTotal?: string;
  note?: string | null;
}

export interface CycleDetail {
  openDate: string;
  holdingDays: number;
  netProfit: string;
  returnRate: string;
  annualizedReturnRate: string;
  avgBuyPrice: string;
  tProfit: string;
  tTradeCount: number;
  tWinRate: string | null;
  basePositionProfit: string;
  tContributionRate: string;
  historicalClosedProfit: string;
  historicalClosedCyclesCount: number;
  historicalTotalProfit: string;
  transactions: CycleTransaction[];
}

/** A side panel over a dimmed backdrop; closes on the backdrop, its button and Escape. */
export function ReviewDrawerFrame({ title, onClose, children }: { title: ReactNode; onClose: () => void; children: ReactNode }) {
  useEscapeLayer(true, onClose);
  useEffect(announceLayerOpened, []);
  return (
    // Below the 2.5rem title bar: its window buttons stay reachable while the drawer is open.
    <div className="fixed inset-x-0 bottom-0 top-10 z-40 flex justify-end">
      <div className="absolute inset-0 bg-black/40" data-testid="drawer-backdrop" onClick={onClose} />
      <div role="dialog" aria-modal="true" className="relative flex h-full w-full max-w-[42rem] flex-col bg-card shadow-xl">
        <div className="flex items-center justify-between border-b border-border px-5 py-3">
          <h2 className="text-base font-semibold">{title}</h2>
          <button type="button" aria-label="关闭" onClick={onClose} className="rounded-full p-1 hover:bg-muted">
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
      </div>
    </div>
  );
}

export function percentText(fraction: unknown, places = 2): string {
  const n = toNumber(fraction) * 100;
  return `${n > 0 ? '+' : ''}${n.toFixed(places)}%`;
}

export function Figure({ label, value }: { label: string; value: unknown }) {
  const { isPrivacyMode } = usePrivacy();
  const n = toNumber(value);
  return (
    <div>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className={`font-mono text-lg ${signColorClass(n)}`}>
        {n > 0 ? '+' : ''}
        {isPrivacyMode ? '****' : formatCurrency(n)}
      </div>
    </div>
  );
}

export function TextFigure({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <div>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className={className}>{children}</div>
    </div>
  );
}

export function RateFigure({ label, value }: { label: string; value: unknown }) {
  return (
    <TextFigure label={label} className={signColorClass(value)}>
      {percentText(value)}
    </TextFigure>
  );
}

export function tBadge(detail: { tTradeCount: number; tWinRate: string | null }, none: string): ReactNode {
  if (!(toNumber(detail.tTradeCount) > 0)) return <span className="text-xs text-muted-foreground">{none}</span>;
  const rate = detail.tWinRate === null || detail.tWinRate === undefined ? '--' : (toNumber(detail.tWinRate) * 100).toFixed(0);
  return (
    <span className="rounded bg-amber-100 px-2 py-0.5 text-xs text-amber-800">
      做T {detail.tTradeCount} 次 · 胜率 {rate}%
    </span>
  );
}

export function tShareNote(detail: { tProfit: string; netProfit: string; tContributionRate: string }): string {
  return toNumber(detail.tProfit) !== 0 && toNumber(detail.netProfit) !== 0
    ? `(占 ${(toNumber(detail.tContributionRate) * 100).toFixed(1)}%)`
    : '';
}

export function OpenPositionReviewDrawer({ target, onClose }: { target: ReviewTarget | null; onClose: () => void }) {
  const { isPrivacyMode } = usePrivacy();
  const [detail, setDetail] = useState<CycleDetail | null>(null);
  const [review, setReview] = useState<TradeReview | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    // Old figures go before the load, so a failure never shows another security's under the new title.
    setDetail(null);
    setReview(null);
    if (!target) return undefined;
    let current = true;
    setLoading(true);
    const args = { platformId: target.platformId, securityId: target.securityId };
    Promise.all([
      invokeCommand<CycleDetail>('get_open_position_trade_cycle_detail', args),
      invokeCommand<TradeReview>('get_open_position_trade_cycle_review', args),
    ])
      .then(([d, r]) => {
        if (!current) return;
        setDetail(d);
        setReview(r);
      })
      .catch((e: unknown) => console.error('加载持仓复盘数据失败:', e))
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [target]);

  if (!target) return null;
  const n = toNumber(detail?.historicalClosedCyclesCount);
  return (
    <ReviewDrawerFrame title={`持仓全景复盘 · 做T分析 (${target.code} ${target.name})`} onClose={onClose}>
      <p className="mb-4 text-xs text-muted-foreground">
        {detail ? `${detail.openDate} 起持仓 · 已持股 ${detail.holdingDays} 天` : '查看该标的在当前持仓周期的K线打点、做T差价与底仓拆解'}
      </p>
      {loading && <div className="py-10 text-center text-sm text-muted-foreground">正在加载复盘数据...</div>}
      {detail && (
        <div className="space-y-5">
          <section className="rounded-md border border-border p-3">
            <div className="mb-2 flex justify-between text-sm font-semibold">
              <span>单票全生命周期总战报</span>
              <span className="text-xs font-normal text-muted-foreground">{n > 0 ? `历经 ${n} 轮清仓 · 第 ${n + 1} 轮持仓中` : '首轮建仓持有中'}</span>
            </div>
            <div className="grid grid-cols-3 gap-3">
              <Figure label="全历史累计总盈亏" value={detail.historicalTotalProfit} />
              <Figure label="历史已结算落袋" value={detail.historicalClosedProfit} />
              <Figure label="本轮当前在持浮动" value={detail.netProfit} />
            </div>
          </section>
          <section>
            <div className="mb-2 text-sm font-semibold">本轮持仓指标 (当前周期)</div>
            <div className="grid grid-cols-4 gap-3 text-sm">
              <Figure label="本轮浮动收益" value={detail.netProfit} />
              <RateFigure label="本轮收益率" value={detail.returnRate} />
              <TextFigure label="持仓均价">{isPrivacyMode ? '****' : formatCurrency(detail.avgBuyPrice)}</TextFigure>
              <RateFigure label="本轮年化收益" value={detail.annualizedReturnRate} />
            </div>
          </section>
          <section>
            <div className="mb-2 flex items-center justify-between text-sm font-semibold">
              <span>⚡ 利润归因：底仓波段 vs 日内做T</span>
              {tBadge(detail, '当前持仓暂无日内回转做T')}
            </div>
            <div className="grid grid-cols-2 gap-3">
              <Figure label="真实底仓波段收益" value={detail.basePositionProfit} />
              <div>
                <Figure label="日内做T累计差价" value={detail.tProfit} />
                <span className="text-xs text-muted-foreground">{tShareNote(detail)}</span>
              </div>
            </div>
          </section>
        </div>
      )}
      {review && (
        <section className="mt-5">
          <div className="mb-2 text-sm font-semibold">全周期持仓带与买卖打点回放</div>
          <KlineReviewChart review={review} height={360} />
        </section>
      )}
      {detail && (
        <section className="mt-5">
          <div className="mb-2 text-sm font-semibold">持仓周期内交易流水 ({detail.transactions.length} 笔)</div>
          <ul className="divide-y divide-border text-sm">
            {detail.transactions.map((t) => (
              <li key={t.id} className="flex items-center gap-3 py-1.5">
                <span className={`rounded px-1.5 text-xs ${t.txnType === 'BUY' ? 'bg-red-100 text-finance-rise' : 'bg-green-100 text-finance-fall'}`}>
                  {t.txnType === 'BUY' ? '买入' : t.txnType === 'SELL' ? '卖出' : t.txnType}
                </span>
                <span>{t.txnDate.split('T')[0]}</span>
                <span>
                  {t.quantity} 股 @ {isPrivacyMode ? '****' : t.price}
                </span>
                <span className="ml-auto">{isPrivacyMode ? '****' : formatCurrency(t.amount)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </ReviewDrawerFrame>
  );
}
