import { useState } from 'react';
import { Info } from 'lucide-react';
import type { Tone } from './tStatisticsRules';

export const TONE_CLASS: Record<Tone, string> = { rise: 'text-finance-rise', fall: 'text-finance-fall', plain: 'text-foreground' };

/** A label with a small info button whose explanation shows on hover and on keyboard focus. */
export function ExplainedLabel({ label, explanation, className = '' }: { label: string; explanation: string; className?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <span className={`relative inline-flex items-center gap-1 ${className}`}>
      <span>{label}</span>
      <button type="button" aria-label={`解释：${label}`} aria-expanded={open}
        onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)} onFocus={() => setOpen(true)} onBlur={() => setOpen(false)}
        className="inline-flex h-4 w-4 items-center justify-center rounded-full text-muted-foreground hover:text-foreground focus:outline-none focus-visible:ring-1 focus-visible:ring-ring">
        <Info className="h-3 w-3" aria-hidden />
      </button>
      {open && (
        <span role="tooltip" className="absolute left-0 top-full z-30 mt-1 w-64 rounded-md border border-border bg-popover p-2 text-xs font-normal leading-relaxed text-popover-foreground shadow-lg">
          {explanation}
        </span>
      )}
    </span>
  );
}

