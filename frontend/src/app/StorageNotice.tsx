import { useEffect, useState } from 'react';

import { STORAGE_CHANGED_EVENT } from '../lib/accountEvents';
import { getStorageNotice } from '../lib/shell';

/**
 * A standing line above the pages while the ledger is open for reading only (its data
 * disk has no room): the person reads why every save fails and what still works. Read
 * at mount and again after a user switch or a settings save, which may open the ledger
 * elsewhere.
 */
export function StorageNotice() {
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const read = () => {
      getStorageNotice()
        .then((text) => {
          if (live) setNotice(text);
        })
        .catch((error: unknown) => console.error('读取存储状态失败:', error));
    };
    read();
    window.addEventListener(STORAGE_CHANGED_EVENT, read);
    return () => {
      live = false;
      window.removeEventListener(STORAGE_CHANGED_EVENT, read);
    };
  }, []);
  if (notice === null) return null;
  return (
    <div
      role="alert"
      data-testid="storage-notice"
      className="shrink-0 border-b border-amber-300 bg-amber-50 px-5 py-2 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-200"
    >
      {notice}
    </div>
  );
}
