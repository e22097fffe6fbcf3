import { DEFAULT_AMOUNT_MASK } from './privacy';

type Axis = Record<string, unknown>;

/** A formatter that prints the mask whatever the value. */
export const maskValue = () => DEFAULT_AMOUNT_MASK;

/**
 * A money or price axis as privacy mode draws it: its tick labels and the pointer's label
 * on it read the mask. A chart whose tooltip hides the amount but whose scale still reads
 * 6,196,480 hides nothing. Rate and count axes are left as they are.
 */
export function maskedAxis<T extends Axis>(axis: T, privacy: boolean): T {
  if (!privacy) return axis;
  const pointer = (axis.axisPointer ?? {}) as Axis;
  return {
    ...axis,
    axisLabel: { ...((axis.axisLabel ?? {}) as Axis), formatter: maskValue },
    axisPointer: { ...pointer, label: { ...((pointer.label ?? {}) as Axis), formatter: maskValue } },
  };
}

/** A tooltip's or label's text of an amount: the mask in privacy mode. */
export function maskedText(privacy: boolean, text: () => string): string {
  return privacy ? DEFAULT_AMOUNT_MASK : text();
}
