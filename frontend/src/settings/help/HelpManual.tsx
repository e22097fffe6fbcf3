import { useMemo, useState } from 'react';
import { Search, Star, X } from 'lucide-react';
import { HELP_SECTIONS } from './helpContent';
import { helpAnchor, helpContents, searchHelp } from './helpSearch';

export const NO_MATCH_TEXT = '没有找到匹配的帮助内容。可以换个关键词，例如“情绪”“避坑”“标的全景”“快捷键”“分红”“做T”“对账”。';

/** The settings dialog's help tab: the manual, searchable as the user types, with its contents. */
export function HelpManual({ isFirstVisit }: { isFirstVisit: boolean }) {
  const [query, setQuery] = useState('');
  const shown = useMemo(() => searchHelp(HELP_SECTIONS, query), [query]);
  const contents = useMemo(() => helpContents(shown), [shown]);

  const jump = (id: string) => {
    document.getElementById(helpAnchor(id))?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };

  return (
    <div className="space-y-4" data-testid="help-manual" data-help-query={query}>
      <div
        className={`rounded-lg border p-4 ${isFirstVisit ? 'border-primary bg-primary/10 ring-1 ring-primary' : 'border-border bg-muted/40'}`}
        data-first-visit={isFirstVisit ? 'true' : undefined}
      >
        <div className="flex items-center gap-2">
          <Star className={`h-4 w-4 ${isFirstVisit ? 'fill-primary text-primary' : 'text-amber-500'}`} />
          <h3 className="text-sm font-semibold">新手先看这里</h3>
        </div>
        <p className="mt-1 text-xs leading-relaxed text-muted-foreground">
          本手册按“快速上手 → 核心功能使用指南 → 数据维护与安全 → 常见问题解答”组织，支持关键词即时检索与目录跳转。
        </p>
        <div className="relative mt-3">
          <Search className="pointer-events-none absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
          <input
            type="text"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="搜索帮助内容，例如：情绪、避坑、标的全景、快捷键、分红、做T、打标、日记、对账"
            aria-label="搜索帮助内容"
            className={`w-full rounded-md border border-input bg-background py-1.5 pl-8 text-sm placeholder:text-xs ${query === '' ? 'pr-3' : 'pr-24'}`}
          />
          {query !== '' && (
            <button
              type="button"
              onClick={() => setQuery('')}
              className="absolute right-1.5 top-1/2 inline-flex -translate-y-1/2 items-center gap-1 rounded px-2 py-0.5 text-xs text-muted-foreground hover:bg-muted"
            >
              <X className="h-3 w-3" />
              清空搜索
            </button>
          )}
        </div>
      </div>

      <div className="md:flex md:items-start md:gap-4">
        <nav aria-label="帮助目录" className="mb-4 shrink-0 md:sticky md:top-0 md:mb-0 md:w-[180px]">
          <div className="rounded-lg border border-border p-3">
            <div className="mb-2 text-xs font-semibold text-muted-foreground">帮助目录</div>
            {contents.length === 0 ? (
              <div className="text-xs text-muted-foreground">没有匹配内容</div>
            ) : (
              <ul className="space-y-1">
                {contents.map((item) => (
                  <li key={item.id}>
                    <a
                      href={item.anchor}
                      onClick={(e) => {
                        e.preventDefault();
                        jump(item.id);
                      }}
                      className="flex items-center justify-between gap-2 rounded px-1.5 py-1 text-xs hover:bg-muted"
                    >
                      <span className="min-w-0 truncate">{item.title}</span>
                      <span className="shrink-0 text-muted-foreground">{item.count}</span>
                    </a>
                  </li>
                ))}
              </ul>
            )}
          </div>
        </nav>

        <div className="min-w-0 flex-1 space-y-5">
          {shown.length === 0 && <p className="rounded-lg border border-dashed border-border p-6 text-center text-sm text-muted-foreground">{NO_MATCH_TEXT}</p>}
          {shown.map(({ section, entries }) => (
            <section key={section.id} id={helpAnchor(section.id)} className="scroll-mt-2 space-y-3" data-help-section={section.id}>
              <div className="rounded-lg border border-border bg-muted/40 p-3">
                <h3 className="text-sm font-semibold">{section.title}</h3>
                <p className="mt-0.5 text-xs text-muted-foreground">{section.summary}</p>
              </div>
              {entries.map((entry) => (
                <article key={entry.title} className="rounded-lg border border-border p-3" data-help-entry={entry.title}>
                  <h4 className="text-sm font-medium">{entry.title}</h4>
                  <p className="mt-0.5 text-xs text-muted-foreground">{entry.summary}</p>
                  <ul className="mt-2 list-disc space-y-1 pl-5 text-xs leading-relaxed">
                    {entry.details.map((paragraph, i) => (
                      <li key={i}>{paragraph}</li>
                    ))}
                  </ul>
                </article>
              ))}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
