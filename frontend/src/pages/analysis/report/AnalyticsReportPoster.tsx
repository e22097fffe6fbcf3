import type { CSSProperties, ReactNode, Ref } from 'react';
import { ChartColumn, ShieldCheck, Trophy } from 'lucide-react';
import { CURVE_HEIGHT, CURVE_WIDTH, type PosterValues, type Tone } from './reportRules';

export const POSTER_WIDTH = 620;
export const POSTER_BACKGROUND = '#0f172a';
const PRODUCT_NAME = 'Vorlane';
const PRODUCT_TITLE = 'Vorlane';

// The poster is drawn onto a canvas, which knows no theme and no class of the
// page's style sheet beyond what the browser computed; its colours are plain
// values so that the picture looks the same in either theme.
const ROSE = '#fb7185';
const EMERALD = '#34d399';
const MUTED = '#94a3b8';
const PANEL = 'rgba(30, 41, 59, 0.7)';
const PANEL_BORDER = 'rgba(51, 65, 85, 0.8)';

const toneColour = (tone: Tone) => (tone === 'rise' ? ROSE : EMERALD);

export interface AnalyticsReportPosterProps {
  values: PosterValues;
  /** The application's version text, without the leading "v". */
  version: string;
  ref?: Ref<HTMLDivElement>;
}

function Tile({ label, value, note, colour }: { label: string; value: string; note: string; colour?: string }) {
  return (
    <div className="flex flex-col gap-1 rounded-lg px-3 py-3" style={{ background: PANEL, border: `1px solid ${PANEL_BORDER}` }}>
      <span className="text-[11px]" style={{ color: MUTED }}>
        {label}
      </span>
      <span className="font-mono text-lg font-bold" style={{ color: colour ?? '#f8fafc' }}>
        {value}
      </span>
      <span className="text-[10px]" style={{ color: '#64748b' }}>
        {note}
      </span>
    </div>
  );
}

function Highlight({ name, label, value, colour }: { name: string; label: string; value: string; colour?: string }) {
  return (
    <div className="flex flex-col gap-0.5">
      <span className="text-[11px]" style={{ color: MUTED }}>
        {label}
      </span>
      <span data-poster={name} className="font-mono text-sm font-bold" style={{ color: colour }}>
        {value}
      </span>
    </div>
  );
}

function Panel({ children, style }: { children: ReactNode; style?: CSSProperties }) {
  return (
    <div className="rounded-xl px-4 py-3" style={{ background: PANEL, border: `1px solid ${PANEL_BORDER}`, ...style }}>
      {children}
    </div>
  );
}

/**
 * The one-page report: a fixed-width dark card whose every text comes from
 * posterValues. The same element is the dialog's preview and the source of
 * every export, so what the user sees is what they save.
 */
