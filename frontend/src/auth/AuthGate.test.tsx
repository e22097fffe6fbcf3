import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AuthGate } from './AuthGate';
import { AuthProvider } from './AuthProvider';
import { createLocalAuthClient, createUnconfiguredAuthClient } from './authClient';
import { installFakeShell } from '../test/fakeShell';
import { resetSecretStoreForTests } from './loginPreferences';

function renderGate(client = createLocalAuthClient()) {
  return render(
    <AuthProvider client={client}>
      <AuthGate>
        <p>应用已打开</p>
      </AuthGate>
    </AuthProvider>,
  );
}

const switches = (shell: ReturnType<typeof installFakeShell>) =>
  shell.invoke.mock.calls.filter(([cmd]) => cmd === 'switch_user_database').map(([, args]) => args);

describe('AuthGate', () => {
  it('switches to no user before the sign-in screen and to the user before the application', async () => {
    resetSecretStoreForTests();
    const shell = installFakeShell();
    shell.account.signIn.mockResolvedValueOnce({ id: 'u-7', email: 'ann@x.cn', displayName: 'Ann', createdAt: 'c' });
    renderGate();
    await screen.findByText('登录后访问属于当前账号的本地数据。');
    expect(switches(shell)).toEqual([{ userId: null }]);

    fireEvent.change(screen.getByLabelText('邮箱'), { target: { value: ' ann@x.cn ' } });
    fireEvent.change(screen.getByLabelText('密码'), { target: { value: 'password-1' } });
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await screen.findByText('应用已打开');
    expect(shell.account.signIn).toHaveBeenCalledWith('ann@x.cn', 'password-1');
    expect(switches(shell)).toEqual([{ userId: null }, { userId: 'u-7' }]);
    // The remembered account keeps an Argon2id string from the shell, never a bare digest.
    await waitFor(() => expect(shell.store.save).toHaveBeenCalled());
    const bytes = shell.store.insertRecord.mock.calls.at(-1)![3];
    const saved = JSON.parse(new TextDecoder().decode(Uint8Array.from(bytes)));
    expect(saved.accounts['ann@x.cn']).toMatchObject({
      lastUserId: 'u-7',
      cachedPasswordHash: '$argon2id$fake$10',
      rememberPassword: true,
    });
  });

  it.each<[string, string, string]>([
    ['an invalid e-mail', 'ann@x', '请输入有效的邮箱地址。'],
    ['a short password', 'ann@x.cn', '密码至少需要 8 个字符。'],
  ])('shows its own text for %s, with no native bubble in the way', async (_what, email, text) => {
    installFakeShell();
    renderGate();
    await screen.findByText('登录后访问属于当前账号的本地数据。');
    fireEvent.click(screen.getByRole('button', { name: '注册账号' }));
    expect(screen.getByText('账号只保存在这台电脑上。')).toBeTruthy();
    expect(screen.queryByText('忘记密码')).toBeNull();
    fireEvent.change(screen.getByLabelText('邮箱'), { target: { value: email } });
    fireEvent.change(screen.getByLabelText('密码'), { target: { value: 'short' } });
    fireEvent.change(screen.getByLabelText('确认密码'), { target: { value: 'short' } });
    fireEvent.click(screen.getByRole('button', { name: '创建账号' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(document.querySelector('form')!.noValidate).toBe(true);
  });

  it('says the service is not configured and opens nothing', () => {
    const shell = installFakeShell();
    renderGate(createUnconfiguredAuthClient());
    expect(screen.getByText('认证服务未配置')).toBeTruthy();
    expect(screen.getByText('不会打开本地业务数据或启动后台任务。')).toBeTruthy();
    expect(switches(shell)).toEqual([]);
  });
});
