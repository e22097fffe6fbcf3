import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { VorlaneShell } from '../../../lib/shell';
import { installFakeShell } from '../../../test/fakeShell';
import { readFixture } from '../../../test/pdfTools.mjs';
import { ReportExportDialog } from './ReportExportDialog';
import type { PosterRenderer } from './reportExport';
import type { ReportData } from './reportRules';

vi.mock('../../../auth/AuthProvider', () => ({ useAuthSession: () => ({ user: { id: 'u-1' } }) }));

const data: ReportData = {
  metrics: { totalProfit: '1500', cumulativeReturn: '0.15', maxDrawdown: '0.05', endAsset: '11500', annualizedReturn: '0.3', sharpeRatio: '1.1' },
  outcome: { winRate: '0.6', winCycles: 3, lossCycles: 2, profitLossRatio: '2', totalCycles: 5, averageProfit: '800', averageLoss: '-450', averageHoldingDays: '4' },
  assetTrend: [{ dailyReturnRate: '0' }, { dailyReturnRate: '0.15' }],
  tagMatrix: { items: [{ tagName: '趋势低吸', category: 'STRATEGY', totalTrades: 3, winRate: 0.67, expectancy: '420' }] },
  rangeText: '2026-01-01 ~ 2026-03-31',
};

const jpegUrl = `data:image/jpeg;base64,${btoa(String.fromCharCode(...readFixture('src/lib/pdf/fixtures/blue-6x4.jpg')))}`;

/** Stands in for html2canvas: jsdom lays nothing out. */
function fakeCanvas(blob: Blob | null = new Blob(['png'], { type: 'image/png' })) {
  return {
    width: 1240,
    height: 1600,
    toDataURL: (type: string) => (type === 'image/jpeg' ? jpegUrl : 'data:image/png;base64,iVBORw0K'),
    toBlob: (callback: (b: Blob | null) => void) => callback(blob),
  } as unknown as HTMLCanvasElement;
}

const fixedNow = () => new Date(2026, 2, 31, 14, 5, 9);

function show(renderPoster: PosterRenderer = async () => fakeCanvas()) {
  return render(<ReportExportDialog isOpen onClose={() => {}} renderPoster={renderPoster} now={fixedNow} {...data} />);
}

type Shell = ReturnType<typeof installFakeShell>;

function answer(shell: Shell, replies: Record<string, (args: Record<string, unknown>) => unknown>) {
  shell.invoke.mockImplementation(async (cmd, args) => {
    const reply = replies[cmd];
    if (!reply) throw new Error(`unexpected ${cmd}`);
    return reply(args);
  });
}

const poster = () => document.querySelector('[data-report-poster]') as HTMLElement;
const posterText = (name: string) => document.querySelector(`[data-poster="${name}"]`)?.textContent;

let shell: Shell;
beforeEach(() => {
  shell = installFakeShell();
});

// What the user picks in the native save dialog.
const saveDialog = () => shell.dialog.save as unknown as Mock<VorlaneShell['dialog']['save']>;
const choose = (path: string | null) => saveDialog().mockResolvedValue(path);
const chooseOnce = (path: string | null) => saveDialog().mockResolvedValueOnce(path);

describe('report dialog', () => {
  it('shows the poster masked at first and the real amounts on request', async () => {
    show();
    expect(screen.getByRole('dialog').textContent).toContain('📑 导出专业复盘报告 (PDF / 长图)');
    expect(posterText('profit')).toBe('+****');
    expect(posterText('pattern')).toContain('期望值: ****');
    expect(poster().textContent).toContain('金额已脱敏');
    fireEvent.click(screen.getByLabelText('金额已脱敏 (隐藏本金)'));
    expect((screen.getByLabelText('显示真实具体金额') as HTMLInputElement).checked).toBe(false);
    expect(posterText('profit')).toBe('+¥1,500.00');
    expect(posterText('pattern')).toContain('期望值: ¥420');
    expect(poster().textContent).not.toContain('金额已脱敏');
    fireEvent.click(screen.getByLabelText('包含收益率走势折线'));
    expect(posterText('curve')).toBeUndefined();
    await waitFor(() => expect(posterText('version')).toBe('版本 v0.7.1'));
  });

  it('keeps author and motto in storage; a cleared author prints the default and starts as it again', () => {
    const first = show();
    const author = screen.getByPlaceholderText('输入个人昵称或操盘手签名...');
    expect(author).toHaveProperty('value', '独立交易者');
    fireEvent.change(author, { target: { value: '' } });
    expect(posterText('author')).toBe('独立交易者');
    expect(localStorage.getItem('tsl_report_author_name')).toBe('');

    const picker = screen.getByLabelText('快速选用预设金句') as HTMLSelectElement;
    expect(picker.options[0]).toHaveProperty('disabled', true);
    fireEvent.change(picker, { target: { value: '截断亏损，让利润奔跑。只做符合自己交易系统的单子。' } });
    expect(picker.value).toBe('');
    expect(posterText('motto')).toBe('“截断亏损，让利润奔跑。只做符合自己交易系统的单子。”');
    expect(localStorage.getItem('tsl_report_quote_text')).toBe('截断亏损，让利润奔跑。只做符合自己交易系统的单子。');
    fireEvent.change(screen.getByLabelText('交易心得 & 复盘座右铭'), { target: { value: '' } });
    expect(posterText('motto')).toBeUndefined();

    first.unmount();
    localStorage.setItem('tsl_report_author_name', '');
    localStorage.setItem('tsl_report_quote_text', '知行合一');
    show();
    expect(screen.getByPlaceholderText('输入个人昵称或操盘手签名...')).toHaveProperty('value', '独立交易者');
    expect(posterText('motto')).toBe('“知行合一”');
  });
});

