import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
import { startTransition } from 'react';
import { createRoot } from 'react-dom/client';
import { Modal } from './Modal';
import { ReviewDrawerFrame } from './OpenPositionReviewDrawer';

describe('Escape layers', () => {
  it('closes only the layer opened last on each press', () => {
    const closeDrawer = vi.fn();
    const closeTop = vi.fn();
    const closeModal = vi.fn();
    const { rerender } = render(
      <>
        <ReviewDrawerFrame title="下" onClose={closeDrawer}>a</ReviewDrawerFrame>
        <ReviewDrawerFrame title="上" onClose={closeTop}>b</ReviewDrawerFrame>
      </>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect([closeDrawer.mock.calls.length, closeTop.mock.calls.length]).toEqual([0, 1]);
    rerender(
      <>
        <ReviewDrawerFrame title="下" onClose={closeDrawer}>a</ReviewDrawerFrame>
        <Modal isOpen onClose={closeModal} title="m" />
      </>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect([closeDrawer.mock.calls.length, closeModal.mock.calls.length]).toEqual([0, 1]);
    rerender(<ReviewDrawerFrame title="下" onClose={closeDrawer}>a</ReviewDrawerFrame>);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closeDrawer).toHaveBeenCalledTimes(1);
  });

  it('gives a layer the keyboard and Escape from the moment it is on screen, before the frame after', async () => {
    // Rendered as an answer from the back end renders it, outside act: the markup is committed
    // while React's passive effects still wait for a later task.
    const closeBelow = vi.fn();
    const closeTop = vi.fn();
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const Stack = ({ top }: { top: boolean }) => (
      <>
        <Modal isOpen onClose={closeBelow} title="下" />
        {top && <Modal isOpen onClose={closeTop} title="上" />}
      </>
    );
    const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      root.render(<Stack top={false} />);
      await vi.waitFor(() => expect(document.body.textContent).toContain('下'));
      await new Promise((resolve) => setTimeout(resolve, 0));
      const shown = new Promise<void>((resolve) => {
        const seen = new MutationObserver(() => {
          if (document.body.textContent?.includes('上')) { seen.disconnect(); resolve(); }
        });
        seen.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      startTransition(() => root.render(<Stack top />));
      await shown;
      // The keyboard is in the dialog on screen already, and Escape is its own.
      const upper = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent?.includes('上'));
      expect(upper?.contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(document, { key: 'Escape' });
      expect([closeBelow.mock.calls.length, closeTop.mock.calls.length]).toEqual([0, 1]);
    } finally {
      root.unmount();
      host.remove();
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
    }
  });
});
