// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { metricCards, radarGrade, riskRadar, toggleIndexCode } from './overviewRules';
import { benchmarkOption, benchmarkTooltip, drawdownOption, periodOption, radarTooltipText } from './chartOptions';
import type { BenchmarkComparison, PerformanceMetrics } from './analysisRules';

const metrics: PerformanceMetrics = {
  startAsset: '100000.0000', endAsset: '123456.7800', totalProfit: '23456.7800', cumulativeReturn: '0.2345678900',
  annualizedReturn: '0.1', maxDrawdown: '0.1800000000', maxDrawdownDays: 12, maxRecoveryDays: 30,
  sharpeRatio: '1.2345', sortinoRatio: '1.5', calmarRatio: '1.99',
};

describe('the figure cards', () => {
  it('reads every card from the metrics, with sign, percent and trend', () => {
    const cards = metricCards(metrics, false);
    expect(cards.map((c) => [c.title, c.value, c.subValue, c.trend])).toStrictEqual([
      ['期末总资产', '¥123,456.78', '期初: ¥100,000.00', 'neutral'],
      ['区间净盈亏', '+¥23,456.78', undefined, 'up'],
      ['区间收益率', '+23.46%', undefined, 'up'],
      ['历史最大回撤', '18.00%', '回撤 12天 / 修复 30天', 'down'],
      ['夏普比率 (Sharpe)', '1.23', undefined, 'up'],
      ['索提诺 (Sortino)', '1.50', '下行波动率抵御', 'up'],
      ['卡玛比率 (Calmar)', '1.99', '收益回撤弹性', 'neutral'],
    ]);
  });

  it.each([
    ['no drawdown days: no sub-value', { maxDrawdownDays: 0, maxRecoveryDays: null }, undefined],
    ['not recovered yet: says so, not "修复 0天"', { maxDrawdownDays: 7, maxRecoveryDays: null }, '回撤 7天 / 未修复'],
    ['recovered the same day', { maxDrawdownDays: 3, maxRecoveryDays: 0 }, '回撤 3天 / 修复 0天'],
  ])('drawdown card, %s', (_n, over, sub) => {
    expect(metricCards({ ...metrics, ...over }, false)[3]!.subValue).toBe(sub);
  });

  it('masks the two amounts in privacy mode and keeps the rates; a loss and absent ratios', () => {
    const cards = metricCards({ ...metrics, totalProfit: '-5', cumulativeReturn: '-0.01', maxDrawdown: '0.15', sortinoRatio: null, calmarRatio: undefined }, true);
    expect(cards.map((c) => c.value)).toStrictEqual(['****', '****', '-1.00%', '15.00%', '1.23', '--', '--']);
    expect(cards[0]!.subValue).toBe('期初: ****');
    expect(cards.map((c) => c.trend)).toStrictEqual(['neutral', 'down', 'down', 'neutral', 'up', 'neutral', 'neutral']);
  });
});

describe('the risk radar', () => {
  it.each([
    ['a 50 % drawdown and −30 % a year clamp to 10', { annualizedReturn: '-0.3', maxDrawdown: '0.5', sharpeRatio: '-1', sortinoRatio: '0', calmarRatio: '4' }, [10, 10, 10, 10, 100]],
    ['the middle of every scale', { annualizedReturn: '0.2', maxDrawdown: '0.2', sharpeRatio: '1', sortinoRatio: '1', calmarRatio: '1' }, [50, 55, 55, 40, 40]],
    ['unreadable figures count as 0', { annualizedReturn: 'x', maxDrawdown: null, sharpeRatio: undefined, sortinoRatio: '', calmarRatio: 'NaN' }, [25, 100, 10, 10, 15]],
  ])('%s', (_n, m, scores) => {
    const r = riskRadar(m as PerformanceMetrics);
    expect(r.scores).toStrictEqual(scores);
    expect(r.composite).toBe(Math.round(scores.reduce((a, b) => a + b, 0) / 5));
  });

  it.each([
    [100, 'AAA 卓越稳健'], [85, 'AAA 卓越稳健'], [84, 'AA 优秀平衡'], [72, 'AA 优秀平衡'], [71, 'A 稳健成长'],
    [58, 'A 稳健成长'], [57, 'B 波动承压'], [42, 'B 波动承压'], [41, 'C 亟需风控'], [10, 'C 亟需风控'],
  ])('a composite of %i is graded %s', (score, grade) => {
    expect(radarGrade(score)).toBe(grade);
  });

  it('is neutral without metrics and names recovery days or their absence', () => {
    expect(riskRadar(null)).toMatchObject({ scores: [50, 50, 50, 50, 50], composite: 0, grade: '--', recoveryText: '未修复/创新高' });
    expect(riskRadar({ ...metrics, maxRecoveryDays: null }).recoveryText).toBe('未修复/创新高');
    expect(riskRadar(metrics).recoveryText).toBe('30 天');
    expect(radarTooltipText(riskRadar(metrics))).toBe(
      '稳健度综合分值: 57 分<br/>• 年化收益: 10.00%<br/>• 最大回撤: 18.00%<br/>• 夏普比率: 1.23<br/>• 索提诺比率: 1.50<br/>• 卡玛比率: 1.99',
    );
  });
});