describe('saving', () => {
  it('saves a PNG where the user chose, remembers the folder and shows the path', async () => {
    const saved: Record<string, unknown>[] = [];
    answer(shell, {
      get_default_export_directory: () => '/data/u-1/exports',
      save_base64_image_data: (args) => {
        saved.push(args.input as Record<string, unknown>);
        return '/home/u/报告/r.png';
      },
    });
    choose('/home/u/报告/r.png');
    show();
    fireEvent.click(screen.getByRole('button', { name: '保存为高清 PNG' }));
    expect((screen.getByRole('button', { name: '生成中...' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '导出为 PDF 报告' }) as HTMLButtonElement).disabled).toBe(true);

    expect(await screen.findByText('复盘报告导出成功')).toBeTruthy();
    expect(screen.getByText('专业复盘报告已成功保存至以下路径：')).toBeTruthy();
    expect(screen.getByText('/home/u/报告/r.png')).toBeTruthy();
    expect(shell.dialog.save).toHaveBeenCalledWith({
      title: '保存复盘报告图片',
      defaultPath: '/data/u-1/exports/投资复盘报告_20260331_140509.png',
      filters: [{ name: 'PNG图片', extensions: ['png'] }],
    });
    expect(saved).toEqual([{ exportPath: '/home/u/报告/r.png', fileName: '投资复盘报告_20260331_140509.png', base64Data: 'data:image/png;base64,iVBORw0K' }]);
    expect(localStorage.getItem('export.lastDirectory.u-1')).toBe('/home/u/报告');
  });

  it('proposes the remembered folder and sends a PDF data URL', async () => {
    localStorage.setItem('export.lastDirectory.u-1', '/home/u/docs');
    let base64Data = '';
    answer(shell, {
      save_base64_image_data: (args) => {
        base64Data = (args.input as { base64Data: string }).base64Data;
        return '/home/u/docs/r.pdf';
      },
    });
    choose('/home/u/docs/r.pdf');
    show();
    fireEvent.click(screen.getByRole('button', { name: '导出为 PDF 报告' }));
    expect((screen.getByRole('button', { name: '打包中...' }) as HTMLButtonElement).disabled).toBe(true);
    await screen.findByText('/home/u/docs/r.pdf');
    expect(shell.dialog.save).toHaveBeenCalledWith(
      expect.objectContaining({ title: '保存复盘报告为 PDF 文档', defaultPath: '/home/u/docs/投资复盘报告_20260331_140509.pdf', filters: [{ name: 'PDF文档', extensions: ['pdf'] }] }),
    );
    expect(base64Data.startsWith('data:application/pdf;base64,')).toBe(true);
    const pdf = atob(base64Data.split(',')[1] ?? '');
    expect(pdf).toMatch(/^%PDF-1\.4\n[\s\S]*\/MediaBox \[0 0 620 800\][\s\S]*\/Width 1240 \/Height 1600/);
    expect(shell.invoke).not.toHaveBeenCalledWith('get_default_export_directory', expect.anything());
  });

  it('does nothing more when the save dialog is cancelled or left blank', async () => {
    localStorage.setItem('export.lastDirectory.u-1', '/home/u/docs');
    answer(shell, {});
    show();
    for (const choice of [null, '  ']) {
      chooseOnce(choice);
      fireEvent.click(screen.getByRole('button', { name: '保存为高清 PNG' }));
      await waitFor(() => expect((screen.getByRole('button', { name: '保存为高清 PNG' }) as HTMLButtonElement).disabled).toBe(false));
    }
    expect(shell.dialog.save).toHaveBeenCalledTimes(2);
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(localStorage.getItem('export.lastDirectory.u-1')).toBe('/home/u/docs');
    expect(shell.dialog.message).not.toHaveBeenCalled();
    expect(screen.queryByText('复盘报告导出成功')).toBeNull();
  });

  it.each([
    ['保存为高清 PNG', '保存复盘报告图片失败:', '保存图片失败: 写入图片失败: 权限不足'],
    ['导出为 PDF 报告', '生成 PDF 报告失败:', '生成 PDF 失败: 写入图片失败: 权限不足'],
  ])('reports a failed write of %s', async (button, log, alert) => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    answer(shell, {
      get_default_export_directory: () => '/data/exports',
      save_base64_image_data: () => {
        throw { code: 'INVALID_ARGUMENT', message: '写入图片失败: 权限不足', detail: '写入图片失败: 权限不足' };
      },
    });
    choose('/ro/r.x');
    show();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith(alert));
    expect(console).toHaveBeenCalledWith(log, expect.anything());
    console.mockRestore();
  });

  it('reports a poster that cannot be drawn and runs one action at a time', async () => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    let fail: (error: Error) => void = () => {};
    const renderPoster = vi.fn(() => new Promise<HTMLCanvasElement>((_, reject) => (fail = reject)));
    show(renderPoster);
    fireEvent.click(screen.getByRole('button', { name: '保存为高清 PNG' }));
    fireEvent.click(screen.getByRole('button', { name: '导出为 PDF 报告' }));
    expect(renderPoster).toHaveBeenCalledTimes(1);
    await act(async () => fail(new Error('画布过大')));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith('保存图片失败: 画布过大'));
    expect(shell.dialog.save).not.toHaveBeenCalled();
    console.mockRestore();
  });
});

