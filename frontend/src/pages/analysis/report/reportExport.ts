/**
 * The three ways out of the report dialog: a PNG file, a one-page PDF file and
 * an image on the clipboard. Each starts from the poster element drawn onto a
 * canvas at twice its size, so the saved picture stays sharp when zoomed or
 * printed.
 */
import html2canvas from 'html2canvas';
import { invokeCommand } from '../../../lib/command';
import { canvasToSinglePagePdf } from '../../../lib/pdf/SinglePagePdf';
import { saveFileDialog, type FileFilter } from '../../../lib/shell';
import { readLastExportDirectory, writeLastExportDirectory } from '../../../lib/storage';
import { POSTER_BACKGROUND } from './AnalyticsReportPoster';
import { folderOf, joinFolder, reportFileName } from './reportRules';

export const POSTER_MISSING_TEXT = '未找到海报容器';

export type PosterRenderer = (poster: HTMLElement) => Promise<HTMLCanvasElement>;

// html2canvas finds each font's baseline with a 1 x 1 probe image that it puts
// inline on a line of text, in a box it adds at the end of <body>. The page's
// style reset makes every image a block, which drops the probe below the line
// and every drawn text with it; while drawing, such images are inline again.
// No image of the page itself sits directly in a box at the body's top level.
const BASELINE_PROBE_RULE = 'body > div > img { display: inline !important; }';

export const renderPosterCanvas: PosterRenderer = async (poster) => {
  const style = document.createElement('style');
  style.textContent = BASELINE_PROBE_RULE;
  document.head.appendChild(style);
  try {
    return await html2canvas(poster, {
      scale: 2,
      useCORS: true,
      backgroundColor: POSTER_BACKGROUND,
      logging: false,
      // html2canvas copies the whole document before drawing; the page behind the
      // dialog (charts of years of rows) is left out, which halves the time.
      ignoreElements: (element) => !(element.contains(poster) || poster.contains(element) || element.closest('head') !== null),
    });
  } finally {
    style.remove();
  }
};

function posterCanvas(poster: HTMLElement | null, render: PosterRenderer): Promise<HTMLCanvasElement> {
  if (!poster) return Promise.reject(new Error(POSTER_MISSING_TEXT));
  return render(poster);
}

function blobDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('读取文件数据失败'));
    reader.readAsDataURL(blob);
  });
}

export type ReportFormat = 'png' | 'pdf';

interface FormatSpec {
  dialogTitle: string;
  filter: FileFilter;
  /** The rendered canvas as the data URL the back end writes out. */
  encode: (canvas: HTMLCanvasElement) => Promise<string>;
}

const FORMATS: Record<ReportFormat, FormatSpec> = {
  png: {
    dialogTitle: '保存复盘报告图片',
    filter: { name: 'PNG图片', extensions: ['png'] },
    encode: async (canvas) => canvas.toDataURL('image/png'),
  },
  pdf: {
    dialogTitle: '保存复盘报告为 PDF 文档',
    filter: { name: 'PDF文档', extensions: ['pdf'] },
    encode: (canvas) => blobDataUrl(canvasToSinglePagePdf(canvas)),
  },
};

export interface SaveReportOptions {
  format: ReportFormat;
  poster: HTMLElement | null;
  userId: string | null | undefined;
  now: Date;
  render?: PosterRenderer;
}

/**
 * Draws the poster, asks where to save it and writes it there. Resolves with
 * the written path, or null when the user cancelled the save dialog (nothing
 * is remembered then). Any failure rejects.
 */
export async function saveReport({ format, poster, userId, now, render = renderPosterCanvas }: SaveReportOptions): Promise<string | null> {
  const kind = FORMATS[format];
  const canvas = await posterCanvas(poster, render);
  const base64Data = await kind.encode(canvas);
  const fileName = reportFileName(now, format);
  const folder = readLastExportDirectory(userId) ?? (await invokeCommand<string>('get_default_export_directory'));
  const chosen = await saveFileDialog({
    title: kind.dialogTitle,
    defaultPath: joinFolder(folder, fileName),
    filters: [kind.filter],
  });
  if (chosen === null || chosen.trim() === '') return null;
  const chosenFolder = folderOf(chosen);
  if (chosenFolder !== null) writeLastExportDirectory(userId, chosenFolder);
  return invokeCommand<string>('save_base64_image_data', { input: { exportPath: chosen, fileName, base64Data } });
}

export type CopyOutcome = { kind: 'copied' } | { kind: 'render-failed'; error: unknown } | { kind: 'no-blob' } | { kind: 'refused'; error: unknown };

class NoBlobError extends Error {}

function canvasBlob(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new NoBlobError('生成图片失败'))), 'image/png');
  });
}

/**
 * Puts the poster on the clipboard as a PNG. The web view grants a clipboard
 * write only while the click that asked for it is being handled, and drawing
 * the poster takes longer than that; so the write is started at once, with an
 * item whose picture is the promise of the drawing. Must be called from the
 * click handler itself, before any await.
 */
export function copyReportToClipboard(poster: HTMLElement | null, render: PosterRenderer = renderPosterCanvas): Promise<CopyOutcome> {
  let renderFailure: { error: unknown } | null = null;
  const blob = posterCanvas(poster, render)
    .then(canvasBlob)
    .catch((error: unknown) => {
      renderFailure = { error };
      throw error;
    });
  // Nobody else may see the rejection first: it is read through the write below.
  blob.catch(() => {});

  let written: Promise<void>;
  try {
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) throw new Error('剪贴板不可用');
    written = navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
  } catch (error) {
    written = Promise.reject(error);
  }

  return written.then(
    (): CopyOutcome => ({ kind: 'copied' }),
    async (error: unknown): Promise<CopyOutcome> => {
      // A write refused before the picture was ready still waits for it, so
      // that a failed drawing is reported as such and not as a refusal.
      await blob.catch(() => {});
      const failure = renderFailure as { error: unknown } | null;
      if (failure) return failure.error instanceof NoBlobError ? { kind: 'no-blob' } : { kind: 'render-failed', error: failure.error };
      return { kind: 'refused', error };
    },
  );
}
