import { useLayoutEffect, useRef, type RefObject } from 'react';

/**
 * Keeps the keyboard inside the dialog opened last. Tab past its last control comes
 * back to its first (Shift+Tab the other way), so the title bar and the sidebar under
 * the backdrop are never reached. Focus that sits outside the dialog (on the page
 * behind, or on nothing) is brought into it by the next Tab. On close the focus goes
 * back to what held it before the dialog opened, when that is still on the page.
 */
type Layer = RefObject<HTMLElement | null>;
const layers: Layer[] = [];

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])',
].join(',');

function shown(element: HTMLElement): boolean {
  if (element.closest('[hidden],[inert]')) return false;
  const style = window.getComputedStyle(element);
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  // A real layout gives every shown element a box; jsdom gives none to anything.
  return element.getClientRects().length > 0 || navigator.userAgent.includes('jsdom');
}

/** The controls Tab reaches inside a container, in document order. */
export function tabbableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLInputElement).disabled && shown(el),
  );
}

/**
 * Whether a key press is Tab or Shift+Tab. The web view names Shift+Tab's key
 * "Unidentified" (the key of an ISO left tab it does not map); its code is still "Tab".
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.code === 'Tab';
}

function onKeyDown(event: KeyboardEvent) {
  if (!isTabKey(event) || event.defaultPrevented) return;
  const dialog = layers[layers.length - 1]?.current;
  if (!dialog) return;
  const controls = tabbableIn(dialog);
  const active = document.activeElement as HTMLElement | null;
  const inside = active !== null && dialog.contains(active);
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!first || !last) {
    event.preventDefault();
    dialog.focus();
    return;
  }
  if (!inside || active === dialog) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  }
}

/** Makes the element of `ref` the dialog that keeps the focus while `active`. */
export function useFocusCycle(active: boolean, ref: RefObject<HTMLElement | null>) {
  const restore = useRef<HTMLElement | null>(null);
  // At the commit that puts the dialog on screen, as its Escape layer: a key pressed before
  // a passive effect ran would still act on the page behind.
  useLayoutEffect(() => {
    if (!active) return undefined;
    restore.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = ref.current;
    // A control that focused itself on mount (autoFocus) keeps the focus; else the dialog takes it,
    // so that the first Tab starts inside.
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true });
    layers.push(ref);
    if (layers.length === 1) document.addEventListener('keydown', onKeyDown);
    return () => {
      const at = layers.lastIndexOf(ref);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) document.removeEventListener('keydown', onKeyDown);
      const back = restore.current;
      restore.current = null;
      // Only when the focus was left in the closing dialog or dropped to nothing: a control
      // the user has moved to since keeps it.
      const now = document.activeElement;
      const dropped = now === null || now === document.body || !now.isConnected || (dialog !== null && dialog.contains(now));
      if (back && back.isConnected && back !== document.body && dropped) back.focus({ preventScroll: true });
    };
  }, [active, ref]);
}
