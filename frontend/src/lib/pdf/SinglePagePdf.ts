/**
 * A one-page PDF 1.4 document around one JPEG picture, written by hand: five
 * objects, a cross-reference table and a trailer. The page is the picture at
 * half its pixel count per side, so a poster drawn at double resolution prints
 * at its on-screen size in points.
 */

const encoder = new TextEncoder();

function ascii(text: string): Uint8Array {
  return encoder.encode(text);
}

/** Page size in points of a picture of `pixels` pixels: half, rounded. */
export function pointsOf(pixels: number): number {
  return Math.round(pixels * 0.5);
}

/** The document's bytes for a JPEG of `width` × `height` pixels. */
export function buildSinglePagePdf(width: number, height: number, jpeg: Uint8Array): Uint8Array {
  const w = pointsOf(width);
  const h = pointsOf(height);
  const content = `q\n${w} 0 0 ${h} 0 0 cm\n/Im0 Do\nQ\n`;
  const heads = [
    '%PDF-1.4\n',
    '1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n',
    '2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n',
    `3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >> >>\nendobj\n`,
    `4 0 obj\n<< /Length ${ascii(content).length} >>\nstream\n${content}\nendstream\nendobj\n`,
    `5 0 obj\n<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`,
  ].map(ascii);
  const imageTail = ascii('\nendstream\nendobj\n');

  // Each object starts where the previous part ends; the header is not an object.
  const offsets: number[] = [];
  let position = 0;
  heads.forEach((part, index) => {
    if (index > 0) offsets.push(position);
    position += part.length;
  });
  const xrefOffset = position + jpeg.length + imageTail.length;
  const entries = offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  const tail = ascii(`xref\n0 6\n0000000000 65535 f \n${entries}trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${xrefOffset}\n%%EOF\n`);

  const out = new Uint8Array(xrefOffset + tail.length);
  let at = 0;
  for (const part of [...heads, jpeg, imageTail, tail]) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The bytes of a data URL's base64 payload. */
export function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  const binary = atob(comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The canvas as a one-page PDF, its picture a JPEG of quality 0.95. */
export function canvasToSinglePagePdf(canvas: HTMLCanvasElement): Blob {
  const jpeg = dataUrlBytes(canvas.toDataURL('image/jpeg', 0.95));
  return new Blob([buildSinglePagePdf(canvas.width, canvas.height, jpeg) as BlobPart], { type: 'application/pdf' });
}

/** The writer as the report dialog uses it. */
export const SinglePagePdf = { build: buildSinglePagePdf, fromCanvas: canvasToSinglePagePdf } as const;
