import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { DateInput } from './DateInput';

describe('DateInput', () => {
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
