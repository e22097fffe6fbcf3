import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { PrivacyProvider } from '../../../components/privacy';
import { installFakeShell } from '../../../test/fakeShell';
import { JournalEditor } from './JournalEditor';

function open(reply: (cmd: string, args: Record<string, unknown>) => unknown) {
  const shell = installFakeShell();
  shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => reply(cmd, args));
  const onClose = vi.fn();
  const onSaved = vi.fn();
  render(
    <PrivacyProvider>
      <JournalEditor isOpen initialDate="2024-03-05" initialJournal={null} onClose={onClose} onSaved={onSaved} />
    </PrivacyProvider>,
  );
  return { shell, onClose, onSaved };
}

describe('JournalEditor', () => {
  it('keeps the dialog and says why when the save fails, and leaves a blank title out', async () => {
    const { shell, onClose, onSaved } = open((cmd) => {
      if (cmd === 'save_trade_journal') throw '日期格式无效';
      return [];
    });
    fireEvent.change(document.querySelector('[data-journal-title]')!, { target: { value: '   ' } });
    fireEvent.click(screen.getByText('保存复盘日记'));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith('保存复盘日记失败: 日期格式无效'));
    const saved = shell.invoke.mock.calls.find(([cmd]) => cmd === 'save_trade_journal')![1] as { input: Record<string, unknown> };
    expect(Object.keys(saved.input).sort()).toEqual(['contentMd', 'date', 'moodScore']);
    expect(onClose).not.toHaveBeenCalled();
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('asks before a template over text, and keeps the text when the answer is no', async () => {
    const { shell } = open(() => []);
    const before = (document.querySelector('[data-journal-content]') as HTMLTextAreaElement).value;
    fireEvent.click(screen.getByText('周度/月度策略复盘'));
    await waitFor(() => expect(shell.dialog.confirm).toHaveBeenCalledWith('应用新模板将覆盖当前编辑区内容，是否继续？'));
    expect((document.querySelector('[data-journal-content]') as HTMLTextAreaElement).value).toBe(before);
    fireEvent.change(document.querySelector('[data-journal-content]')!, { target: { value: '  ' } });
    fireEvent.click(screen.getByText('周度/月度策略复盘'));
    await waitFor(() => expect((document.querySelector('[data-journal-title]') as HTMLInputElement).value).toBe('周期性交易体系诊断总结'));
    expect(shell.dialog.confirm).toHaveBeenCalledTimes(1);
  });

  it('asks before Escape or 取消 drops typed text, and previews the text once typing pauses', async () => {
    const { shell, onClose } = open(() => []);
    const content = document.querySelector('[data-journal-content]') as HTMLTextAreaElement;
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(shell.dialog.confirm).not.toHaveBeenCalled();

    fireEvent.change(content, { target: { value: '# 放量突破' } });
    expect(document.querySelector('[data-journal-editor] h1')).toBeNull();
    await waitFor(() => expect(document.querySelector('[data-journal-editor] h1')?.textContent).toBe('放量突破'));
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(shell.dialog.confirm).toHaveBeenCalledWith('复盘日记尚未保存，确定放弃修改并关闭吗？'));
    fireEvent.click(screen.getByText('取消'));
    await waitFor(() => expect(shell.dialog.confirm).toHaveBeenCalledTimes(2));
    expect(onClose).toHaveBeenCalledTimes(1);
    shell.dialog.confirm.mockResolvedValue(true);
    fireEvent.click(screen.getByText('取消'));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
  });
});
