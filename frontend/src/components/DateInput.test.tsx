import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { DateInput, isDateText } from './DateInput';

describe('DateInput', () => {
  it.each([
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2024-13-01', false],
    ['2024-1-01', false],
    ['12/30/2022', false],
    ['', false],
  ])('%s is a calendar day: %s', (text, expected) => {
    expect(isDateText(text)).toBe(expected);
  });

  it('hands on only whole days or nothing, and shows a half-typed text marked', () => {
    const onChange = vi.fn();
    render(<DateInput aria-label="开始日期" value="" onChange={onChange} />);
    const field = screen.getByLabelText('开始日期') as HTMLInputElement;
    expect(field.placeholder).toBe('YYYY-MM-DD');
    fireEvent.change(field, { target: { value: '2024-05' } });
    expect(onChange).not.toHaveBeenCalled();
    expect(field.getAttribute('aria-invalid')).toBe('true');
    fireEvent.change(field, { target: { value: '2024-05-07' } });
    expect(onChange).toHaveBeenLastCalledWith('2024-05-07');
    fireEvent.change(field, { target: { value: '' } });
    expect(onChange).toHaveBeenLastCalledWith('');
  });
});
