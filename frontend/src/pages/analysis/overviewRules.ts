import { formatCurrency, toNumber } from '../../lib/numbers';
import type { StatCardProps, StatTrend } from '../../components/StatCard';
import type { PerformanceMetrics } from './analysisRules';

const MASK = '****';

/** A fraction as a percent with two places. */
export function percentText(fraction: unknown): string {
  return (toNumber(fraction) * 100).toFixed(2);
}

/** Money with "+" before a positive value. */
export function signedCurrency(value: unknown): string {
  const n = toNumber(value);
  return `${n > 0 ? '+' : ''}${formatCurrency(n)}`;
}

function ratioText(value: unknown): string {
  if (value === null || value === undefined || value === '') return '--';
  const n = toNumber(value, Number.NaN);
  return Number.isFinite(n) ? n.toFixed(2) : '--';
}

/**
 * The sub-value of the drawdown card. A drawdown that has not been recovered yet has no
 * recovery time: it reads "未修复" rather than a recovery of 0 days, which would claim the
 * account was back at its peak at once.
 */
export function drawdownSubValue(metrics: PerformanceMetrics): string | undefined {
  const days = toNumber(metrics.maxDrawdownDays);
  if (days === 0) return undefined;
  const recovery = metrics.maxRecoveryDays;
  return `回撤 ${days}天 / ${recovery === null || recovery === undefined ? '未修复' : `修复 ${recovery}天`}`;
}

/** The seven figure cards of the metrics, in their order. */
export function metricCards(metrics: PerformanceMetrics, privacyMode: boolean): StatCardProps[] {
  const profit = toNumber(metrics.totalProfit);
  const cumulative = toNumber(metrics.cumulativeReturn) * 100;
  const drawdown = toNumber(metrics.maxDrawdown) * 100;
  const sharpe = toNumber(metrics.sharpeRatio);
  const sortino = toNumber(metrics.sortinoRatio);
  const calmar = toNumber(metrics.calmarRatio);
  const bySign = (n: number): StatTrend => (n > 0 ? 'up' : n < 0 ? 'down' : 'neutral');
  return [
    {
      title: '期末总资产',
      value: privacyMode ? MASK : formatCurrency(metrics.endAsset),
      subValue: `期初: ${privacyMode ? MASK : formatCurrency(metrics.startAsset)}`,
      trend: 'neutral',
    },
    { title: '区间净盈亏', value: privacyMode ? MASK : signedCurrency(profit), trend: bySign(profit) },
    { title: '区间收益率', value: `${cumulative >= 0 ? '+' : ''}${cumulative.toFixed(2)}%`, trend: bySign(cumulative) },
    { title: '历史最大回撤', value: `${drawdown.toFixed(2)}%`, subValue: drawdownSubValue(metrics), trend: drawdown > 15 ? 'down' : 'neutral' },
    { title: '夏普比率 (Sharpe)', value: sharpe.toFixed(2), trend: sharpe >= 1 ? 'up' : 'neutral' },
    { title: '索提诺 (Sortino)', value: ratioText(metrics.sortinoRatio), subValue: '下行波动率抵御', trend: sortino >= 1.5 ? 'up' : 'neutral' },
    { title: '卡玛比率 (Calmar)', value: ratioText(metrics.calmarRatio), subValue: '收益回撤弹性', trend: calmar >= 2 ? 'up' : 'neutral' },
  ];
}

// ---------------------------------------------------------------- risk radar

export const RADAR_AXES = ['年化收益能力', '回撤控制水平', '夏普比率 (Sharpe)', '索提诺 (Sortino)', '卡玛比率 (Calmar)'] as const;

export interface RiskRadar {
  scores: [number, number, number, number, number];
  composite: number;
  grade: string;
  hasMetrics: boolean;
  annualizedPercent: number;
  drawdownPercent: number;
  sharpe: number;
  sortino: number;
  calmar: number;
  recoveryText: string;
}

const clampScore = (x: number) => Math.min(100, Math.max(10, Math.round(x)));

export function radarGrade(score: number): string {
  if (score >= 85) return 'AAA 卓越稳健';
  if (score >= 72) return 'AA 优秀平衡';
  if (score >= 58) return 'A 稳健成长';
  if (score >= 42) return 'B 波动承压';
  return 'C 亟需风控';
}

/** Five metrics turned into scores of 10 to 100, their rounded mean and a grade word. */
export function riskRadar(metrics: PerformanceMetrics | null): RiskRadar {
  if (!metrics) {
    return {
      scores: [50, 50, 50, 50, 50], composite: 0, grade: '--', hasMetrics: false,
      annualizedPercent: 0, drawdownPercent: 0, sharpe: 0, sortino: 0, calmar: 0, recoveryText: '未修复/创新高',
    };
  }
  const a = toNumber(metrics.annualizedReturn) * 100;
  const d = toNumber(metrics.maxDrawdown) * 100;
  const sharpe = toNumber(metrics.sharpeRatio);
  const sortino = toNumber(metrics.sortinoRatio);
  const calmar = toNumber(metrics.calmarRatio);
  const scores: RiskRadar['scores'] = [
    clampScore(((a + 20) / 80) * 100),
    clampScore(100 - (d / 40) * 90),
    clampScore(Math.max(0, sharpe) * 45 + 10),
    clampScore(Math.max(0, sortino) * 30 + 10),
    clampScore(Math.max(0, calmar) * 25 + 15),
  ];
  const composite = Math.round(scores.reduce((s, x) => s + x, 0) / scores.length);
  const recovery = metrics.maxRecoveryDays;
  return {
    scores, composite, grade: radarGrade(composite), hasMetrics: true,
    annualizedPercent: a, drawdownPercent: d, sharpe, sortino, calmar,
    recoveryText: recovery === null || recovery === undefined ? '未修复/创新高' : `${recovery} 天`,
  };
}

// ---------------------------------------------------------------- benchmark selection

export const INDEX_BUTTONS = [
  { code: 'sh000001', label: '上证' },
  { code: 'sh000300', label: '沪深300' },
  { code: 'sz399006', label: '创业板' },
  { code: 'sh000905', label: '中证500' },
] as const;

export const DEFAULT_INDEX_CODES: readonly string[] = ['sh000001', 'sh000300'];

/** Adds the code, or removes it unless it is the last one selected. */
export function toggleIndexCode(selected: readonly string[], code: string): string[] {
  if (!selected.includes(code)) return [...selected, code];
  if (selected.length <= 1) return [...selected];
  return selected.filter((c) => c !== code);
}