export function AnalyticsReportPoster({ values: v, version, ref }: AnalyticsReportPosterProps) {
  const heroColour = toneColour(v.profitTone);
  const gradientId = 'report-curve-fill';
  return (
    <div
      ref={ref}
      data-report-poster=""
      className="flex flex-col gap-4 rounded-2xl p-4"
      style={{ width: POSTER_WIDTH, background: POSTER_BACKGROUND, color: '#f8fafc', fontFamily: 'Inter, "Noto Sans CJK SC", sans-serif' }}
    >
      {/* Header */}
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-2">
          <div className="flex items-center gap-2">
            {/* An icon rather than the emoji: the picture must not depend on an emoji font. */}
            <span
              role="img"
              aria-label="📊"
              className="inline-flex h-8 w-8 items-center justify-center rounded-lg"
              style={{ background: 'rgba(244, 63, 94, 0.15)', color: ROSE }}
            >
              <ChartColumn className="h-5 w-5" aria-hidden="true" />
            </span>
            <span className="text-lg font-bold">实盘复盘投资分析报告</span>
            <span
              className="rounded-full px-2 py-0.5 text-[10px] font-bold tracking-wider"
              style={{ background: 'rgba(251, 191, 36, 0.15)', color: '#fbbf24', border: '1px solid rgba(251, 191, 36, 0.4)' }}
            >
              PRO REVIEW
            </span>
          </div>
          <div className="flex items-center gap-2 text-xs" style={{ color: MUTED }}>
            <span data-poster="range">统计区间：{v.rangeText}</span>
            {v.masked && (
              <span
                className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[10px]"
                style={{ background: 'rgba(16, 185, 129, 0.15)', color: EMERALD }}
              >
                <ShieldCheck className="h-3 w-3" aria-hidden="true" />
                金额已脱敏
              </span>
            )}
          </div>
        </div>
        <div className="flex shrink-0 flex-col items-end gap-1 text-right">
          <span className="text-[10px]" style={{ color: MUTED }}>
            复盘人 · 签名
          </span>
          <span data-poster="author" className="max-w-[180px] break-all text-sm font-semibold">
            {v.author}
          </span>
        </div>
      </div>

      {/* Hero */}
      <Panel style={{ padding: '16px 20px' }}>
        <div className="flex items-end justify-between gap-4">
          <div className="flex flex-col gap-1">
            <span className="text-xs" style={{ color: MUTED }}>
              区间累计净盈亏
            </span>
            <span data-poster="profit" className="font-mono text-3xl font-extrabold" style={{ color: heroColour }}>
              {v.profitText}
            </span>
            <span className="text-xs" style={{ color: MUTED }}>
              累计收益率：
              <span data-poster="return" className="font-mono font-bold" style={{ color: heroColour }}>
                {v.returnText}
              </span>
            </span>
          </div>
          <div className="flex flex-col items-end gap-1 text-right">
            <span className="text-xs" style={{ color: MUTED }}>
              期末总资产
            </span>
            <span data-poster="end-asset" className="font-mono text-xl font-bold">
              {v.endAssetText}
            </span>
            <span className="text-xs" style={{ color: MUTED }}>
              年化收益率：
              <span data-poster="annualized" className="font-mono font-semibold" style={{ color: '#f8fafc' }}>
                {v.annualizedText}
              </span>
            </span>
          </div>
        </div>
      </Panel>

      {/* Curve */}
      {v.curve && (
        // 15 + 1 pixels of padding and border each side leave the curve its full width.
        <Panel style={{ padding: '12px 15px' }}>
          <div className="mb-2 flex items-center justify-between text-[11px]">
            {/* One element per Latin word: drawn from a single text run, the canvas renderer
                lost the space after "(Net" and printed "(NetAsset Trend)". */}
            <span style={{ color: MUTED }} data-poster="curve-title">
              区间资产收益率走势曲线 <span>(Net</span> <span>Asset</span> <span>Trend)</span>
            </span>
            <span className="flex gap-3 font-mono">
              <span data-poster="peak" style={{ color: ROSE }}>
                {v.peakText}
              </span>
              <span data-poster="valley" style={{ color: EMERALD }}>
                {v.valleyText}
              </span>
            </span>
          </div>
          <svg
            data-poster="curve"
            width={CURVE_WIDTH}
            height={CURVE_HEIGHT}
            viewBox={`0 0 ${CURVE_WIDTH} ${CURVE_HEIGHT}`}
            xmlns="http://www.w3.org/2000/svg"
            style={{ display: 'block', overflow: 'visible' }}
          >
            <defs>
              <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stopColor={v.curveColours.gradientFrom} />
                <stop offset="100%" stopColor={v.curveColours.gradientTo} />
              </linearGradient>
            </defs>
            <path d={v.curve.areaPath} fill={`url(#${gradientId})`} stroke="none" />
            <path
              d={v.curve.linePath}
              fill="none"
              stroke={v.curveColours.stroke}
              strokeWidth={2.2}
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          </svg>
        </Panel>
      )}

      {/* Four tiles */}
      <div className="grid grid-cols-4 gap-2">
        <Tile label="交易胜率" value={v.winRateText} note={v.winLossText} colour={ROSE} />
        <Tile label="盈亏比" value={v.ratioText} note="平均盈 / 平均亏" colour="#fbbf24" />
        <Tile label="最大回撤" value={v.drawdownText} note="风控防守线" colour={EMERALD} />
        <Tile label="夏普比率" value={v.sharpeText} note="风险调整收益" colour="#60a5fa" />
      </div>

      {/* Highlights */}
      <Panel>
        <div className="mb-2 flex items-center justify-between">
          <span className="flex items-center gap-1.5 text-sm font-semibold">
            <Trophy className="h-4 w-4" style={{ color: '#fbbf24' }} aria-hidden="true" />
            核心战绩诊断亮点
          </span>
          <span data-poster="total-cycles" className="text-[11px]" style={{ color: MUTED }}>
            {v.totalCyclesText}
          </span>
        </div>
        <div className="grid grid-cols-3 gap-2">
          <Highlight name="average-profit" label="平均单笔盈利" value={v.averageProfitText} colour={ROSE} />
          <Highlight name="average-loss" label="平均单笔亏损" value={v.averageLossText} colour={EMERALD} />
          <Highlight name="average-holding" label="平均持仓周期" value={v.averageHoldingText} />
        </div>
        {v.pattern && (
          <div
            data-poster="pattern"
            className="mt-3 flex items-center justify-between gap-2 rounded-lg px-3 py-2 text-xs"
            style={{ background: 'rgba(251, 191, 36, 0.08)', border: '1px solid rgba(251, 191, 36, 0.25)' }}
          >
            <span>
              核心优势模式：<span className="font-semibold" style={{ color: '#fbbf24' }}>{v.pattern.tagName}</span>
            </span>
            <span className="font-mono" style={{ color: MUTED }}>
              {v.pattern.winRateText} · {v.pattern.expectancyText}
            </span>
          </div>
        )}
      </Panel>

      {/* Motto */}
      {v.motto !== '' && (
        <Panel style={{ borderLeft: `3px solid ${ROSE}` }}>
          <div className="mb-1 text-[11px]" style={{ color: MUTED }}>
            交易座右铭 & 复盘感悟
          </div>
          <div data-poster="motto" className="whitespace-pre-wrap break-words text-sm leading-relaxed" style={{ color: '#e2e8f0' }}>
            “{v.motto}”
          </div>
        </Panel>
      )}

      {/* Footer */}
      <div className="flex items-center justify-between border-t pt-3 text-[10px]" style={{ borderColor: PANEL_BORDER, color: '#64748b' }}>
        <span className="flex items-center gap-2">
          <span className="font-semibold" style={{ color: MUTED }}>
            {PRODUCT_NAME} · {PRODUCT_TITLE}
          </span>
          <span className="h-3 w-px" style={{ background: PANEL_BORDER }} />
          <span data-poster="version">版本 v{version}</span>
        </span>
        <span data-poster="generated">生成日期: {v.generationDate}</span>
      </div>
    </div>
  );
}
