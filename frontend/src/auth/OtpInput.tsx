import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from 'react';
import { boxesOf, digitsOnly, OTP_LENGTH, pasteStart, spreadDigits } from './otp';

export interface OtpInputProps {
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
}

/** Six boxes of one digit each; the value is the digits in order. */
export function OtpInput({ value, onChange, disabled }: OtpInputProps) {
  const refs = useRef<Array<HTMLInputElement | null>>([]);
  // The boxes themselves are kept, so an empty box between filled ones stays
  // where it is; a value set from outside (cleared on a change of mode) resets them.
  const boxesRef = useRef<string[]>(boxesOf(value));
  if (boxesRef.current.join('') !== digitsOnly(value).slice(0, OTP_LENGTH)) boxesRef.current = boxesOf(value);

  const commit = (next: string[], focus?: number) => {
    boxesRef.current = next;
    onChange(next.join('').slice(0, OTP_LENGTH));
    if (focus !== undefined) refs.current[focus]?.focus();
  };

  useEffect(() => {
    const firstEmpty = boxesRef.current.findIndex((b) => b === '');
    refs.current[firstEmpty < 0 ? OTP_LENGTH - 1 : firstEmpty]?.focus();
  }, []);

  const onInput = (index: number, text: string) => {
    const digits = digitsOnly(text);
    if (digits === '') return commit(boxesRef.current.map((b, i) => (i === index ? '' : b)));
    // The box held a digit already: the browser appended the new one to it.
    const fresh = digits.length > 1 && boxesRef.current[index] !== '' && digits.startsWith(boxesRef.current[index]!)
      ? digits.slice(1)
      : digits;
    const { boxes: next, focus } = spreadDigits(boxesRef.current, index, fresh);
    commit(next, focus);
  };

  const onKeyDown = (index: number, event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Backspace') {
      event.preventDefault();
      if (boxesRef.current[index] !== '') {
        commit(boxesRef.current.map((b, i) => (i === index ? '' : b)));
      } else if (index > 0) {
        commit(boxesRef.current.map((b, i) => (i === index - 1 ? '' : b)), index - 1);
      }
    } else if (event.key === 'ArrowLeft' && index > 0) {
      event.preventDefault();
      refs.current[index - 1]?.focus();
    } else if (event.key === 'ArrowRight' && index < OTP_LENGTH - 1) {
      event.preventDefault();
      refs.current[index + 1]?.focus();
    }
  };

  const onPaste = (index: number, event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    const digits = digitsOnly(event.clipboardData.getData('text'));
    if (digits === '') return;
    const { boxes: next, focus } = spreadDigits(boxesRef.current, pasteStart(index, digits), digits);
    commit(next, focus);
  };

  return (
    <div className="flex gap-2" role="group" aria-label="验证码">
      {boxesRef.current.map((digit, index) => (
        <input
          key={index}
          ref={(el) => {
            refs.current[index] = el;
          }}
          aria-label={`验证码第 ${index + 1} 位`}
          inputMode="numeric"
          autoComplete={index === 0 ? 'one-time-code' : 'off'}
          disabled={disabled}
          value={digit}
          onChange={(e) => onInput(index, e.target.value)}
          onKeyDown={(e) => onKeyDown(index, e)}
          onPaste={(e) => onPaste(index, e)}
          onFocus={(e) => e.target.select()}
          className="h-11 w-10 rounded-md border border-slate-300 bg-white text-center text-lg font-semibold text-slate-900 focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-200"
        />
      ))}
    </div>
  );
}
