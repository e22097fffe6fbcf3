import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { DatePicker } from './DatePicker';
import { FilterBar } from './FilterBar';
import type { FilterSchema, FilterValues } from './filterRules';

const schemas: FilterSchema[] = [
  { key: 'securityId', label: '标的证券', type: 'combobox', defaultVisible: true, placeholder: '搜索代码或名称...', options: [
    { label: '贵州茅台', value: '7', subLabel: '600519', keywords: ['gzmt'] },
    { label: '平安银行', value: '8', subLabel: '000001' },
  ] },
  { key: 'dateRange', label: '交易时间', type: 'date-range', defaultVisible: true },
  { key: 'securityType', label: '证券类型', type: 'select', options: [{ label: 'STOCK', value: 'STOCK' }, { label: 'FUND', value: 'FUND' }] },
];

function Harness({ initial = {}, onValues }: { initial?: FilterValues; onValues?: (v: FilterValues) => void }) {
  const [values, setValues] = useState<FilterValues>(initial);
  return <FilterBar schemas={schemas} values={values} onChange={(v) => { setValues(v); onValues?.(v); }} />;
}

const chip = (key: string) => document.querySelector(`[data-filter-chip="${key}"]`) as HTMLElement;

describe('FilterBar', () => {
  it('adds a chip from the menu; choosing the chosen option again clears it; reset hides it again', () => {
    const onValues = vi.fn();
    render(<Harness initial={{ securityType: 'STOCK' }} onValues={onValues} />);
    expect(chip('securityType').textContent).toContain('证券类型:STOCK');
    fireEvent.click(within(chip('securityType')).getByRole('button', { expanded: false }));
    fireEvent.click(screen.getByRole('option', { name: /STOCK/ }));
    expect(onValues).toHaveBeenLastCalledWith({});
    expect(chip('securityType').textContent).toContain('证券类型:全部');
    // Still shown (it was present at first); reset returns to the always-shown chips.
    fireEvent.click(within(chip('securityType')).getByRole('button', { expanded: false }));
    fireEvent.click(screen.getByRole('option', { name: /FUND/ }));
    fireEvent.click(screen.getByText('重置'));
    expect(chip('securityType')).toBeNull();
    fireEvent.click(screen.getByText('筛选条件'));
    expect(screen.getByText('添加筛选条件')).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: '证券类型' }));
    expect(chip('securityType').textContent).toContain('全部');
  });

  it('removing a chip with its editor open drops its value and hides it', () => {
    const onValues = vi.fn();
    render(<Harness initial={{ securityType: 'FUND' }} onValues={onValues} />);
    fireEvent.click(within(chip('securityType')).getByRole('button', { expanded: false }));
    expect(document.querySelector('[data-filter-editor="securityType"]')).not.toBeNull();
    fireEvent.click(screen.getByTitle('关闭并移除证券类型筛选'));
    expect(onValues).toHaveBeenLastCalledWith({});
    expect(chip('securityType')).toBeNull();
    expect(document.querySelector('[data-filter-editor]')).toBeNull();
  });

  it('picks a security in the inline box by keyboard and shows it as code and name', () => {
    const onValues = vi.fn();
    render(<Harness onValues={onValues} />);
    const box = screen.getByPlaceholderText('搜索代码或名称...') as HTMLInputElement;
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: 'gzmt' } });
    // The arrows walk the entries; Tab leaves the list for the next control.
    expect(screen.getAllByRole('option').every((o) => o.tabIndex === -1)).toBe(true);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onValues).toHaveBeenLastCalledWith({ securityId: '7' });
    expect(box.value).toBe('600519 贵州茅台');
    fireEvent.change(box, { target: { value: 'zzz' } });
    expect(screen.getByText('未匹配到相关证券标的')).toBeTruthy();
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(box.value).toBe('600519 贵州茅台');
  });

  it('applies a custom range from the two date pickers', () => {
    const onValues = vi.fn();
    render(<Harness onValues={onValues} />);
    fireEvent.click(within(chip('dateRange')).getAllByRole('button')[0]!);
    const [start] = screen.getAllByLabelText('开始日期');
    fireEvent.click(start!);
    fireEvent.change(screen.getByLabelText('年份'), { target: { value: '2024' } });
    fireEvent.change(screen.getByLabelText('月份'), { target: { value: '3' } });
    fireEvent.click(document.querySelector('[data-date="2024-03-04"]')!);
    fireEvent.click(screen.getByText('确定'));
    expect(onValues).toHaveBeenLastCalledWith({ dateRange: { startDate: '2024-03-04' } });
    expect(chip('dateRange').textContent).toContain('自 2024-03-04');
  });
});

describe('DatePicker', () => {
  it('shows a slashed value normalised, steps back from January into December and disables days before minDate', () => {
    const onChange = vi.fn();
    render(<DatePicker value="2024/1/5" onChange={onChange} minDate="2023-12-10" />);
    expect(screen.getByText('2024-01-05')).toBeTruthy();
    fireEvent.click(screen.getByText('2024-01-05'));
    expect((screen.getByLabelText('年份') as HTMLSelectElement).value).toBe('2024');
    fireEvent.click(screen.getByTitle('上一个月'));
    expect((screen.getByLabelText('年份') as HTMLSelectElement).value).toBe('2023');
    expect((screen.getByLabelText('月份') as HTMLSelectElement).value).toBe('12');
    expect((document.querySelector('[data-date="2023-12-09"]') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(document.querySelector('[data-date="2023-12-10"]')!);
    expect(onChange).toHaveBeenCalledWith('2023-12-10');
    expect(document.querySelector('[data-calendar]')).toBeNull();
  });
});
