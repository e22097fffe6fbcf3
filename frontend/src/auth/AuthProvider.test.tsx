import { describe, expect, it } from 'vitest';
import { act, render, waitFor } from '@testing-library/react';
import { AuthProvider, useAuth, type AuthContextValue } from './AuthProvider';
import { createLocalAuthClient } from './authClient';
import { buildOfflineSession } from './authRules';
import { installFakeShell } from '../test/fakeShell';
import { USER_DATABASE_SWITCHED_EVENT } from '../lib/shell';

describe('AuthProvider', () => {
  it('announces a change of databases only once the back end has switched', async () => {
    const shell = installFakeShell();
    // The order of switches and announcements as the back end and the other windows see them.
    const seen: string[] = [];
    shell.invoke.mockImplementation(async (cmd, args) => {
      if (cmd !== 'switch_user_database') return null;
      if (args.userId === 'broken') {
        seen.push('refused broken');
        throw { code: 'DB_ERROR', detail: '数据库错误: disk I/O error' };
      }
      seen.push(`switch ${String(args.userId)}`);
      return null;
    });
    shell.listen(USER_DATABASE_SWITCHED_EVENT, (e) => seen.push(`announce ${JSON.stringify(e.payload)}`));
    shell.account.signIn.mockResolvedValueOnce({ id: 'u-7', email: 'ann@x.cn', displayName: 'Ann', createdAt: 'c' });

    let auth!: AuthContextValue;
    function Probe() {
      auth = useAuth();
      return null;
    }
    const client = createLocalAuthClient();
    render(
      <AuthProvider client={client}>
        <Probe />
      </AuthProvider>,
    );
    await waitFor(() => expect(seen).toEqual(['switch null', 'announce {"userId":null}']));

    await act(() => client.signInWithPassword('ann@x.cn', 'password-1').then(() => {}));
    await waitFor(() => expect(auth.user?.id).toBe('u-7'));
    await act(() => auth.setOfflineSession(buildOfflineSession('broken', 'b@x.cn')));
    await act(() => auth.signOut());

    expect(seen).toEqual([
      'switch null',
      'announce {"userId":null}',
      'switch u-7',
      'announce {"userId":"u-7"}',
      // A refused switch leaves the windows on what they show.
      'refused broken',
      'switch null',
      'announce {"userId":null}',
    ]);
  });
});
