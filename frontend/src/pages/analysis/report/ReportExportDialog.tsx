import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Copy, FileDown, FileText, ImageDown, LoaderCircle } from 'lucide-react';
import { useAuthSession } from '../../../auth/AuthProvider';
import { ExportSuccessDialog } from '../../../components/ExportSuccessDialog';
import { Modal } from '../../../components/Modal';
import { commandErrorText } from '../../../lib/command';
import { getAppVersion, showAlert } from '../../../lib/shell';
import { readStorage, STORAGE_KEYS, writeStorage } from '../../../lib/storage';
import { AnalyticsReportPoster } from './AnalyticsReportPoster';
import { copyReportToClipboard, saveReport, type PosterRenderer, type ReportFormat } from './reportExport';
import { DEFAULT_AUTHOR_NAME, PRESET_MOTTOS, posterValues, type ReportData } from './reportRules';

export interface ReportExportDialogProps extends ReportData {
  isOpen: boolean;
  onClose: () => void;
  /** Replaces html2canvas in tests, where no page is laid out. */
  renderPoster?: PosterRenderer;
  /** The clock of the file names and the generation date. */
  now?: () => Date;
}

type BusyAction = ReportFormat | 'copy';

const COPIED_MILLISECONDS = 2000;
const PRESET_PLACEHOLDER = '快速选用预设金句...';

// A blank stored text counts as none, so a cleared field starts from its default again.
const storedOr = (key: string, fallback: string) => readStorage(key) || fallback;

const FAILURE_TEXTS: Record<ReportFormat, { log: string; alert: string }> = {
  png: { log: '保存复盘报告图片失败:', alert: '保存图片失败: ' },
  pdf: { log: '生成 PDF 报告失败:', alert: '生成 PDF 失败: ' },
};

function CheckOption({ checked, onChange, className, children }: { checked: boolean; onChange: (on: boolean) => void; className?: string; children: ReactNode }) {
  return (
    <label className="flex cursor-pointer items-center gap-2">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} className={`h-4 w-4 ${className ?? ''}`} />
      {children}
    </label>
  );
}

/**
 * Previews the report poster of the analysis page's figures and exports it.
 * The dialog stays mounted with its page, so the options chosen survive
 * closing and reopening it; the author and motto are also kept in storage.
 */
