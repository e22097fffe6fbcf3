import { isDesktopShell } from '../lib/command';
import { windowControls } from '../lib/shell';

/**
 * A dialog or drawer tells the page it opened. A tooltip under a pointer that has not
 * moved stays drawn until the pointer moves again, over the dialog its button opened: the
 * charts hide theirs on this signal, and the shell takes down the native one of a
 * button's title, which the page cannot reach.
 */
export const LAYER_OPENED_EVENT = 'vorlane:layer-opened';

export function announceLayerOpened(): void {
  window.dispatchEvent(new Event(LAYER_OPENED_EVENT));
  if (isDesktopShell()) windowControls.hideTooltip().catch(() => {});
}
