import { useState } from 'react';
import { rawInvoke } from '../../lib/shell';
import { importErrorText, selectImportRows, type ImportPreview, type ImportResult } from './importRules';

export interface ImportSubmitTexts {
  /** Shown when the rule leaves no row to send. */
  nothing: string;
  /** Shown for a rejection that carries no text of its own. */
  fallback: string;
}

/**
 * Recording of a preview's chosen rows, shared by both import dialogs. The rows go out in
 * one `execute_import_transactions`: the back end records them in one transaction,
 * replays each account and security once and recalculates each account's daily series
 * once from its earliest row, which pieces sent one after another would each redo.
 * `sending` is the number of rows on their way (the dialogs do not close then).
 * Resolves to the result, or null after an error has been shown.
 */
export function useImportSubmit({ setBusy, setError, onSuccess }: {
  setBusy: (busy: boolean) => void;
  setError: (text: string) => void;
  onSuccess: () => void;
}) {
  const [sending, setSending] = useState<number | null>(null);

  const submit = async (preview: ImportPreview, skipDuplicates: boolean, autoCreatePlatform: boolean, texts: ImportSubmitTexts): Promise<ImportResult | null> => {
    const rows = selectImportRows(preview.rows, skipDuplicates);
    if (rows.length === 0) {
      setError(texts.nothing);
      return null;
    }
    setBusy(true);
    setError('');
    setSending(rows.length);
    try {
      const result = await rawInvoke<ImportResult>('execute_import_transactions', { validRows: rows, autoCreatePlatform });
      onSuccess();
      return result;
    } catch (error) {
      setError(importErrorText(error, texts.fallback));
      return null;
    } finally {
      setSending(null);
      setBusy(false);
    }
  };

  return { sending, setSending, submit };
}
