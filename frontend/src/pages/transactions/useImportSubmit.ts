import { useState } from 'react';
import { rawInvoke } from '../../lib/shell';
import { chunkFailureText, executeInChunks, selectImportRows, type ImportPreview, type ImportResult } from './importRules';

export interface ImportSubmitTexts {
  /** Shown when the rule leaves no row to send. */
  nothing: string;
  /** Shown for a rejection that carries no text of its own. */
  fallback: string;
}

/**
 * Recording of a preview's chosen rows, shared by both import dialogs: the rows go out in
 * chunks with progress; `progress` is set while a chunk runs (the dialogs do not close then).
 * Resolves to the result, or null after an error has been shown.
 */
export function useImportSubmit({ setBusy, setError, onSuccess }: {
  setBusy: (busy: boolean) => void;
  setError: (text: string) => void;
  onSuccess: () => void;
}) {
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);

  const submit = async (preview: ImportPreview, skipDuplicates: boolean, autoCreatePlatform: boolean, texts: ImportSubmitTexts): Promise<ImportResult | null> => {
    const rows = selectImportRows(preview.rows, skipDuplicates);
    if (rows.length === 0) {
      setError(texts.nothing);
      return null;
    }
    setBusy(true);
    setError('');
    const outcome = await executeInChunks(
      rows,
      (chunk) => rawInvoke<ImportResult>('execute_import_transactions', { validRows: chunk, autoCreatePlatform }),
      (done, total) => setProgress({ done, total }),
    );
    setProgress(null);
    setBusy(false);
    // Chunks before a failure are recorded, so the page reloads to show them.
    if (outcome.result.successCount > 0 || outcome.error === undefined) onSuccess();
    if (outcome.error !== undefined) {
      setError(chunkFailureText(outcome, texts.fallback));
      return null;
    }
    return outcome.result;
  };

  return { progress, setProgress, submit };
}
