import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeShell } from '../test/fakeShell';
import { UnlockOverlay, vaultIsLocked } from './UnlockOverlay';

const field = () => screen.getByLabelText('主密码 (Master Password)') as HTMLInputElement;
const submit = () => fireEvent.click(screen.getByRole('button', { name: '验证并解锁账本' }));

describe('the unlock overlay', () => {
  it.each([
    [{ isEncrypted: true, isUnlocked: false }, true],
    [{ isEncrypted: true, isUnlocked: true }, false],
    [{ isEncrypted: false, isUnlocked: true }, false],
    [{ isEncrypted: false, isUnlocked: false }, false],
    [null, false],
  ])('locks for %j: %s', (status, locked) => {
    expect(vaultIsLocked(status)).toBe(locked);
  });

  it('refuses blanks locally, checks a trimmed password with the box and reports a wrong one until typing', async () => {
    const shell = installFakeShell();
    shell.invoke.mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const onUnlocked = vi.fn();
    render(<UnlockOverlay onUnlocked={onUnlocked} />);
    expect(document.activeElement).toBe(field());
    expect(document.body.textContent).not.toMatch(/零知识|强加密/);

    fireEvent.change(field(), { target: { value: '   ' } });
    submit();
    expect(screen.getByRole('alert').textContent).toBe('请输入主密码');
    expect(shell.invoke).not.toHaveBeenCalled();

    fireEvent.change(field(), { target: { value: '  wrong-pass ' } });
    expect(screen.getByRole('alert').textContent).toBe('');
    fireEvent.click(screen.getByLabelText('记住本机安全凭据 (下次启动免密)'));
    submit();
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('主密码错误，请重试'));
    expect(shell.invoke).toHaveBeenLastCalledWith('verify_master_password', { password: 'wrong-pass', remember: false });
    expect(onUnlocked).not.toHaveBeenCalled();

    fireEvent.change(field(), { target: { value: ' right-pass' } });
    expect(screen.getByRole('alert').textContent).toBe('');
    submit();
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
    expect(shell.invoke).toHaveBeenLastCalledWith('verify_master_password', { password: 'right-pass', remember: false });
  });

  it('shows the vault\'s failure text and lets the user try again', async () => {
    const shell = installFakeShell();
    shell.invoke.mockRejectedValueOnce({ code: 'INVALID_ARGUMENT', message: '参数错误', detail: '保密库文件已损坏' });
    render(<UnlockOverlay onUnlocked={() => {}} />);
    fireEvent.change(field(), { target: { value: 'secret-1' } });
    submit();
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('保密库文件已损坏'));
    expect((screen.getByRole('button', { name: '验证并解锁账本' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('turns to the reset when the vault file turns out damaged, and resets to a checked new password or none', async () => {
    const shell = installFakeShell();
    const damaged = { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 安全配置文件已损坏' };
    shell.invoke.mockRejectedValueOnce(damaged).mockRejectedValueOnce({ code: 'DISK_FULL', message: '磁盘空间不足' }).mockResolvedValueOnce(null);
    const onUnlocked = vi.fn();
    render(<UnlockOverlay onUnlocked={onUnlocked} />);
    fireEvent.change(field(), { target: { value: 'secret-1' } });
    submit();
    await screen.findByText('安全配置文件已损坏');
    expect(screen.queryByLabelText('主密码 (Master Password)')).toBeNull();
    expect(screen.queryByLabelText('新主密码')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '重置主密码' }));

    const setNew = () => fireEvent.click(screen.getByRole('button', { name: '设置新主密码并解锁' }));
    const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
    type('新主密码', ' 一二三四五 ');
    setNew();
    expect(screen.getByRole('alert').textContent).toBe('主密码长度至少为 6 个字符');
    type('新主密码', ' new-secret ');
    type('确认新主密码', 'new-secret-2');
    setNew();
    expect(screen.getByRole('alert').textContent).toBe('两次输入的主密码不一致');
    expect(shell.invoke).toHaveBeenCalledTimes(1);

    type('确认新主密码', 'new-secret');
    setNew();
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('磁盘空间不足'));
    expect(onUnlocked).not.toHaveBeenCalled();
    setNew();
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
    expect(shell.invoke).toHaveBeenLastCalledWith('reset_master_password', { password: 'new-secret', remember: true });
  });

  it('shows and hides the typed text', () => {
    installFakeShell();
    render(<UnlockOverlay onUnlocked={() => {}} />);
    expect(field().type).toBe('password');
    fireEvent.click(screen.getByLabelText('显示密码'));
    expect(field().type).toBe('text');
  });
});
