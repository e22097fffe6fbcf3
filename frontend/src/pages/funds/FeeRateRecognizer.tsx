import { useMemo, useRef, useState, type DragEvent } from 'react';
import { ChevronDown, ChevronUp, Sparkles } from 'lucide-react';
import { FEE_RATE_EXAMPLES, inferFeeRates, sampleCountText, type FeeRateInference } from './feeRateInference';

const money = (n: number) => n.toLocaleString('zh-CN', { minimumFractionDigits: 2 });
const fixed2 = (n: number | undefined) => (n === undefined ? '0.00' : n.toFixed(2));
const TYPE_LABELS = { mixed: '股票 + ETF 综合', fund: '基金/ETF', stock: '股票' } as const;

/** Reads a dropped or chosen file as UTF-8 text; a file that cannot be read gives null. */
function readText(file: File): Promise<string | null> {
  return file.text().then((t) => t, () => null);
}

export function FeeRateRecognizer({ onApply }: { onApply: (result: FeeRateInference) => void }) {
  const [expanded, setExpanded] = useState(false);
  const [text, setText] = useState('');
  const [dragging, setDragging] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const result = useMemo(() => inferFeeRates(text), [text]);

  const load = async (file: File | undefined) => {
    if (!file) return;
    const content = await readText(file);
    if (content === null) return;
    setText(content);
    setExpanded(true);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    void load(e.dataTransfer.files[0]);
  };

  const several = (result?.analyzedCount ?? 0) > 1;
  return (
    <section data-testid="fee-rate-recognizer" className="rounded-lg border border-violet-500/30 bg-violet-500/5">
      <button type="button" onClick={() => setExpanded((v) => !v)} className="flex w-full items-center justify-between gap-2 px-3 py-2 text-left">
        <span className="flex items-center gap-2 text-sm font-medium">
          <Sparkles className="h-4 w-4 text-violet-500" aria-hidden />
          智能识别交割单反推费率
          <span className="text-xs font-normal text-muted-foreground">(支持单条/多条表格复制、手机流水、CSV拖拽导入)</span>
        </span>
        <span className="flex items-center gap-1 text-xs text-violet-600">
          {expanded ? '收起识别器' : '展开识别器'}
          {expanded ? <ChevronUp className="h-3 w-3" aria-hidden /> : <ChevronDown className="h-3 w-3" aria-hidden />}
        </span>
      </button>
      <div className="flex flex-wrap items-center gap-1 px-3 pb-2 text-xs">
        <span className="text-muted-foreground">快捷填入典型格式示例：</span>
        {FEE_RATE_EXAMPLES.map((example) => (
          <button key={example.label} type="button" onClick={() => { setText(example.text); setExpanded(true); }}
            className="rounded border border-border bg-background px-2 py-0.5 hover:bg-accent">
            {example.label}
          </button>
        ))}
      </div>
      {expanded && (
        <div className="space-y-3 border-t border-violet-500/20 px-3 py-3">
          <div className="flex items-center justify-between text-xs">
            <label htmlFor="fee-statement-text" className="font-medium">交割单明细（支持多条记录批量粘贴或文件拖入）</label>
            <span className="flex gap-3">
              <button type="button" className="text-primary hover:underline" onClick={() => fileInput.current?.click()}>导入文件(CSV/TXT)</button>
              {text !== '' && <button type="button" className="text-muted-foreground hover:underline" onClick={() => setText('')}>清空</button>}
            </span>
            <input ref={fileInput} type="file" accept=".csv,.txt,.tsv" className="hidden" aria-hidden
              onChange={(e) => { void load(e.target.files?.[0]); e.target.value = ''; }} />
          </div>
          <div className="relative" onDragOver={(e) => { e.preventDefault(); setDragging(true); }} onDragLeave={() => setDragging(false)} onDrop={onDrop}>
            <textarea id="fee-statement-text" value={text} onChange={(e) => setText(e.target.value)} rows={5}
              placeholder="可在此直接粘贴 1 条或多条表格记录（从Excel/同花顺/通达信复制）、手机App流水文本，或将交割单文件拖入此框..."
              className="w-full rounded-md border border-input bg-background p-2 font-mono text-xs" />
            {dragging && (
              <div className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-md border-2 border-dashed border-violet-500 bg-violet-500/10 text-sm text-violet-700">
                释放鼠标以载入交割单文件
              </div>
            )}
          </div>
          {text.trim() !== '' && !result && (
            <p className="text-xs text-amber-600">未能从文本中识别出“成交金额”或“佣金”要素，请检查文本是否包含金额明细（可点击上方示例测试）。</p>
          )}
          {result && <InferenceView result={result} several={several} onApply={() => { onApply(result); setExpanded(false); }} />}
        </div>
      )}
    </section>
  );
}

