import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Modal } from './Modal';
import { ExportSuccessDialog } from './ExportSuccessDialog';
import { installFakeShell } from '../test/fakeShell';

describe('Modal', () => {
  it('renders nothing while closed and does not touch the page', () => {
    const onClose = vi.fn();
    render(<Modal isOpen={false} onClose={onClose} title="标题">内容</Modal>);
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(document.body.style.overflow).toBe('');
  });

  it('closes on Escape and on its close button', () => {
    const onClose = vi.fn();
    render(<Modal isOpen onClose={onClose} title="标题">内容</Modal>);
    expect(screen.getByRole('dialog').textContent).toContain('内容');
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.keyDown(document, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('locks body scrolling while open and restores the previous value on close', () => {
    document.body.style.overflow = 'scroll';
    const { rerender } = render(<Modal isOpen onClose={() => {}} title="t" />);
    expect(document.body.style.overflow).toBe('hidden');
    rerender(<Modal isOpen={false} onClose={() => {}} title="t" />);
    expect(document.body.style.overflow).toBe('scroll');
  });

  it('lets the card class replace the default width', () => {
    render(<Modal isOpen onClose={() => {}} title="t" className="max-w-4xl" />);
    const card = screen.getByRole('dialog');
    expect(card.className).toContain('max-w-4xl');
    expect(card.className).not.toContain('max-w-lg');
  });
});

describe('ExportSuccessDialog', () => {
  it('renders nothing without a path', () => {
    render(<ExportSuccessDialog exportPath="" onClose={() => {}} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the path with the default texts and closes on 确定', () => {
    const onClose = vi.fn();
    render(<ExportSuccessDialog exportPath="/home/u/导出/持仓.xlsx" onClose={onClose} />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('导出成功');
    expect(dialog.textContent).toContain('数据已成功导出至以下路径：');
    expect(dialog.textContent).toContain('/home/u/导出/持仓.xlsx');
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('opens the folder with the path, then closes', async () => {
    const shell = installFakeShell();
    const onClose = vi.fn();
    render(<ExportSuccessDialog exportPath="/tmp/a.xlsx" onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: '打开目录' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(shell.invoke).toHaveBeenCalledWith('open_in_explorer', { path: '/tmp/a.xlsx' });
  });

  it('reports a failure to open the folder and still closes', async () => {
    const shell = installFakeShell();
    shell.invoke.mockRejectedValueOnce({ code: 'INVALID_ARGUMENT', message: '参数错误', detail: '路径不存在' });
    const onClose = vi.fn();
    render(<ExportSuccessDialog exportPath="/gone" onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: '打开目录' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(shell.dialog.message).toHaveBeenCalledWith('打开目录失败: 参数错误: 路径不存在');
  });
});
