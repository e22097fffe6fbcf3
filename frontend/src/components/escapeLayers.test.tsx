import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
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
});
