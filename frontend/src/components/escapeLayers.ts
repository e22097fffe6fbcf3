import { useLayoutEffect, useRef } from 'react';

/**
 * The stack of open layers (dialogs, drawers) that close on Escape. Each press
 * closes only the layer opened last: a drawer opened over another drawer, or a
 * dialog over a drawer, must not take the one below with it.
 */
type Layer = { current: () => void };
const layers: Layer[] = [];

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || layers.length === 0) return;
  layers[layers.length - 1]?.current();
}

export function useEscapeLayer(active: boolean, onClose: () => void) {
  const layer = useRef(onClose);
  layer.current = onClose;
  // Taken on at commit, with the layer's markup: a passive effect can run frames after the
  // dialog is already on screen, and an Escape pressed in between would close the layer below.
  useLayoutEffect(() => {
    if (!active) return undefined;
    const entry = layer;
    layers.push(entry);
    if (layers.length === 1) document.addEventListener('keydown', onKeyDown);
    return () => {
      const at = layers.lastIndexOf(entry);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) document.removeEventListener('keydown', onKeyDown);
    };
  }, [active]);
}
