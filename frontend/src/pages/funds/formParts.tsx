import type { ReactNode } from 'react';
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

export const primaryButton =
  'inline-flex h-9 items-center justify-center gap-1 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground hover:bg-primary/90 disabled:opacity-50';
export const secondaryButton =
  'inline-flex h-9 items-center justify-center gap-1 rounded-md border border-border px-4 text-sm hover:bg-accent disabled:opacity-50';
