import { afterEach, describe, expect, it, vi } from 'vitest';

const html2canvas = vi.hoisted(() => vi.fn());
vi.mock('html2canvas', () => ({ default: html2canvas }));

import { renderPosterCanvas } from './reportExport';

type Options = { scale: number; useCORS: boolean; backgroundColor: string; logging: boolean; ignoreElements: (e: Element) => boolean };

afterEach(() => {
  html2canvas.mockReset();
  document.head.innerHTML = '';
  document.body.innerHTML = '';
});

function page() {
  document.head.innerHTML = '<link rel="stylesheet" href="/assets/index.css"><style>.x{}</style>';
  document.body.innerHTML = `
    <div id="root"><section id="charts"><svg id="chart"></svg></section></div>
    <div id="portal"><div role="dialog"><div id="poster"><span id="inside">+****</span></div><div id="controls"></div></div></div>`;
  const $ = (id: string) => document.getElementById(id)!;
  return { $, poster: $('poster') };
}

describe('drawing the poster', () => {
  it('draws at twice the size on the poster background and copies only what the poster needs', async () => {
    const { $, poster } = page();
    const canvas = document.createElement('canvas');
    html2canvas.mockResolvedValue(canvas);
    expect(await renderPosterCanvas(poster)).toBe(canvas);
    const [target, options] = html2canvas.mock.calls[0] as [HTMLElement, Options];
    expect(target).toBe(poster);
    expect(options).toMatchObject({ scale: 2, useCORS: true, backgroundColor: '#0f172a', logging: false });
    const kept = (el: Element) => !options.ignoreElements(el);
    // The style sheets, the poster's ancestors and its content stay; the page behind goes.
    expect([...document.head.children].every(kept)).toBe(true);
    expect([document.body, $('portal'), poster, $('inside')].every(kept)).toBe(true);
    expect([$('root'), $('charts'), $('chart'), $('controls')].some(kept)).toBe(false);
  });

  it('puts the baseline probe inline only while drawing, also when drawing fails', async () => {
    const { poster } = page();
    const during: string[] = [];
    const probeRule = () => [...document.head.querySelectorAll('style')].map((s) => s.textContent ?? '').find((t) => t.includes('img'));
    html2canvas.mockImplementation(async () => {
      during.push(probeRule() ?? 'none');
      throw new Error('boom');
    });
    await expect(renderPosterCanvas(poster)).rejects.toThrow('boom');
    expect(during[0]).toMatch(/body > div > img \{ display: inline/);
    expect(probeRule()).toBeUndefined();
  });
});
