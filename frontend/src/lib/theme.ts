import { useCallback, useEffect, useState } from 'react';
import { readUserFlag, STORAGE_KEYS, writeUserFlag } from './storage';

export function readDarkMode(userId: string | null | undefined): boolean {
  return readUserFlag(STORAGE_KEYS.darkMode, userId, true);
}

/** Adds or removes the class "dark" on the document root. */
export function applyDarkClass(dark: boolean, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', dark);
}

/**
 * The current user's theme. It is read again whenever the user changes and
 * the root class follows every change; setting it stores the choice for this
 * user only.
 */
export function useDarkMode(userId: string | null | undefined): [boolean, (dark: boolean) => void] {
  const [dark, setDark] = useState(() => readDarkMode(userId));

  useEffect(() => {
    setDark(readDarkMode(userId));
  }, [userId]);

  useEffect(() => {
    applyDarkClass(dark);
  }, [dark]);

  const update = useCallback(
    (next: boolean) => {
      writeUserFlag(STORAGE_KEYS.darkMode, userId, next);
      setDark(next);
    },
    [userId],
  );

  return [dark, update];
}
