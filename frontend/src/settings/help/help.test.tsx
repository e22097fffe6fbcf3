import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { HELP_SECTIONS } from './helpContent';
import { helpContents, searchHelp } from './helpSearch';
import { HelpManual, NO_MATCH_TEXT } from './HelpManual';

const MINI = '极简无边框迷你盯盘浮窗 (Alt+M / Mini Ticker)';

describe('the manual', () => {
  it('has the four sections in order with their entry counts, 2-8 paragraphs and keywords per entry', () => {
    expect(HELP_SECTIONS.map((s) => [s.id, s.title, s.entries.length])).toEqual([
      ['overview', '系统概览与快速上手', 3],
      ['securities', '核心功能使用指南', 18],
      ['maintenance', '数据维护与安全', 7],
      ['faq', '常见问题与排坑指引', 12],
    ]);
    for (const entry of HELP_SECTIONS.flatMap((s) => s.entries)) {
      expect(entry.details.length, entry.title).toBeGreaterThanOrEqual(2);
      expect(entry.details.length, entry.title).toBeLessThanOrEqual(8);
      expect(entry.keywords.length, entry.title).toBeGreaterThan(0);
    }
    expect(new Set(HELP_SECTIONS.flatMap((s) => s.entries.map((e) => e.title))).size).toBe(40);
    // The master password is a check at start; the text must not promise encrypted files.
    const vault = HELP_SECTIONS[2]!.entries.find((e) => e.title === '本地应用层安全保密库')!;
    expect(vault.details.join('')).toContain('账本数据库文件本身并未加密');
  });
});

describe('searching the manual', () => {
  const shownTitles = (query: string) => searchHelp(HELP_SECTIONS, query).map((s) => [s.section.id, s.entries.map((e) => e.title)] as const);

  it.each([
    ['ALT+M'],
    ['alt+m'],
    ['  Mini Ticker  '],
  ])('finds the mini ticker for %j without regard to case', (query) => {
    const securities = shownTitles(query).find(([id]) => id === 'securities');
    expect(securities?.[1]).toContain(MINI);
    expect(securities![1].length).toBeLessThan(18);
  });

  it('shows a whole section when only its keyword matches', () => {
    const shown = searchHelp(HELP_SECTIONS, '运维');
    expect(shown.map((s) => s.section.id)).toEqual(['maintenance']);
    expect(shown[0]!.entries).toHaveLength(7);
    expect(helpContents(shown)).toEqual([{ id: 'maintenance', title: '数据维护与安全', count: 7, anchor: '#help-maintenance' }]);
  });

  it('shows everything for a blank query and nothing for an unknown word', () => {
    expect(helpContents(searchHelp(HELP_SECTIONS, '   ')).map((c) => c.count)).toEqual([3, 18, 7, 12]);
    expect(searchHelp(HELP_SECTIONS, 'zzz-无此词')).toEqual([]);
  });

  it('matches an entry through a paragraph only', () => {
    const shown = searchHelp(HELP_SECTIONS, 'journal_images');
    expect(shown.flatMap((s) => s.entries.map((e) => e.title))).toEqual(['交易复盘日记与客观事实链 (Trade Journal)', '日记里的截图保存在哪里？']);
  });
});

describe('the help tab', () => {
  it('filters as the user types, shows the empty texts, and clears the search', () => {
    render(<HelpManual isFirstVisit />);
    expect(document.querySelector('[data-first-visit="true"]')).not.toBeNull();
    const field = screen.getByPlaceholderText('搜索帮助内容，例如：情绪、避坑、标的全景、快捷键、分红、做T、打标、日记、对账');
    fireEvent.change(field, { target: { value: 'zzz-无此词' } });
    expect(screen.getByText(NO_MATCH_TEXT)).toBeTruthy();
    expect(screen.getByText('没有匹配内容')).toBeTruthy();
    fireEvent.click(screen.getByText('清空搜索'));
    expect(document.querySelectorAll('[data-help-entry]')).toHaveLength(40);
    expect(screen.queryByText('清空搜索')).toBeNull();
  });
});
