import { useEffect, useMemo, useRef, useState, type ClipboardEvent } from 'react';
import { Modal, MODAL_FOOTER } from '../../../components/Modal';
import { NOTHING_TO_PASTE_TEXT, readPastedContent, saveScreenshot } from '../../../components/screenshotPaste';
import { DatePicker } from '../../../components/filters/DatePicker';
import { usePrivacy } from '../../../components/privacy';
import { todayText } from '../../../components/transactionEntryRules';
import { joinClassNames } from '../../../lib/classNames';
import { invokeCommand, commandErrorText } from '../../../lib/command';
import { formatCurrency, signColorClass, toNumber } from '../../../lib/numbers';
import { askConfirm, rawInvoke, showAlert } from '../../../lib/shell';
import { useSettledValue } from '../../../lib/useSettledValue';
import type { JournalEditorSlotProps } from '../AnalysisPage';
import type { BreakdownEntry } from '../analysisRules';
import { MarkdownPreview } from './MarkdownPreview';
import {
  JOURNAL_TEMPLATES,
  MOOD_OPTIONS,
  TEMPLATE_QUESTION,
  factsBlock,
  initialEditorFields,
  insertAtSelection,
  saveInput,
  templateNeedsQuestion,
  type EditorFields,
  type FactSecurity,
  type FactTransaction,
} from './journalRules';

type ViewMode = 'edit' | 'split' | 'preview';

const DISCARD_QUESTION = '复盘日记尚未保存，确定放弃修改并关闭吗？';
const PREVIEW_DELAY_MS = 300;

// Kept between openings of the editor.
const remembered = { viewMode: 'split' as ViewMode, factsOpen: true };

interface Facts {
  transactions: FactTransaction[];
  securities: Map<number, FactSecurity>;
  entry: BreakdownEntry | null;
}

const NO_FACTS: Facts = { transactions: [], securities: new Map(), entry: null };

function errorText(error: unknown): string {
  return commandErrorText(error);
}

