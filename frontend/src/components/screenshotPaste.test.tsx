import { describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { readPastedContent } from './screenshotPaste';

const PNG_URL = 'data:image/png;base64,iVBORw0KGgo=';

/** A paste event's clipboard data as WebKitGTK hands it over. */
function pasteEvent({ types = [] as string[], text = '', file = null as File | null } = {}) {
  const items = file ? [{ kind: 'file', type: file.type, getAsFile: () => file }] : types.map((t) => ({ kind: 'string', type: t, getAsFile: () => null }));
  const clipboardData = { items, types, getData: (t: string) => (t === 'text/plain' ? text : '') } as unknown as DataTransfer;
  return { clipboardData, preventDefault: vi.fn() };
}

describe('readPastedContent', () => {
  it('takes the event\'s own image, leaves text to the field, and asks the shell when the event is empty', async () => {
    const shell = installFakeShell();
    shell.clipboard.readImage.mockResolvedValue(PNG_URL);

    const own = pasteEvent({ file: new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' }) });
    expect(await readPastedContent(own)).toEqual({ kind: 'image', dataUrl: 'data:image/png;base64,iVBORw==' });
    expect(own.preventDefault).toHaveBeenCalled();

    const text = pasteEvent({ types: ['text/plain'], text: '今日复盘' });
    expect(await readPastedContent(text)).toEqual({ kind: 'text' });
    expect(text.preventDefault).not.toHaveBeenCalled();
    expect(shell.clipboard.readImage).not.toHaveBeenCalled();

    // An image on the X clipboard: no types, no items.
    expect(await readPastedContent(pasteEvent())).toEqual({ kind: 'image', dataUrl: PNG_URL });
    shell.clipboard.readImage.mockResolvedValue(null);
    expect(await readPastedContent(pasteEvent())).toEqual({ kind: 'nothing' });
  });
});
