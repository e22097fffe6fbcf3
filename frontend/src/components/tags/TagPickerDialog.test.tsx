import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from '../../test/fakeShell';
import { TagChip } from './TagChip';
import type { Tag } from './tagCommands';
import { TagPickerDialog } from './TagPickerDialog';
import { tagCategoryLabel } from './tagRules';

const catalogue: Tag[] = [
  { id: 1, name: '突破打板', category: 'STRATEGY', color: '#3b82f6', isSystem: true },
  { id: 2, name: '次新波段', category: 'custom', color: '#ec4899', isSystem: false },
];

function setup(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (overrides[cmd]) return overrides[cmd]!(args);
    if (cmd === 'get_tags') return catalogue;
    return null;
  });
  return shell;
}

describe('TagChip', () => {
  it.each([
    ['psychology', '心理情绪'], [null, '常规'], ['MOOD', 'MOOD'], ['BUY_LOGIC', '买入逻辑'],
  ])('category %s reads %s', (category, label) => {
    expect(tagCategoryLabel(category)).toBe(label);
  });

  it('tints with the colour and calls only the remove callback from its ×', () => {
    const onClick = vi.fn();
    const onRemove = vi.fn();
    render(<TagChip tag={{ name: '严格纪律', color: '#22c55e', category: 'PSYCHOLOGY' }} onClick={onClick} onRemove={onRemove} />);
    const chip = screen.getByTitle('严格纪律 (心理情绪)');
    expect(chip.style.backgroundColor).toBe('rgba(34, 197, 94, 0.094)');
    fireEvent.click(screen.getByTitle('移除标签'));
    expect([onRemove.mock.calls.length, onClick.mock.calls.length]).toEqual([1, 0]);
  });
});

describe('TagPickerDialog', () => {
  it('drops a preselected id the catalogue no longer has and saves in the order chosen', async () => {
    setup();
    const onConfirm = vi.fn(async () => {});
    render(<TagPickerDialog isOpen onClose={() => {}} preselectedIds={[2, 77]} onConfirm={onConfirm} />);
    await screen.findByText('突破打板');
    expect(screen.getByText(/已勾选/).textContent).toBe('已勾选 1 个标签');
    fireEvent.click(screen.getByText('突破打板'));
    fireEvent.click(screen.getByText('保存标签'));
    await waitFor(() => expect(onConfirm).toHaveBeenCalledWith([2, 1]));
  });

  it('shows no delete button on a system tag; a deleted tag is reported when the dialog closes', async () => {
    const shell = setup();
    shell.dialog.confirm.mockResolvedValue(true);
    const onTagsDeleted = vi.fn();
    const onClose = vi.fn();
    render(<TagPickerDialog isOpen onClose={onClose} preselectedIds={[2]} onConfirm={() => {}} onTagsDeleted={onTagsDeleted} />);
    await screen.findByText('次新波段');
    expect(screen.queryByLabelText('删除该标签 突破打板')).toBeNull();
    fireEvent.click(screen.getByLabelText('删除该标签 次新波段'));
    await waitFor(() => expect(screen.queryByText('次新波段')).toBeNull());
    expect(shell.dialog.confirm).toHaveBeenCalledWith('确定删除自定义标签「次新波段」吗？');
    expect(shell.invoke).toHaveBeenCalledWith('delete_tag', { tagId: 2 });
    expect(screen.getByText(/已勾选/).textContent).toBe('已勾选 0 个标签');
    expect(onTagsDeleted).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('取消'));
    expect(onTagsDeleted).toHaveBeenCalledWith([2]);
    expect(onClose).toHaveBeenCalled();
  });

  it('creates a tag outside the shown tab and selects it; a duplicate name shows the back end\'s text', async () => {
    let created = false;
    setup({
      create_tag: (args) => {
        const input = args.input as { name: string; category: string; color: string };
        if (created) throw '标签名称已存在';
        created = true;
        return { id: 9, isSystem: false, ...input };
      },
    });
    const onConfirm = vi.fn(async () => {});
    render(<TagPickerDialog isOpen onClose={() => {}} preselectedIds={[]} onConfirm={onConfirm} />);
    await screen.findByText('突破打板');
    fireEvent.click(screen.getByRole('tab', { name: '买入逻辑' }));
    fireEvent.click(screen.getByText('创建新自定义标签'));
    fireEvent.click(screen.getByText('确认添加'));
    expect(screen.getByRole('alert').textContent).toBe('请输入标签名称');
    fireEvent.change(screen.getByPlaceholderText('如：次新波段、右侧加仓...'), { target: { value: ' 右侧加仓 ' } });
    fireEvent.click(screen.getByText('确认添加'));
    await waitFor(() => expect(screen.getByText(/已勾选/).textContent).toBe('已勾选 1 个标签'));
    expect(screen.getByText('该分类下暂无标签')).toBeTruthy();
    fireEvent.click(screen.getByText('创建新自定义标签'));
    fireEvent.change(screen.getByPlaceholderText('如：次新波段、右侧加仓...'), { target: { value: '右侧加仓' } });
    // Enter in the name field adds it, as the button does.
    fireEvent.keyDown(screen.getByPlaceholderText('如：次新波段、右侧加仓...'), { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe('标签名称已存在');
  });

  it('keeps the dialog open with the back end\'s text when the save fails', async () => {
    setup();
    const onClose = vi.fn();
    const onConfirm = vi.fn(async () => { throw 'FOREIGN KEY constraint failed'; });
    render(<TagPickerDialog isOpen onClose={onClose} preselectedIds={[]} onConfirm={onConfirm} />);
    await screen.findByText('突破打板');
    fireEvent.click(screen.getByText('保存标签'));
    expect((await screen.findByRole('alert')).textContent).toBe('FOREIGN KEY constraint failed');
    expect(onClose).not.toHaveBeenCalled();
    expect(onConfirm).toHaveBeenCalledWith([]);
  });
});
