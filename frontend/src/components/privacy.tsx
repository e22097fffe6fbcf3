import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { readStorage, STORAGE_KEYS, writeStorage } from '../lib/storage';

export const DEFAULT_AMOUNT_MASK = '****';

/** How an amount is shown: the mask while hiding, "--" when missing, else as text. */
export function maskAmountText(privacyMode: boolean, value: unknown, mask: string = DEFAULT_AMOUNT_MASK): string {
  if (privacyMode) return mask;
  if (value === null || value === undefined) return '--';
  return String(value);
}

export interface PrivacyContextValue {
  isPrivacyMode: boolean;
  togglePrivacyMode: () => void;
  setPrivacyMode: (on: boolean) => void;
  maskAmount: (value: unknown, mask?: string) => string;
}

const PrivacyContext = createContext<PrivacyContextValue | null>(null);

function readStoredPrivacyMode(): boolean {
  return readStorage(STORAGE_KEYS.privacyMode) === 'true';
}

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  if (target.isContentEditable) return true;
  // Also covers environments that do not compute isContentEditable.
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/**
 * Privacy mode hides amounts on every page. It is one setting for the whole
 * installation, kept in local storage, and Ctrl+H (Command+H) toggles it from
 * anywhere except while typing.
 */
export function PrivacyProvider({ children }: { children: ReactNode }) {
  const [isPrivacyMode, setMode] = useState(readStoredPrivacyMode);
  const current = useRef(isPrivacyMode);
  current.current = isPrivacyMode;

  const setPrivacyMode = useCallback((on: boolean) => {
    current.current = on;
    setMode(on);
    if (!writeStorage(STORAGE_KEYS.privacyMode, on ? 'true' : 'false')) {
      console.error('保存隐私模式设置失败:', STORAGE_KEYS.privacyMode);
    }
  }, []);

  const togglePrivacyMode = useCallback(() => setPrivacyMode(!current.current), [setPrivacyMode]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'h') return;
      if (isEditableTarget(event.target)) return;
      event.preventDefault();
      togglePrivacyMode();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [togglePrivacyMode]);

  const value = useMemo<PrivacyContextValue>(
    () => ({
      isPrivacyMode,
      togglePrivacyMode,
      setPrivacyMode,
      maskAmount: (amount, mask) => maskAmountText(isPrivacyMode, amount, mask),
    }),
    [isPrivacyMode, togglePrivacyMode, setPrivacyMode],
  );

  return <PrivacyContext.Provider value={value}>{children}</PrivacyContext.Provider>;
}

export function usePrivacy(): PrivacyContextValue {
  const value = useContext(PrivacyContext);
  if (!value) throw new Error('usePrivacy 必须在 PrivacyProvider 内部使用');
  return value;
}
