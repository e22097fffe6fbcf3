/**
 * A dialog or drawer tells the page it opened. A chart's tooltip under a pointer that has
 * not moved stays drawn until the pointer moves again, over the backdrop of the dialog its
 * click opened; the charts hide theirs on this signal.
 */
export const LAYER_OPENED_EVENT = 'vorlane:layer-opened';

export function announceLayerOpened(): void {
  window.dispatchEvent(new Event(LAYER_OPENED_EVENT));
}
