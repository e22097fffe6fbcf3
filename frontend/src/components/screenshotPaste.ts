import { rawInvoke, readClipboardImage } from '../lib/shell';

export const NOTHING_TO_PASTE_TEXT = '剪贴板中没有可粘贴的截图或文字';

/** What a paste brought: an image (as a data URL), text the field takes as usual, or nothing usable. */
export type PastedContent = { kind: 'image'; dataUrl: string } | { kind: 'text' } | { kind: 'nothing' };

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('读取截图失败'));
    reader.readAsDataURL(file);
  });
}

/**
 * Reads what a paste brings. An image the event carries comes first; text is left to the
 * field. An event with neither is what WebKitGTK delivers for an image on the X clipboard
 * (a screenshot tool's, xclip's, the app's own long picture): the shell reads that image.
 * `event.preventDefault` is called, before any wait, when the event carries an image.
 */
export async function readPastedContent(event: { clipboardData: DataTransfer | null; preventDefault(): void }): Promise<PastedContent> {
  const data = event.clipboardData;
  const item = data ? [...data.items].find((i) => i.kind === 'file' && i.type.startsWith('image/')) : undefined;
  const file = item?.getAsFile() ?? null;
  if (file) {
    event.preventDefault();
    return { kind: 'image', dataUrl: await readDataUrl(file) };
  }
  if (data && (data.getData('text/plain') !== '' || [...data.types].some((t) => t.startsWith('text/')))) return { kind: 'text' };
  // No default is prevented here: whatever the web view can still paste by itself, it does.
  const dataUrl = await readClipboardImage();
  return dataUrl ? { kind: 'image', dataUrl } : { kind: 'nothing' };
}

/** Stores a pasted screenshot with the journal's images; the Markdown snippet that shows it. */
export async function saveScreenshot(dataUrl: string): Promise<string> {
  const saved = await rawInvoke<{ markdownSnippet: string }>('save_journal_image', { input: { base64Data: dataUrl } });
  return saved.markdownSnippet;
}