export function ReportExportDialog({
  isOpen,
  onClose,
  renderPoster,
  now = () => new Date(),
  ...data
}: ReportExportDialogProps) {
  const session = useAuthSession();
  const userId = session?.user?.id ?? null;
  const [masked, setMasked] = useState(true);
  const [showCurve, setShowCurve] = useState(true);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [copied, setCopied] = useState(false);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [author, setAuthor] = useState(() => storedOr(STORAGE_KEYS.reportAuthorName, DEFAULT_AUTHOR_NAME));
  const [motto, setMotto] = useState(() => storedOr(STORAGE_KEYS.reportQuoteText, PRESET_MOTTOS[0]));
  const [version, setVersion] = useState('');
  const posterRef = useRef<HTMLDivElement>(null);
  // A second click lands before React has re-rendered the disabled buttons.
  const busyRef = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!isOpen || version !== '') return;
    getAppVersion()
      .then(setVersion)
      .catch((error: unknown) => console.error('读取应用版本失败:', error));
  }, [isOpen, version]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  // Cheap even for years of trend rows: the curve keeps about forty of them.
  const values = posterValues(data, { masked, showCurve, author, motto, now: now() });

  const begin = (action: BusyAction) => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(action);
    return true;
  };
  const end = () => {
    busyRef.current = false;
    setBusy(null);
  };

  const save = async (format: ReportFormat) => {
    if (!begin(format)) return;
    try {
      const path = await saveReport({ format, poster: posterRef.current, userId, now: now(), render: renderPoster });
      if (path !== null) setSavedPath(path);
    } catch (error) {
      const texts = FAILURE_TEXTS[format];
      console.error(texts.log, error);
      showAlert(`${texts.alert}${commandErrorText(error)}`);
    } finally {
      end();
    }
  };

  // No await before the clipboard write: see copyReportToClipboard.
  const copy = () => {
    if (!begin('copy')) return;
    void copyReportToClipboard(posterRef.current, renderPoster)
      .then((outcome) => {
        switch (outcome.kind) {
          case 'copied':
            setCopied(true);
            if (copiedTimer.current) clearTimeout(copiedTimer.current);
            copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MILLISECONDS);
            break;
          case 'no-blob':
            showAlert('生成图片失败');
            break;
          case 'render-failed':
            console.error('生成图片失败:', outcome.error);
            showAlert('生成图片失败');
            break;
          case 'refused':
            console.error('复制到剪贴板失败:', outcome.error);
            showAlert('复制图片到剪贴板失败，请使用“保存图片”');
            break;
        }
      })
      .finally(end);
  };

  const changeAuthor = (text: string) => {
    setAuthor(text);
    writeStorage(STORAGE_KEYS.reportAuthorName, text);
  };
  const changeMotto = (text: string) => {
    setMotto(text);
    writeStorage(STORAGE_KEYS.reportQuoteText, text);
  };

  const isBusy = busy !== null;
  const buttonClass =
    'inline-flex items-center justify-center gap-1.5 rounded-md px-3 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-60';
  const spinner = <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />;

  return (
    <>
      <Modal
        isOpen={isOpen}
        onClose={onClose}
        className="max-w-5xl"
        title={
          <span className="inline-flex items-center gap-2">
            {/* The title's emoji is kept for readers of the text; an icon stands in on screen. */}
            <span className="sr-only">📑 </span>
            <FileText className="h-4 w-4 text-primary" aria-hidden="true" />
            导出专业复盘报告 (PDF / 长图)
          </span>
        }
      >
        <div className="flex flex-col gap-5 lg:flex-row">
          <div className="flex w-full flex-col gap-4 lg:w-72 lg:shrink-0">
            <div className="flex flex-col gap-2 text-sm">
              <CheckOption checked={masked} onChange={setMasked} className="accent-emerald-500">
                <span className={masked ? 'font-medium text-emerald-500' : ''}>
                  {masked ? '金额已脱敏 (隐藏本金)' : '显示真实具体金额'}
                </span>
              </CheckOption>
              <CheckOption checked={showCurve} onChange={setShowCurve}>
                <span>包含收益率走势折线</span>
              </CheckOption>
            </div>

            <div className="grid grid-cols-3 gap-2 lg:grid-cols-1">
              <button
                type="button"
                onClick={copy}
                disabled={isBusy}
                className={`${buttonClass} border border-border hover:bg-muted`}
              >
                {copied ? <Check className="h-4 w-4 text-emerald-500" aria-hidden="true" /> : <Copy className="h-4 w-4" aria-hidden="true" />}
                {copied ? '已复制图片' : '复制长图'}
              </button>
              <button
                type="button"
                onClick={() => void save('png')}
                disabled={isBusy}
                className={`${buttonClass} bg-primary text-primary-foreground hover:bg-primary/90`}
              >
                {busy === 'png' ? spinner : <ImageDown className="h-4 w-4" aria-hidden="true" />}
                {busy === 'png' ? '生成中...' : '保存为高清 PNG'}
              </button>
              <button
                type="button"
                onClick={() => void save('pdf')}
                disabled={isBusy}
                className={`${buttonClass} bg-rose-600 text-white hover:bg-rose-500`}
              >
                {busy === 'pdf' ? spinner : <FileDown className="h-4 w-4" aria-hidden="true" />}
                {busy === 'pdf' ? '打包中...' : '导出为 PDF 报告'}
              </button>
            </div>

            <label className="flex flex-col gap-1.5 text-sm">
              <span className="text-muted-foreground">复盘人署名 / 水印</span>
              <input
                type="text"
                value={author}
                onChange={(event) => changeAuthor(event.target.value)}
                placeholder="输入个人昵称或操盘手签名..."
                className="rounded-md border border-input bg-background px-3 py-2 text-sm outline-none focus:ring-2 focus:ring-ring"
              />
            </label>

            <div className="flex flex-col gap-1.5 text-sm">
              <span className="text-muted-foreground">交易心得 & 复盘座右铭</span>
              <select
                aria-label="快速选用预设金句"
                value=""
                onChange={(event) => {
                  if (event.target.value !== '') changeMotto(event.target.value);
                }}
                className="rounded-md border border-input bg-background px-3 py-2 text-sm outline-none focus:ring-2 focus:ring-ring"
              >
                <option value="" disabled>
                  {PRESET_PLACEHOLDER}
                </option>
                {PRESET_MOTTOS.map((text) => (
                  <option key={text} value={text}>
                    {text}
                  </option>
                ))}
              </select>
              <textarea
                aria-label="交易心得 & 复盘座右铭"
                value={motto}
                onChange={(event) => changeMotto(event.target.value)}
                placeholder="输入本阶段的复盘总结、心得感悟或交易纪律..."
                rows={3}
                className="resize-none rounded-md border border-input bg-background px-3 py-2 text-sm outline-none focus:ring-2 focus:ring-ring"
              />
            </div>
          </div>

          <div
            data-report-preview=""
            className="flex max-h-[520px] min-w-0 flex-1 justify-center overflow-auto rounded-lg p-4"
            style={{ background: '#020617' }}
          >
            <div className="shrink-0">
              <AnalyticsReportPoster ref={posterRef} values={values} version={version} />
            </div>
          </div>
        </div>
      </Modal>
      <ExportSuccessDialog
        exportPath={savedPath}
        onClose={() => setSavedPath(null)}
        title="复盘报告导出成功"
        description="专业复盘报告已成功保存至以下路径："
      />
    </>
  );
}