export function JournalEditor({ isOpen, onClose, initialDate, initialJournal, onSaved }: JournalEditorSlotProps) {
  const { isPrivacyMode } = usePrivacy();
  const [fields, setFields] = useState<EditorFields>(() => initialEditorFields(initialJournal, initialDate, todayText()));
  const [viewMode, setViewModeState] = useState<ViewMode>(remembered.viewMode);
  const [factsOpen, setFactsOpenState] = useState(remembered.factsOpen);
  const [facts, setFacts] = useState<Facts>(NO_FACTS);
  const [factsLoading, setFactsLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const area = useRef<HTMLTextAreaElement | null>(null);
  // What the editor opened with: closing over anything else asks first.
  const [opened, setOpened] = useState<EditorFields>(fields);

  useEffect(() => {
    if (!isOpen) return;
    const start = initialEditorFields(initialJournal, initialDate, todayText());
    setFields(start);
    setOpened(start);
  }, [isOpen, initialJournal, initialDate]);

  const unsaved = fields.content !== opened.content || fields.title !== opened.title || fields.moodScore !== opened.moodScore;
  const asking = useRef(false);
  const close = async () => {
    if (!unsaved) return onClose();
    // A second Escape while the question is up asks nothing more.
    if (asking.current) return;
    asking.current = true;
    try {
      if (await askConfirm(DISCARD_QUESTION)) onClose();
    } finally {
      asking.current = false;
    }
  };

  const setViewMode = (mode: ViewMode) => {
    remembered.viewMode = mode;
    setViewModeState(mode);
  };
  const toggleFacts = () => {
    remembered.factsOpen = !factsOpen;
    setFactsOpenState(!factsOpen);
  };

  const date = fields.date;
  useEffect(() => {
    if (!isOpen || !date) {
      setFacts(NO_FACTS);
      setFactsLoading(false);
      return undefined;
    }
    // A reply that lands after the date changed or the dialog closed is dropped.
    let current = true;
    setFactsLoading(true);
    const query = { startDate: date, endDate: date };
    const orEmpty = <T,>(p: Promise<T>, empty: T) => p.then((v) => v ?? empty).catch(() => empty);
    void Promise.all([
      orEmpty(invokeCommand<FactTransaction[]>('get_transactions', { query }), []),
      orEmpty(invokeCommand<FactSecurity[]>('get_securities'), []),
      orEmpty(invokeCommand<BreakdownEntry[]>('get_daily_pnl_multi_account_breakdown', { query }), []),
    ]).then(([transactions, securities, breakdown]) => {
      if (!current) return;
      setFacts({
        transactions,
        securities: new Map(securities.map((s) => [s.id, s])),
        entry: breakdown.find((e) => String(e.date).slice(0, 10) === date) ?? null,
      });
      setFactsLoading(false);
    });
    return () => {
      current = false;
    };
  }, [isOpen, date]);

  const set = (patch: Partial<EditorFields>) => setFields((f) => ({ ...f, ...patch }));

  const insert = (text: string) => {
    const field = area.current;
    if (!field) {
      setFields((f) => ({ ...f, content: f.content + text }));
      return;
    }
    const result = insertAtSelection(field.value, field.selectionStart, field.selectionEnd, text);
    set({ content: result.text });
    setTimeout(() => {
      field.focus();
      field.setSelectionRange(result.caret, result.caret);
    }, 50);
  };

  const onPaste = async (event: ClipboardEvent<HTMLTextAreaElement>) => {
    setUploading(true);
    try {
      const pasted = await readPastedContent(event);
      if (pasted.kind === 'image') insert(`\n${await saveScreenshot(pasted.dataUrl)}\n`);
      else if (pasted.kind === 'nothing') showAlert(NOTHING_TO_PASTE_TEXT);
    } catch (error) {
      showAlert(`保存截图失败: ${errorText(error)}`);
    } finally {
      setUploading(false);
    }
  };

  const applyTemplate = async (index: number) => {
    const template = JOURNAL_TEMPLATES[index]!;
    if (templateNeedsQuestion(fields.content) && !(await askConfirm(TEMPLATE_QUESTION))) return;
    set({ title: template.title, content: template.content });
  };

  const save = async () => {
    if (!fields.date.trim()) return showAlert('请选择复盘日期');
    if (!fields.content.trim()) return showAlert('请输入复盘日记内容');
    setSaving(true);
    try {
      await rawInvoke('save_trade_journal', { input: saveInput(fields) });
      onSaved();
      onClose();
    } catch (error) {
      showAlert(`保存复盘日记失败: ${errorText(error)}`);
    } finally {
      setSaving(false);
    }
  };

  const money = (v: unknown) => `${toNumber(v) > 0 ? '+' : ''}${isPrivacyMode ? '****' : formatCurrency(v)}`;
  const showFacts = facts.transactions.length > 0 || facts.entry !== null || factsLoading;
  const editor = (
    <textarea
      ref={area}
      data-journal-content=""
      className="h-full w-full resize-none rounded-md border border-border bg-background p-3 font-mono text-sm"
      placeholder="记录今日盘面观察、买卖逻辑、违规反思与明日策略... (支持 Markdown 语法与 Ctrl+V 截图粘贴)"
      value={fields.content}
      onChange={(e) => set({ content: e.target.value })}
      onPaste={(e) => void onPaste(e)}
    />
  );
  // The preview follows the text once typing pauses: rebuilt on every key, a long journal
  // made each keystroke wait for the whole document's Markdown.
  const previewContent = useSettledValue(fields.content, PREVIEW_DELAY_MS);
  const preview = useMemo(
    () => (
      <div className="h-full overflow-y-auto rounded-md border border-border p-3">
        <MarkdownPreview content={previewContent} />
      </div>
    ),
    [previewContent],
  );

  return (
    <Modal isOpen={isOpen} onClose={() => void close()} title="交易复盘日记 (Trading Journal)" className="max-w-5xl">
      <div className="space-y-3 text-sm" data-journal-editor="">
        <div className="grid grid-cols-3 gap-3">
          <label className="flex flex-col gap-1">
            <span className="text-xs text-muted-foreground">复盘日期</span>
            <DatePicker value={fields.date} onChange={(v) => set({ date: v })} ariaLabel="复盘日期" />
          </label>
          <label className="flex flex-col gap-1">
            <span className="text-xs text-muted-foreground">日记标题</span>
            <input data-journal-title="" className="h-9 rounded-md border border-border bg-background px-2" placeholder="如：大盘放量突破日复盘" value={fields.title} onChange={(e) => set({ title: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            <span className="text-xs text-muted-foreground">纪律与心理状态打分</span>
            <select data-journal-mood="" className="h-9 rounded-md border border-border bg-background px-2" value={fields.moodScore} onChange={(e) => set({ moodScore: Number(e.target.value) })}>
              {MOOD_OPTIONS.map((m) => (
                <option key={m.score} value={m.score}>{`${m.label} (${m.description})`}</option>
              ))}
            </select>
          </label>
        </div>

        {showFacts && (
          <section className="rounded-md border border-border" data-journal-facts="">
            <div className="flex cursor-pointer items-center justify-between px-3 py-2" onClick={toggleFacts}>
              <span className="text-xs font-medium">
                【系统自动提取·当日交易客观事实】
                {factsLoading ? '拉取中...' : `(${facts.transactions.length} 笔流水${facts.entry ? ` · 净收益: ${money(facts.entry.totalProfit)}` : ''})`}
              </span>
              <button
                type="button"
                className="rounded border border-primary/50 px-2 py-0.5 text-xs text-primary hover:bg-primary/10"
                title="将客观流水与战报一键转换为 Markdown 插入手记正文"
                onClick={(e) => {
                  e.stopPropagation();
                  insert(factsBlock(fields.date, facts.transactions, facts.securities, facts.entry, isPrivacyMode));
                }}
              >
                导入交易事实至正文
              </button>
            </div>
            {factsOpen && (
              <div className="space-y-2 border-t border-border px-3 py-2 text-xs">
                {facts.entry && (
                  <div className="flex flex-wrap gap-2">
                    <span>净盈亏: <span className={signColorClass(facts.entry.totalProfit)}>{money(facts.entry.totalProfit)}</span></span>
                    {facts.entry.accounts.map((a) => (
                      <span key={a.platformId}>| {a.platformName}: <span className={signColorClass(a.dailyProfit)}>{money(a.dailyProfit)}</span></span>
                    ))}
                  </div>
                )}
                {facts.transactions.length === 0 ? (
                  <div className="text-muted-foreground">当日暂无成交记录</div>
                ) : (
                  <ul className="max-h-32 space-y-1 overflow-y-auto">
                    {facts.transactions.map((t) => {
                      const s = facts.securities.get(t.securityId);
                      return (
                        <li key={t.id} className="flex items-center gap-2">
                          <span className={joinClassNames('rounded px-1.5', t.txnType === 'BUY' ? 'bg-red-100 text-finance-rise' : 'bg-green-100 text-finance-fall')}>
                            {t.txnType === 'BUY' ? '买入' : t.txnType === 'SELL' ? '卖出' : t.txnType}
                          </span>
                          <span>{s?.name ?? `标的#${t.securityId}`}</span>
                          <span className="text-muted-foreground">{s?.code}</span>
                          <span className="ml-auto">
                            {t.quantity} 股 @ {isPrivacyMode ? '****' : t.price} 元 ({isPrivacyMode ? '****' : formatCurrency(t.amount)})
                          </span>
                        </li>
                      );
                    })}
                  </ul>
                )}
              </div>
            )}
          </section>
        )}

        <div className="flex flex-wrap items-center gap-2 text-xs">
          <span className="text-muted-foreground">插入模板:</span>
          {JOURNAL_TEMPLATES.map((t, i) => (
            <button key={t.name} type="button" className="rounded border border-border px-2 py-0.5 hover:bg-muted" onClick={() => void applyTemplate(i)}>
              {t.name}
            </button>
          ))}
          <span className="ml-auto flex items-center gap-2">
            {uploading && <span className="text-primary">正在保存截图...</span>}
            <span className="text-muted-foreground">💡 支持直接按 Ctrl+V 粘贴截图</span>
            <span className="inline-flex rounded border border-border p-0.5">
              {(
                [
                  ['edit', '编辑'],
                  ['split', '分栏'],
                  ['preview', '预览'],
                ] as const
              ).map(([id, label]) => (
                <button key={id} type="button" aria-pressed={viewMode === id} className={joinClassNames('rounded px-2', viewMode === id && 'bg-primary text-primary-foreground')} onClick={() => setViewMode(id)}>
                  {label}
                </button>
              ))}
            </span>
          </span>
        </div>

        {/* The writing area gives way on a short window, so the footer below stays in view. */}
        <div className="h-[max(10rem,min(350px,calc(90vh-22rem)))]">
          {viewMode === 'edit' ? editor : viewMode === 'preview' ? preview : <div className="grid h-full grid-cols-2 gap-3">{editor}{preview}</div>}
        </div>

        <div className={joinClassNames(MODAL_FOOTER, 'flex items-center justify-between')}>
          <span className="text-xs text-muted-foreground">字数：{fields.content.length} 字</span>
          <div className="flex gap-2">
            <button type="button" className="h-8 rounded-md border border-border px-3 hover:bg-muted" onClick={() => void close()}>取消</button>
            <button type="button" data-journal-save="" disabled={saving} className="h-8 rounded-md bg-primary px-3 text-primary-foreground disabled:opacity-50" onClick={() => void save()}>
              {saving ? '保存中...' : '保存复盘日记'}
            </button>
          </div>
        </div>
      </div>
    </Modal>
  );
}
