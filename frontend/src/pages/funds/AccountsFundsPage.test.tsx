import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { PrivacyProvider } from '../../components/privacy';
import { installFakeShell } from '../../test/fakeShell';
import { AccountsFundsPage } from './AccountsFundsPage';

const platforms = [{ id: 1, name: '券商甲', balance: '100' }, { id: 2, name: '券商乙', balance: '200' }];
// Platform 2's flows are interleaved with platform 1's, so a card filter puts other flows
// into every place of the rendered rows.
const flows = Array.from({ length: 60 }, (_, i) => ({
  id: 1000 + i,
  platformId: (i % 2) + 1,
  flowType: 'DEPOSIT',
  amount: String(100 + i),
  occurredAt: `2024-01-${String((i % 28) + 1).padStart(2, '0')}T10:00:00`,
  note: `流水 ${i}`,
}));

function setup() {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'get_platforms') return platforms;
    if (cmd === 'get_platform_fund_flows') return flows;
    return null;
  });
  render(<PrivacyProvider><AccountsFundsPage /></PrivacyProvider>);
}

/** Each rendered row as [its flow id, the flow its cells show]. */
const rowsShown = () => [...document.querySelectorAll<HTMLTableRowElement>('tr[data-flow-id]')].map((tr) => {
  const note = tr.cells[4]!.textContent ?? '';
  const flow = flows.find((f) => f.note === note)!;
  return [Number(tr.dataset.flowId), flow.id, tr.cells[1]!.textContent === platforms[flow.platformId - 1]!.name];
});

describe('the funds table', () => {
  it('refills its rows with the filtered flows, each row acting on the flow it shows', async () => {
    setup();
    await waitFor(() => expect(document.querySelectorAll('tr[data-flow-id]').length).toBeGreaterThan(20));
    for (const [rowId, shownId, platformRight] of rowsShown()) expect([rowId, platformRight]).toStrictEqual([shownId, true]);

    fireEvent.click(document.querySelector('[data-platform-card="2"]')!);
    await waitFor(() => expect(screen.getByTestId('flow-match-count').textContent).toBe('匹配流水: 30 / 60 笔'));
    const filtered = rowsShown();
    expect(filtered).toHaveLength(30);
    for (const [rowId, shownId, platformRight] of filtered) {
      expect([rowId, platformRight]).toStrictEqual([shownId, true]);
      expect(flows.find((f) => f.id === rowId)!.platformId).toBe(2);
    }

    // The edit button of a refilled row opens its own flow.
    const third = document.querySelectorAll<HTMLTableRowElement>('tr[data-flow-id]')[2]!;
    const expected = flows.find((f) => f.id === Number(third.dataset.flowId))!;
    fireEvent.click(within(third).getByRole('button', { name: '编辑' }));
    await waitFor(() => expect((document.getElementById('flow-note') as HTMLTextAreaElement).value).toBe(expected.note));
  });
});
