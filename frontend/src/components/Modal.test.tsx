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

  it('takes down the native tooltip of the button that opened it, once per opening', () => {
    const shell = installFakeShell();
    const { rerender } = render(<Modal isOpen={false} onClose={() => {}} title="t" />);
    expect(shell.window.hideTooltip).not.toHaveBeenCalled();
    rerender(<Modal isOpen onClose={() => {}} title="t" />);
    rerender(<Modal isOpen onClose={() => {}} title="t2" />);
    expect(shell.window.hideTooltip).toHaveBeenCalledTimes(1);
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

  // A document with something to scroll is locked while the dialog is up; one with nothing
  // to scroll (the shell's pages scroll in their own panels) keeps its body's style as it is.
  it.each([
    { contentHeight: 2000, whileOpen: 'hidden' },
    { contentHeight: 800, whileOpen: 'scroll' },
  ])('with content $contentHeight px high in an 800 px window the body reads "$whileOpen" while open and its own value after', ({ contentHeight, whileOpen }) => {
    const root = document.scrollingElement ?? document.documentElement;
    vi.spyOn(root, 'scrollHeight', 'get').mockReturnValue(contentHeight);
    vi.spyOn(root, 'clientHeight', 'get').mockReturnValue(800);
    document.body.style.overflow = 'scroll';
    try {
      const { rerender } = render(<Modal isOpen onClose={() => {}} title="t" />);
      expect(document.body.style.overflow).toBe(whileOpen);
      rerender(<Modal isOpen={false} onClose={() => {}} title="t" />);
      expect(document.body.style.overflow).toBe('scroll');
    } finally {
      document.body.style.overflow = '';
    }
  });

  it('lets the card class replace the default width', () => {
    render(<Modal isOpen onClose={() => {}} title="t" className="max-w-4xl" />);
    const card = screen.getByRole('dialog');
    expect(card.className).toContain('max-w-4xl');
    expect(card.className).not.toContain('max-w-lg');
  });
});

describe('Modal focus', () => {
  const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });

  it('cycles Tab inside the dialog opened last and gives the focus back on close', () => {
    function Page({ outer, inner }: { outer: boolean; inner: boolean }) {
      return (
        <>
          <button type="button">侧边栏</button>
          <Modal isOpen={outer} onClose={() => {}} title="系统设置">
            <input aria-label="名称" />
            <button type="button" disabled>禁用</button>
            <button type="button">保存设置</button>
          </Modal>
          <Modal isOpen={inner} onClose={() => {}} title="确认">
            <button type="button">确定</button>
          </Modal>
        </>
      );
    }
    const { rerender } = render(<Page outer={false} inner={false} />);
    const opener = screen.getByRole('button', { name: '侧边栏' });
    opener.focus();
    rerender(<Page outer inner={false} />);
    // The dialog holds the focus at once, so the first Tab starts inside it.
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '关闭' }));
    screen.getByRole('button', { name: '保存设置' }).focus();
    tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '关闭' }));
    tab(true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '保存设置' }));

    // The web view's Shift+Tab: key "Unidentified", code "Tab".
    screen.getByRole('button', { name: '关闭' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Unidentified', code: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '保存设置' }));

    rerender(<Page outer inner />);
    const confirm = screen.getAllByRole('dialog')[1]!;
    tab();
    expect(confirm.contains(document.activeElement)).toBe(true);
    screen.getByRole('button', { name: '确定' }).focus();
    tab();
    expect(confirm.contains(document.activeElement)).toBe(true);

    rerender(<Page outer inner={false} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '保存设置' }));
    rerender(<Page outer={false} inner={false} />);
    expect(document.activeElement).toBe(opener);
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
    expect(shell.dialog.message).toHaveBeenCalledWith('打开目录失败: 路径不存在');
  });
});
