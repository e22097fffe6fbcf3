/** The filler row above or below the rendered rows of a windowed table body. */
export function VirtualSpacerRow({ height, colSpan }: { height: number; colSpan: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" data-virtual-spacer="">
      <td colSpan={colSpan} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}

/** The filler block above or below the rendered items of a windowed list of blocks. */
export function VirtualSpacerBlock({ height }: { height: number }) {
  if (height <= 0) return null;
  return <div aria-hidden="true" data-virtual-spacer="" style={{ height }} />;
}
