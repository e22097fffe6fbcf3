import type { ComponentType, ReactNode } from 'react';
import { joinClassNames } from '../lib/classNames';

type Icon = ComponentType<{ className?: string }>;

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-3">
      <h3 className="border-b border-border pb-2 text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

export interface ActionRowProps {
  icon: Icon;
  label: string;
  description: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
}

/** A maintenance action: the whole row is one button, inert while disabled. */
export function ActionRow({ icon: Glyph, label, description, onClick, disabled = false, danger = false }: ActionRowProps) {
  return (
    <button type="button" onClick={onClick} disabled={disabled} data-action={label}
      className={joinClassNames(
        'flex w-full items-center gap-3 rounded-md border px-3 py-2.5 text-left transition-colors',
        danger ? 'border-red-500/40 hover:bg-red-500/10' : 'border-border hover:bg-accent',
        disabled && 'cursor-not-allowed opacity-50 hover:bg-transparent',
      )}>
      <span className={joinClassNames('flex h-9 w-9 shrink-0 items-center justify-center rounded-md',
        danger ? 'bg-red-500/15 text-red-600' : 'bg-primary/15 text-primary')}>
        <Glyph className="h-4 w-4" aria-hidden />
      </span>
      <span className="min-w-0">
        <span className={joinClassNames('block text-sm font-medium', danger && 'text-red-600')}>{label}</span>
        <span className="block text-xs text-muted-foreground">{description}</span>
      </span>
    </button>
  );
}

export function SwitchRow({ label, checked, onChange, disabled = false }: { label: string; checked: boolean; onChange: (next: boolean) => void; disabled?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-3 py-1">
      <span className="text-sm">{label}</span>
      <button type="button" role="switch" aria-checked={checked} aria-label={label} disabled={disabled}
        onClick={() => onChange(!checked)}
        className={joinClassNames('relative h-6 w-11 shrink-0 rounded-full transition-colors',
          checked ? 'bg-primary' : 'bg-muted-foreground/30', disabled && 'cursor-not-allowed opacity-50')}>
        <span className={joinClassNames('absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all',
          checked ? 'left-[1.375rem]' : 'left-0.5')} />
      </button>
    </div>
  );
}

export function TabButton({ icon: Glyph, label, active, onClick }: { icon: Icon; label: string; active: boolean; onClick: () => void }) {
  return (
    <button type="button" role="tab" aria-selected={active} onClick={onClick}
      className={joinClassNames('flex h-9 w-full items-center gap-2 rounded-md px-3 text-sm',
        active ? 'bg-primary/15 font-medium text-primary' : 'text-muted-foreground hover:bg-accent hover:text-foreground')}>
      <Glyph className="h-4 w-4 shrink-0" aria-hidden />
      <span>{label}</span>
    </button>
  );
}
