import { useCallback, useState, type ReactNode } from 'react';
import { commandErrorText, readableFailure } from '../../lib/command';
import { joinClassNames } from '../../lib/classNames';

export const inputClass = (invalid?: boolean) =>
  joinClassNames(
    'h-9 w-full appearance-none rounded-md border bg-background px-2 text-sm text-foreground outline-none focus:ring-2 focus:ring-ring',
    invalid ? 'border-red-500' : 'border-input',
  );

/** A labelled field; the label points at the control with `htmlFor`. */
export function Field({ id, label, children, className }: { id: string; label: ReactNode; children: ReactNode; className?: string }) {
  return (
    <div className={joinClassNames('space-y-1', className)}>
      <label htmlFor={id} className="block text-xs font-medium text-muted-foreground">{label}</label>
      {children}
    </div>
  );
}

/** The text of a refused save, shown inside the dialog that stays open. */
export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return <p role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-600">{text}</p>;
}

/** One sentence per refused field, in the order of the form, inside the dialog that stays open. */
export function FieldRefusals({ errors }: { errors: Partial<Record<string, string>> }) {
  const sentences = Object.values(errors).filter((t): t is string => Boolean(t));
  if (sentences.length === 0) return null;
  return (
    <div role="alert" className="space-y-0.5 rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-600">
      {sentences.map((t) => <p key={t}>{t}</p>)}
    </div>
  );
}

export const primaryButton =
  'inline-flex h-9 items-center justify-center gap-1 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground hover:bg-primary/90 disabled:opacity-50';
export const secondaryButton =
  'inline-flex h-9 items-center justify-center gap-1 rounded-md border border-border px-4 text-sm hover:bg-accent disabled:opacity-50';

/** The optional note of an editor. */
export function NoteField({ id, value, onChange }: { id: string; value: string; onChange: (value: string) => void }) {
  return (
    <Field id={id} label="备注">
      <textarea id={id} value={value} placeholder="可选备注..." rows={2} onChange={(e) => onChange(e.target.value)}
        className="w-full rounded-md border border-input bg-background p-2 text-sm" />
    </Field>
  );
}

/**
 * The back end's own words for a refused save: a command error's detail
 * repeats its kind label in front ("参数错误: 余额不足"), which is dropped.
 */
export function refusalText(error: unknown): string {
  const cause = error instanceof Error ? error.cause : error;
  if (cause !== null && typeof cause === 'object') {
    const { message, detail } = cause as Record<string, unknown>;
    if (typeof detail === 'string' && detail.trim() !== '') {
      const prefix = typeof message === 'string' ? `${message}: ` : null;
      const own = prefix && detail.startsWith(prefix) && detail.length > prefix.length ? detail.slice(prefix.length) : detail;
      // A date refusal's detail is only the text that did not read: alone it says nothing.
      if ((cause as Record<string, unknown>).code === 'DATE_PARSE_ERROR') return readableFailure(detail);
      return readableFailure(own);
    }
  }
  return commandErrorText(error);
}

/**
 * An editor's save that waits for the command: success closes the editor, a
 * refusal keeps it open with what was typed and shows the error's text.
 */
export function useWaitingSave(onClose: () => void) {
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const reset = useCallback(() => {
    setSaving(false);
    setFailure(null);
  }, []);
  const save = async (send: () => Promise<void>) => {
    setSaving(true);
    setFailure(null);
    try {
      await send();
      onClose();
    } catch (error) {
      setFailure(refusalText(error));
    } finally {
      setSaving(false);
    }
  };
  return { saving, failure, reset, save };
}
