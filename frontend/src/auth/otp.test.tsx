import { describe, expect, it } from 'vitest';
import { useState } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import { OtpInput } from './OtpInput';

function Harness({ onValue }: { onValue: (v: string) => void }) {
  const [value, setValue] = useState('');
  return <OtpInput value={value} onChange={(v) => { setValue(v); onValue(v); }} />;
}

function boxes() {
  return Array.from({ length: 6 }, (_, i) => screen.getByLabelText(`验证码第 ${i + 1} 位`) as HTMLInputElement);
}

describe('OtpInput paste', () => {
  it.each<[string, number, string[], number]>([
    ['123456', 2, ['1', '2', '3', '4', '5', '6'], 5], // a whole code starts at the first box
    ['12', 2, ['', '', '1', '2', '', ''], 4],
    ['a1-2 3', 0, ['1', '2', '3', '', '', ''], 3],
    ['98765432', 4, ['9', '8', '7', '6', '5', '4'], 5],
  ])('pasting %j into box %i', (text, index, expected, focus) => {
    let value = '';
    render(<Harness onValue={(v) => (value = v)} />);
    fireEvent.paste(boxes()[index]!, { clipboardData: { getData: () => text } });
    expect(boxes().map((b) => b.value)).toEqual(expected);
    expect(value).toBe(expected.join(''));
    expect(document.activeElement).toBe(boxes()[focus]);
  });

  it('moves back on Backspace in an empty box', () => {
    render(<Harness onValue={() => {}} />);
    fireEvent.change(boxes()[0]!, { target: { value: '7' } });
    expect(document.activeElement).toBe(boxes()[1]);
    fireEvent.keyDown(boxes()[1]!, { key: 'Backspace' });
    expect(boxes()[0]!.value).toBe('');
    expect(document.activeElement).toBe(boxes()[0]);
  });
});
