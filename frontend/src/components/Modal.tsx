import { useEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { joinClassNames } from '../lib/classNames';
import { useEscapeLayer } from './escapeLayers';
import { useFocusCycle } from './focusCycle';
import { announceLayerOpened } from './layerEvents';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  /** Classes of the card; a max-w-* class here widens or narrows it. */
  className?: string;
  /** Classes of the scrolling body. */
  contentClassName?: string;
}

/**
 * The footer of a form inside a Modal: it stays at the bottom of the dialog's scrolling
 * body (over the body's bottom padding), so its buttons are in view however long the form.
 */
export const MODAL_FOOTER = 'sticky -bottom-4 z-10 -mb-4 border-t border-border bg-card pb-4 pt-3';

function documentScrolls(): boolean {
  const root = document.scrollingElement ?? document.documentElement;
  return root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth;
}

export function Modal({ isOpen, onClose, title, children, className, contentClassName }: ModalProps) {
  useEscapeLayer(isOpen, onClose);
  const card = useRef<HTMLDivElement>(null);
  useFocusCycle(isOpen, card);

  useEffect(() => {
    if (isOpen) announceLayerOpened();
  }, [isOpen]);

  useEffect(() => {
    if (!isOpen) return;
    // The page behind must not scroll while the dialog is up; whatever the
    // body had before comes back on close. The shell's pages scroll inside their
    // own panels and the document itself has nothing to scroll, and then the body
    // is left alone: its overflow is handed on to the viewport, so setting it
    // restyles and lays out the whole window again, some 45 ms of every opening
    // and 30 of every close with a big ledger on screen.
    if (!documentScrolls()) return;
    const previousOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = previousOverflow;
    };
  }, [isOpen]);

  if (!isOpen) return null;

  // The card casts no shadow: the web view draws a box shadow by blurring a layer the size
  // of the card on the processor at every paint of it, 50-80 ms for the settings dialog's
  // card and more at its first opening, and a shadow of a tenth black does not show on the
  // backdrop's 60 % black anyway; the border and the backdrop set the card off.
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4">
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        className={joinClassNames(
          'flex max-h-[90vh] w-full max-w-lg flex-col outline-none overflow-hidden rounded-lg border border-border bg-card text-card-foreground',
          className,
        )}
      >
        <div className="flex shrink-0 items-center justify-between border-b border-border px-5 py-3">
          <h2 className="text-base font-semibold">{title}</h2>
          <button
            type="button"
            onClick={onClose}
            aria-label="关闭"
            className="inline-flex h-8 w-8 items-center justify-center rounded-full text-muted-foreground transition-colors hover:bg-muted hover:text-foreground"
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className={joinClassNames('min-h-0 flex-1 overflow-y-auto px-5 py-4', contentClassName)}>{children}</div>
      </div>
    </div>,
    document.body,
  );
}