describe('the benchmark chart', () => {
  const reply: BenchmarkComparison = {
    series: [
      { date: '2024-01-02', accountReturn: '0', benchmarkReturns: { sh000001: '0', sh000300: '0', sz399006: '0', zz: '0' } },
      { date: '2024-01-03', accountReturn: '0.01234', benchmarkReturns: { sh000001: '-0.005', sz399006: '0.02', zz: '0.1' } },
    ],
    benchmarks: [
      { code: 'sh000001', name: '上证指数', alpha: '0.017' },
      { code: 'sh000300', name: '沪深300', alpha: '0.01' },
      { code: 'sz399006', name: '创业板指', alpha: '-0.01' },
      { code: 'zz', name: '其他指数', alpha: '0' },
    ],
  };

  it('draws the account line and each selected index in its colour, with gaps where a close is missing', () => {
    const option = benchmarkOption(reply, ['sh000300', 'sz399006', 'zz', 'sh000905']) as { legend: { data: string[] }; series: { name: string; data: unknown[]; lineStyle: { color: string; type?: string } }[] };
    expect(option.legend.data).toStrictEqual(['账户累计收益率', '沪深300', '创业板指', '其他指数']);
    expect(option.series.map((s) => [s.name, s.lineStyle.color, s.lineStyle.type])).toStrictEqual([
      ['账户累计收益率', '#3b82f6', undefined], ['沪深300', '#f59e0b', 'dashed'], ['创业板指', '#10b981', 'dashed'], ['其他指数', '#64748b', 'dashed'],
    ]);
    expect(option.series[0]!.data).toStrictEqual([0, 1.23]);
    expect(option.series[1]!.data).toStrictEqual([0, '-']);
    expect(option.series[2]!.data).toStrictEqual([0, 2]);
  });

  it('keeps the last selected index', () => {
    expect(toggleIndexCode(['sh000001', 'sh000300'], 'sh000001')).toStrictEqual(['sh000300']);
    expect(toggleIndexCode(['sh000300'], 'sh000300')).toStrictEqual(['sh000300']);
    expect(toggleIndexCode(['sh000300'], 'sh000905')).toStrictEqual(['sh000300', 'sh000905']);
  });

  it('writes the tooltip with the date, signs and "-" for a gap', () => {
    const html = benchmarkTooltip([
      { axisValueLabel: '2024-01-03', seriesName: '账户累计收益率', value: 1.23, color: '#3b82f6' },
      { axisValueLabel: '2024-01-03', seriesName: '沪深300', value: '-', color: '#f59e0b' },
      { axisValueLabel: '2024-01-03', seriesName: '上证指数', value: -0.5, color: '#ef4444' },
    ]);
    expect(html.replace(/<[^>]+>/g, '|').replace(/\|+/g, '|')).toBe('|2024-01-03|账户累计收益率: +1.23%|沪深300: -|上证指数: -0.50%|');
  });
});

describe('the drawdown and period charts', () => {
  it('draws the drawdown in percent', () => {
    const option = drawdownOption([{ date: '2024-01-02', drawdown: '0' }, { date: '2024-01-03', drawdown: '-0.123456' }]) as { series: { name: string; data: number[] }[]; xAxis: { data: string[] } };
    expect(option.xAxis.data).toStrictEqual(['2024-01-02', '2024-01-03']);
    expect(option.series[0]).toMatchObject({ name: '回撤', data: [0, -12.3456] });
  });

  it('colours the bars by sign and runs the total; the line view marks its highest and lowest point', () => {
    const points = [{ label: '02日', value: 10 }, { label: '03日', value: -10 }, { label: '04日', value: 0 }];
    const composite = periodOption(points, 'rate', 'daily', '2024年01月', 'composite') as { series: { name: string; type: string; data: unknown[] }[]; legend: { data: string[] } };
    expect(composite.legend.data).toStrictEqual(['当日收益', '当月累计']);
    expect((composite.series[0]!.data as { itemStyle: { color: string } }[]).map((d) => d.itemStyle.color)).toStrictEqual(['#ef4444', '#22c55e', '#ef4444']);
    expect(composite.series[1]!.data).toStrictEqual([10, -1, -1]);
    const line = periodOption(points, 'amount', 'monthly', '2024年', 'line') as { series: { name: string; data: number[]; markPoint: { data: { name: string }[] } }[]; legend: { data: string[] } };
    expect(line.legend.data).toStrictEqual(['当年累计']);
    expect(line.series).toHaveLength(1);
    expect(line.series[0]!.data).toStrictEqual([10, 0, 0]);
    expect(line.series[0]!.markPoint.data.map((d) => d.name)).toStrictEqual(['最高累计', '最低累计']);
  });
});
