import { useEffect, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { joinClassNames } from '../../../lib/classNames';
import { formatCurrency, signColorClass, toNumber } from '../../../lib/numbers';
import { usePrivacy } from '../../../components/privacy';
import type { SubTabSlotProps } from '../AnalysisPage';
import { MarkdownPreview } from './MarkdownPreview';
import { MOOD_BADGES, filterCandidates, legacyNotes, noteAccountName, type CandidateFilter, type ReviewCandidate } from './journalRules';

// Cards are drawn a batch at a time as the list scrolls: a thousand rendered journals at
// once hold the page's only thread for many seconds.
const CARD_BATCH = 20;

/** How many of `count` items to draw: one batch more each time the sentinel comes into view. */
function useGrowingCount(count: number, reset: unknown) {
  const [shown, setShown] = useState(CARD_BATCH);
  const sentinel = useRef<HTMLDivElement | null>(null);
  useEffect(() => setShown(CARD_BATCH), [reset]);
  useEffect(() => {
    const node = sentinel.current;
    if (!node || shown >= count) return undefined;
    if (typeof IntersectionObserver === 'undefined') {
      setShown(count);
      return undefined;
    }
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setShown((n) => Math.min(count, n + CARD_BATCH));
    }, { rootMargin: '600px' });
    observer.observe(node);
    return () => observer.disconnect();
  }, [count, shown]);
  return { shown: Math.min(shown, count), sentinel };
}

// The candidate filter outlives a switch of sub-tab, as the rest of the page's choices do.
let keptFilter: CandidateFilter = 'ALL';

function DeleteButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" title="删除" aria-label="删除" className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-finance-rise" onClick={onClick}>
      <Trash2 className="h-3.5 w-3.5" />
    </button>
  );
}

export function JournalTab({ data, platforms = [], onOpenClearance, onOpenTransactions, openJournalEditor, deleteJournal }: SubTabSlotProps) {
  const { maskAmount } = usePrivacy();
  const [filter, setFilterState] = useState<CandidateFilter>(keptFilter);
  const setFilter = (f: CandidateFilter) => {
    keptFilter = f;
    setFilterState(f);
  };
  const journals = data.journals;
  const notes = legacyNotes(data.notes, journals);
  const candidates = filterCandidates(data.reviewCandidates as unknown as ReviewCandidate[], filter);
  const { shown, sentinel } = useGrowingCount(journals.length + notes.length, data.journals);
  const shownJournals = journals.slice(0, shown);
  const shownNotes = notes.slice(0, Math.max(0, shown - journals.length));

  return (
    <div className="grid gap-4 lg:grid-cols-3" data-journal-tab="">
      <section className="space-y-3 lg:col-span-2">
        <div className="flex items-start justify-between gap-3">
          <div>
            <h3 className="text-base font-semibold">Markdown 交易复盘日记</h3>
            <p className="text-xs text-muted-foreground">沉淀每日交易心态、策略验证与失误反思，支持剪贴板截图粘贴与结构化复盘</p>
          </div>
          <button type="button" className="h-8 rounded-md bg-primary px-3 text-xs text-primary-foreground" onClick={() => openJournalEditor()}>
            新增复盘日记
          </button>
        </div>
        {journals.length === 0 && notes.length === 0 ? (
          <div className="rounded-lg border border-dashed border-border p-8 text-center text-sm text-muted-foreground">
            <p>暂无交易复盘日记。</p>
            <p className="mt-1 text-xs">点击右上角“新增复盘日记”沉淀每日交易心态与反思，支持 Markdown、模板与图片黏贴。</p>
          </div>
        ) : (
          <>
            {shownJournals.map((j) => {
              const badge = j.moodScore === undefined ? undefined : MOOD_BADGES[j.moodScore];
              const day = String(j.date).slice(0, 10);
              return (
                <article key={j.id ?? day} data-journal-date={day} className="rounded-lg border border-border bg-card p-4">
                  <header className="mb-2 flex items-center gap-2">
                    <span className="font-semibold">{day}</span>
                    {j.title && <span className="text-sm">· {j.title}</span>}
                    {badge && (
                      <span className={joinClassNames('rounded-full px-2 py-0.5 text-xs', badge.className)} data-mood-badge="">
                        {badge.icon} {badge.label}
                      </span>
                    )}
                    <span className="ml-auto flex items-center gap-1">
                      <button type="button" className="rounded px-2 py-0.5 text-xs text-primary hover:bg-muted" onClick={() => openJournalEditor(j, day)}>
                        编辑
                      </button>
                      <DeleteButton onClick={() => void deleteJournal(day)} />
                    </span>
                  </header>
                  <MarkdownPreview content={j.contentMd ?? ''} />
                </article>
              );
            })}
            {shownNotes.map((n, i) => {
              const day = String(n.date).slice(0, 10);
              return (
                <article key={`${day}-${n.platformId}-${i}`} data-legacy-note={day} className="rounded-lg border border-border bg-card p-4">
                  <header className="mb-2 flex items-center gap-2">
                    <span className="font-semibold">{day} (旧版日记)</span>
                    <span className="text-xs text-muted-foreground" data-note-account="">{noteAccountName(n.platformId, platforms)}</span>
                    <span className="ml-auto"><DeleteButton onClick={() => void deleteJournal(day)} /></span>
                  </header>
                  <p className="whitespace-pre-wrap text-sm">{n.note}</p>
                </article>
              );
            })}
            {shown < journals.length + notes.length && <div ref={sentinel} className="h-8" data-more-journals="" />}
          </>
        )}
      </section>

      <section className="space-y-3">
        <div className="flex items-center justify-between">
          <h3 className="text-base font-semibold">重点复盘标的</h3>
          <div className="inline-flex rounded-md border border-border p-0.5 text-xs">
            {(
              [
                ['ALL', '全部'],
                ['LOSS', '亏损'],
                ['PROFIT', '盈利'],
              ] as const
            ).map(([id, label]) => (
              <button key={id} type="button" aria-pressed={filter === id} className={joinClassNames('rounded px-2 py-0.5', filter === id ? 'bg-primary text-primary-foreground' : 'hover:bg-muted')} onClick={() => setFilter(id)}>
                {label}
              </button>
            ))}
          </div>
        </div>
        {candidates.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted-foreground">当前时段无重点复盘标的</p>
        ) : (
          <ul className="max-h-[500px] space-y-2 overflow-y-auto" data-review-candidates="">
            {candidates.map((c) => {
              const jump = { securityId: c.securityId, platformId: c.platformId };
              return (
                <li key={c.cycleId} data-candidate-cycle={c.cycleId} className="rounded-md border border-border p-3 text-sm">
                  <div className="flex items-baseline gap-2">
                    <span className="font-medium">{c.name}</span>
                    <span className="text-xs text-muted-foreground">{c.code}</span>
                  </div>
                  <div className="mt-1 flex items-center justify-between text-xs">
                    <span className="text-muted-foreground">{c.platformName}</span>
                    <span className={signColorClass(c.netProfit)} data-candidate-profit>
                      {maskAmount(`${toNumber(c.netProfit) > 0 ? '+' : ''}${formatCurrency(c.netProfit)}`)}
                    </span>
                  </div>
                  <div className="mt-2 flex gap-3 text-xs">
                    {onOpenTransactions && (
                      <button type="button" className="text-primary hover:underline" onClick={() => onOpenTransactions(jump)}>流水</button>
                    )}
                    {onOpenClearance && (
                      <button type="button" className="text-primary hover:underline" onClick={() => onOpenClearance(jump)}>清仓复盘</button>
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}
