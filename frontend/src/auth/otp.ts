export const OTP_LENGTH = 6;

export const digitsOnly = (text: string) => text.replace(/\D/g, '');

/**
 * Puts `digits` into the boxes from `start` onward (at most to the last box)
 * and gives the new boxes and the box that takes the focus: the one after the
 * last filled, at most the last.
 */
export function spreadDigits(boxes: string[], start: number, digits: string): { boxes: string[]; focus: number } {
  const next = [...boxes];
  let index = start;
  for (const digit of digits) {
    if (index >= OTP_LENGTH) break;
    next[index] = digit;
    index += 1;
  }
  return { boxes: next, focus: Math.min(index, OTP_LENGTH - 1) };
}

/** Where a paste starts: the first box when pasted there or when it brings a whole code. */
export function pasteStart(current: number, digits: string): number {
  return current === 0 || digits.length >= OTP_LENGTH ? 0 : current;
}

export function boxesOf(value: string): string[] {
  const digits = digitsOnly(value).slice(0, OTP_LENGTH);
  return Array.from({ length: OTP_LENGTH }, (_, i) => digits[i] ?? '');
}
