import { joinClassNames } from '../lib/classNames';

export type StatTrend = 'up' | 'down' | 'neutral';

export interface StatCardProps {
  title: string;
  value: string;
  subValue?: string;
  /** up: the rise colour (red), down: the fall colour (green), neutral: plain. */
  trend?: StatTrend;
  className?: string;
}

const TREND_CLASS: Record<StatTrend, string> = {
  up: 'text-finance-rise',
  down: 'text-finance-fall',
  neutral: 'text-foreground',
};

/** One figure with its title and an optional line below it. */
export function StatCard({ title, value, subValue, trend = 'neutral', className }: StatCardProps) {
  return (
    <div data-stat-card={title} className={joinClassNames('min-w-0 rounded-lg border border-border bg-card p-3', className)}>
      <div className="truncate text-xs text-muted-foreground" title={title}>{title}</div>
      <div className={joinClassNames('mt-1 whitespace-nowrap font-mono text-[clamp(0.875rem,1.4vw,1.25rem)] font-semibold', TREND_CLASS[trend])}>{value}</div>
      {subValue && <div className="mt-1 truncate text-xs text-muted-foreground" title={subValue}>{subValue}</div>}
    </div>
  );
}
