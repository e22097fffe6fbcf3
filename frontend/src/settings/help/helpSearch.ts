import type { HelpEntry, HelpSection } from './helpContent';

export interface ShownSection {
  section: HelpSection;
  entries: HelpEntry[];
}

export interface ContentsItem {
  id: string;
  title: string;
  count: number;
  anchor: string;
}

export const helpAnchor = (id: string) => `help-${id}`;

const has = (text: string, query: string) => text.toLowerCase().includes(query);
const anyHas = (texts: readonly string[], query: string) => texts.some((t) => has(t, query));

/**
 * The sections and entries a query shows: everything for a blank query; a
 * whole section when its title, summary or a keyword holds the query; else only
 * the entries whose texts or keywords hold it, and no section without entries.
 */
export function searchHelp(sections: readonly HelpSection[], rawQuery: string): ShownSection[] {
  const query = rawQuery.trim().toLowerCase();
  if (query === '') return sections.map((section) => ({ section, entries: section.entries }));
  const shown: ShownSection[] = [];
  for (const section of sections) {
    if (has(section.title, query) || has(section.summary, query) || anyHas(section.keywords, query)) {
      shown.push({ section, entries: section.entries });
      continue;
    }
    const entries = section.entries.filter(
      (e) => has(e.title, query) || has(e.summary, query) || anyHas(e.details, query) || anyHas(e.keywords, query),
    );
    if (entries.length > 0) shown.push({ section, entries });
  }
  return shown;
}

export function helpContents(shown: readonly ShownSection[]): ContentsItem[] {
  return shown.map(({ section, entries }) => ({
    id: section.id,
    title: section.title,
    count: entries.length,
    anchor: `#${helpAnchor(section.id)}`,
  }));
}
