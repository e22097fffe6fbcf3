/** A row of buttons of which one is pressed: a small switch of one of the sub-tabs' choices. */
export function ToggleGroup<T extends string>({ options, value, onChange, label }: {
  options: readonly { id: T; label: string }[];
  value: T;
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div role="group" aria-label={label} className="inline-flex overflow-hidden rounded-md border border-border text-xs">
      {options.map((o) => (
        <button key={o.id} type="button" aria-pressed={value === o.id} onClick={() => onChange(o.id)}
          className={`px-2.5 py-1.5 ${value === o.id ? 'bg-primary text-primary-foreground' : 'hover:bg-accent'}`}>
          {o.label}
        </button>
      ))}
    </div>
  );
}