describe('copying', () => {
  const written: ClipboardItem[][] = [];
  let write: ReturnType<typeof vi.fn>;

  class FakeClipboardItem {
    constructor(readonly items: Record<string, Promise<Blob>>) {}
  }

  beforeEach(() => {
    written.length = 0;
    write = vi.fn(async (items: ClipboardItem[]) => {
      written.push(items);
      await (items[0] as unknown as FakeClipboardItem).items['image/png'];
    });
    vi.stubGlobal('ClipboardItem', FakeClipboardItem);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { write } });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('writes at once, inside the click, with the promise of the drawn picture', async () => {
    let finish: (canvas: HTMLCanvasElement) => void = () => {};
    show(() => new Promise((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByRole('button', { name: '复制长图' }));
    // The picture is still being drawn, and the write has already been asked for.
    expect(write).toHaveBeenCalledTimes(1);
    const item = written[0]?.[0] as unknown as FakeClipboardItem;
    expect(Object.keys(item.items)).toEqual(['image/png']);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const blob = new Blob(['png'], { type: 'image/png' });
    await act(async () => finish(fakeCanvas(blob)));
    await expect(item.items['image/png']).resolves.toBe(blob);
    expect(await screen.findByRole('button', { name: '已复制图片' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect((screen.getByRole('button', { name: '复制长图' }) as HTMLButtonElement).disabled).toBe(false);
    expect(shell.dialog.message).not.toHaveBeenCalled();
  });

  it.each([
    ['a refused write', async () => fakeCanvas(), () => Promise.reject(new DOMException('denied', 'NotAllowedError')), '复制到剪贴板失败:', '复制图片到剪贴板失败，请使用“保存图片”'],
    ['a failed drawing', async () => Promise.reject(new Error('boom')), undefined, '生成图片失败:', '生成图片失败'],
    ['a canvas without a blob', async () => fakeCanvas(null), undefined, null, '生成图片失败'],
  ] as const)('reports %s', async (_label, renderPoster, refuse, log, alert) => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    if (refuse) write.mockImplementation(refuse);
    show(renderPoster as PosterRenderer);
    fireEvent.click(screen.getByRole('button', { name: '复制长图' }));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith(alert));
    if (log) expect(console).toHaveBeenCalledWith(log, expect.anything());
    else expect(console).not.toHaveBeenCalled();
    expect((screen.getByRole('button', { name: '复制长图' }) as HTMLButtonElement).disabled).toBe(false);
    console.mockRestore();
  });
});
