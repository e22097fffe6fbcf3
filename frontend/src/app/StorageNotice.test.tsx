import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { STORAGE_CHANGED_EVENT } from '../lib/accountEvents';
import { installFakeShell } from '../test/fakeShell';
import { StorageNotice } from './StorageNotice';

describe('StorageNotice', () => {
  afterEach(() => {
    delete (window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__;
  });

  it('shows the notice the shell reports and reads it again after the ledger may have moved', async () => {
    const shell = installFakeShell();
    shell.app.storageNotice.mockResolvedValue('磁盘空间不足，账本已只读打开：/data。');
    render(<StorageNotice />);
    expect((await screen.findByRole('alert')).textContent).toContain('磁盘空间不足，账本已只读打开');

    // A move to a disk with room clears it.
    shell.app.storageNotice.mockResolvedValue(null);
    await act(async () => {
      window.dispatchEvent(new Event(STORAGE_CHANGED_EVENT));
    });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
