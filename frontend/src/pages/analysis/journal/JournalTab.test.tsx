import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { EMPTY_ANALYSIS_DATA } from '../analysisRules';
import { JournalTab } from './JournalTab';
import { PrivacyProvider } from '../../../components/privacy';

describe('JournalTab', () => {
  it('lists journals, then notes of days without one, and deletes and jumps by the row', () => {
    const deleteJournal = vi.fn(async () => {});
    const onOpenClearance = vi.fn();
    const data = {
      ...EMPTY_ANALYSIS_DATA,
      journals: [{ id: 1, date: '2024-03-05', title: '', contentMd: '<b>x</b>', moodScore: 9 }],
      notes: [
        { platformId: 0, date: '2024-03-05', note: '镜像' },
        { platformId: 0, date: '2024-03-01', note: '一\n二' },
        { platformId: 2, date: '2024-03-01', note: '乙' },
      ],
      reviewCandidates: [
        { cycleId: 7, platformId: 2, platformName: '乙', securityId: 5, code: '600000', name: '浦发', netProfit: '-3' },
        { cycleId: 8, platformId: 2, platformName: '乙', securityId: 6, code: '600001', name: '邯钢', netProfit: '0' },
      ],
    };
    render(
      <PrivacyProvider>
        <JournalTab data={data} query={{}} loading={false} platforms={[{ id: 2, name: '乙券商' }]} openJournalEditor={() => {}} deleteJournal={deleteJournal} onOpenClearance={onOpenClearance} />
      </PrivacyProvider>,
    );
    const card = document.querySelector('[data-journal-date="2024-03-05"]')!;
    expect(card.textContent).toContain('<b>x</b>');
    expect(card.querySelector('[data-mood-badge]')).toBeNull();
    expect(card.textContent).not.toContain('·');
    const legacy = [...document.querySelectorAll('[data-legacy-note]')];
    expect(legacy.map((n) => n.querySelector('p')!.textContent)).toEqual(['一\n二', '乙']);
    // Two accounts' notes of one day each name their account.
    expect(legacy.map((n) => n.querySelector('[data-note-account]')!.textContent)).toEqual(['全部账户', '乙券商']);
    fireEvent.click(legacy[1]!.querySelector('button[aria-label="删除"]')!);
    expect(deleteJournal).toHaveBeenCalledWith('2024-03-01');
    expect([...document.querySelectorAll('[data-candidate-cycle]')].map((c) => c.getAttribute('data-candidate-cycle'))).toEqual(['7', '8']);
    expect(screen.queryByText('流水')).toBeNull();
    fireEvent.click(screen.getAllByText('清仓复盘')[0]!);
    expect(onOpenClearance).toHaveBeenCalledWith({ securityId: 5, platformId: 2 });
    fireEvent.click(screen.getByText('盈利'));
    expect(screen.getByText('当前时段无重点复盘标的')).toBeTruthy();
    fireEvent.click(screen.getByText('全部'));
    expect([...document.querySelectorAll('[data-candidate-profit]')].map((n) => n.textContent)).toEqual(['-¥3.00', '¥0.00']);
    // Privacy mode hides the candidates' results as it hides every other amount.
    fireEvent.keyDown(window, { key: 'h', ctrlKey: true });
    expect([...document.querySelectorAll('[data-candidate-profit]')].map((n) => n.textContent)).toEqual(['****', '****']);
  });
});