function InferenceView({ result, several, onApply }: { result: FeeRateInference; several: boolean; onApply: () => void }) {
  const r = result;
  const figures: [string, string][] = [
    [several ? '样本总成交额' : '成交金额', `¥${money(r.amount ?? 0)}`],
    [several ? '样本总佣金' : '实收佣金', r.commission === undefined ? '未提取' : `¥${r.commission.toFixed(2)}`],
    [several ? '样本总印花税' : '实收印花税', `¥${fixed2(r.tax)}`],
    [several ? '样本总过户费' : '实收过户费', `¥${fixed2(r.transferFee)}`],
  ];
  const rate = (text: string) => `${(Number(text) * 10_000).toFixed(1)}‱ (${text})`;
  return (
    <div data-testid="fee-rate-result" className="space-y-2 rounded-md border border-border bg-background p-3 text-xs">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium text-emerald-600">{several ? `已智能聚合推导 (${r.analyzedCount} 笔流水样本)` : '已提取单笔交割单并反推费率'}</span>
        {several && <span className="rounded bg-muted px-1.5 py-0.5">{sampleCountText(r.summaryStats)}</span>}
        <span className="rounded bg-violet-500/15 px-1.5 py-0.5 text-violet-700">
          {TYPE_LABELS[r.detectedType]}{r.stockName ? ` · ${r.stockName}` : ''}{r.stockCode ? ` (${r.stockCode})` : ''}
        </span>
      </div>
      <div className="grid grid-cols-4 gap-2">
        {figures.map(([title, value], i) => (
          <div key={title}>
            <div className="text-muted-foreground">{title}</div>
            <div className="font-mono">
              {value}
              {i === 1 && r.regulatoryFees !== undefined && <span title="包含经手费与证管费" className="ml-1 text-muted-foreground">(含规费¥{r.regulatoryFees.toFixed(2)})</span>}
            </div>
          </div>
        ))}
      </div>
      <div className="grid grid-cols-4 gap-2">
        <div><div className="text-muted-foreground">股票佣金率</div><div className="font-mono">{rate(r.commissionRateStock)}</div></div>
        <div><div className="text-muted-foreground">基金佣金率</div><div className="font-mono">{rate(r.commissionRateFund)}</div></div>
        <div><div className="text-muted-foreground">印花税率</div><div className="font-mono">{(Number(r.taxRate) * 1000).toFixed(2)}‰</div></div>
        <div><div className="text-muted-foreground">过户费率</div><div className="font-mono">{(Number(r.transferFeeRateSh) * 1000).toFixed(3)}‰</div></div>
      </div>
      {r.warningMessage && <p className="rounded border border-amber-400/50 bg-amber-50 p-2 text-amber-800">{r.warningMessage}</p>}
      {several ? (
        <p className="rounded border border-blue-400/40 bg-blue-50 p-2 text-blue-800">
          <span className="font-medium">💡 多样本综合推导说明</span>{' '}
          已综合分析<b>{r.analyzedCount} 笔流水</b>，系统已自动挑选<b>大额成交单</b>（避开 5 元门槛）与<b>卖出记录</b>交叉反推全套费率。<b>推导结果仅供参考</b>，填入后请核对确认。
        </p>
      ) : (
        <p className="rounded border border-amber-400/50 bg-amber-50 p-2 text-amber-800">
          <span className="font-medium">⚠️ 单条推导仅供参考</span>{' '}
          单笔交割单受单笔金额大小、交易方向（买入免印花税）以及最低 5 元起征点影响，<b>推导的费率不一定完全准确，仅供参考</b>。建议粘贴或导入多条包含<b>大额成交（如5万元以上）、卖出交易或 ETF</b>的流水以获得最精准结果。
        </p>
      )}
      <button type="button" onClick={onApply} className="rounded-md bg-violet-600 px-3 py-1.5 text-white hover:bg-violet-700">一键填入表单</button>
    </div>
  );
}
