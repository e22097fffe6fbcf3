// What the PDF tests need of the machine: the committed fixture's bytes, and the
// poppler readers run on a written file. Kept out of TypeScript, which has no Node types here.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function readFixture(relativePath) {
  return new Uint8Array(readFileSync(join(process.cwd(), relativePath)));
}

export function hasPoppler() {
  try {
    execFileSync('pdfinfo', ['-v'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** pdfinfo's and `pdfimages -list`'s output (each with its standard error) for the document. */
export function readWithPoppler(bytes) {
  const folder = mkdtempSync(join(tmpdir(), 'vorlane-pdf-'));
  try {
    const file = join(folder, 'document.pdf');
    writeFileSync(file, bytes);
    const run = (tool, args) => execFileSync('sh', ['-c', `${tool} "$@" 2>&1`, 'sh', ...args, file], { encoding: 'utf8' });
    return { info: run('pdfinfo', []), images: run('pdfimages', ['-list']) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
