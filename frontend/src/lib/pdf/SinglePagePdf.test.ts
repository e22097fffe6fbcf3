// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildSinglePagePdf, dataUrlBytes, pointsOf } from './SinglePagePdf';
import { hasPoppler, readFixture, readWithPoppler } from '../../test/pdfTools.mjs';

const latin1 = (bytes: Uint8Array) => new TextDecoder('latin1').decode(bytes);
const jpeg = readFixture('src/lib/pdf/fixtures/blue-6x4.jpg');
const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);

describe('SinglePagePdf', () => {
  it.each([
    [1240, 1600, '[0 0 620 800]', '/Length 31'],
    [1241, 1601, '[0 0 621 801]', '/Length 31'],
    [6, 4, '[0 0 3 2]', '/Length 27'],
    [20000, 3, '[0 0 10000 2]', '/Length 31'],
  ])('a %i x %i picture makes the page %s with content %s', (width, height, box, length) => {
    const text = latin1(buildSinglePagePdf(width, height, jpeg));
    expect(text).toContain(`/MediaBox ${box}`);
    expect(text).toContain(`/Width ${width} /Height ${height}`);
    expect(text).toContain(`4 0 obj\n<< ${length} >>\nstream\nq\n`);
    expect(text).toContain(`/Length ${jpeg.length} >>`);
  });

  it('points every cross-reference entry at its object and startxref at the table', () => {
    const bytes = buildSinglePagePdf(1240, 1600, jpeg);
    const text = latin1(bytes);
    expect(text.startsWith('%PDF-1.4\n1 0 obj\n')).toBe(true);
    const xrefAt = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)?.[1]);
    expect(text.slice(xrefAt, xrefAt + 5)).toBe('xref\n');
    const entries = text.slice(xrefAt).split('\n').slice(3, 8);
    expect(entries).toHaveLength(5);
    entries.forEach((entry: string, index: number) => {
      expect(entry).toMatch(/^\d{10} 00000 n $/);
      const offset = Number(entry.slice(0, 10));
      expect(text.slice(offset, offset + 8)).toBe(`${index + 1} 0 obj\n`);
    });
    // The picture's bytes sit unchanged between its stream keywords.
    const start = text.indexOf('stream\n', text.indexOf('5 0 obj')) + 'stream\n'.length;
    expect(sameBytes(bytes.slice(start, start + jpeg.length), jpeg)).toBe(true);
    expect(text.slice(start + jpeg.length)).toMatch(/^\nendstream\nendobj\nxref\n/);
  });

  it('decodes the payload of a data URL', () => {
    expect(Array.from(dataUrlBytes('data:image/jpeg;base64,/9j/AA=='))).toEqual([0xff, 0xd8, 0xff, 0x00]);
  });

  // A real reader must open the file without repairing it.
  it.runIf(hasPoppler())('opens in pdfinfo and pdfimages without a warning', () => {
    const { info, images } = readWithPoppler(buildSinglePagePdf(6, 4, jpeg));
    expect(info).toMatch(/Pages:\s+1/);
    expect(info).toMatch(/Page size:\s+3 x 2 pts/);
    expect(info).toMatch(/PDF version:\s+1\.4/);
    expect(info + images).not.toMatch(/Syntax (Error|Warning)|repair/i);
    expect(images).toMatch(/\b6\s+4\s+rgb\s+3\s+8\s+jpeg\b/);
  });

  it('rounds half a pixel up', () => {
    expect([pointsOf(1240), pointsOf(1241), pointsOf(1)]).toEqual([620, 621, 1]);
  });
});
