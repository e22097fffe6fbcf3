import { useEffect, useState } from 'react';
import { Modal } from '../../components/Modal';
import { rawInvoke } from '../../lib/shell';
import { ImportPreviewTable } from './ImportPreviewTable';
import { useImportSubmit } from './useImportSubmit';
import { invokeCommand } from '../../lib/command';
import { ImportFailedRows } from './ImportFailedRows';
import { Checkbox, ERROR_TEXT, ErrorBanner, plainButton, primaryButton, progressText, Spinner } from './ImportWizard';
import {
  clipboardHintCell,
  clipboardResultText,
  DEFAULT_PASTE_ACCOUNT,
  importErrorText,
  initialPasteAccount,
  pasteAccountChoices,
  type ImportAccount,
  type ImportPreview,
  type ImportResult,
} from './importRules';

export const CLIPBOARD_PREVIEW_HEADERS = ['状态', '日期', '券商', '代码', '标的', '方向', '单价', '数量', '提示'];

export interface ClipboardImportDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: () => void;
  /**
   * The text to parse at once. The page reads the clipboard in the user's own click or
   * paste, the only moment the web view lets it; an empty text opens an empty box.
   */
  initialText: string;
}

export function ClipboardImportDialog({ isOpen, onClose, onSuccess, initialText }: ClipboardImportDialogProps) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [skipDuplicates, setSkipDuplicates] = useState(true);
  const [accounts, setAccounts] = useState<ImportAccount[]>([]);
  // Where rows that name no account go; a line naming an account keeps its own.
  const [account, setAccount] = useState(DEFAULT_PASTE_ACCOUNT);
  // Opened on a clipboard that held no text (an image only): said so until text is typed.
  const [clipboardEmpty, setClipboardEmpty] = useState(false);
  const recorder = useImportSubmit({ setBusy, setError, onSuccess });
  const { sending, setSending } = recorder;

  const parse = async (value: string, into: string = account) => {
    if (value.trim() === '') {
      setError('请先粘贴或输入交易流水文本');
      return;
    }
    setBusy(true);
    try {
      const reply = await rawInvoke<ImportPreview>('parse_clipboard_text', { text: value, defaultPlatform: into });
      setError('');
      setPreview(reply);
    } catch (e) {
      setError(importErrorText(e, '解析剪贴板流水失败，请检查文本格式'));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    if (!isOpen) {
      setText('');
      setPreview(null);
      setResult(null);
      setError('');
      setBusy(false);
      setSending(null);
      return;
    }
    let alive = true;
    setClipboardEmpty(initialText.trim() === '');
    // The accounts are read before the first parse, so the rows without one go to the
    // account offered; a failed read leaves only the new account to offer.
    void invokeCommand<ImportAccount[]>('get_platforms')
      .catch(() => [] as ImportAccount[])
      .then((reply) => {
        if (!alive) return;
        const list = Array.isArray(reply) ? reply : [];
        const into = initialPasteAccount(list);
        setAccounts(list);
        setAccount(into);
        if (initialText.trim() !== '') {
          setText(initialText);
          void parse(initialText, into);
        }
      });
    return () => {
      alive = false;
    };
    // Parsing is bound to the opening and its text, not to each render's parse function.
  }, [isOpen, initialText]);

  const close = () => {
    if (sending === null) onClose();
  };

  const chooseAccount = (into: string) => {
    setAccount(into);
    if (preview && text.trim() !== '') void parse(text, into);
  };

  const submit = async () => {
    if (!preview) return;
    const done = await recorder.submit(preview, skipDuplicates, true, { nothing: '没有符合条件的有效交易数据可供入库', fallback: '交易录入落库失败' });
    if (done) setResult(done);
  };

  const running = progressText(sending);

  return (
    <Modal isOpen={isOpen} onClose={close} title="剪贴板快速流水智能提取 (Ctrl+V)" className={preview && !result ? 'max-w-5xl' : 'max-w-2xl'}>
      {error && <ErrorBanner text={error} onClear={() => setError('')} />}
      {result ? (
        <div className="space-y-3 py-4 text-center text-sm" data-import-result="">
          <div className="text-lg font-semibold">🎉 流水提取入库成功！</div>
          <p className={result.failedCount > 0 ? ERROR_TEXT : 'text-muted-foreground'}>{clipboardResultText(result)}</p>
          <ImportFailedRows result={result} />
          <button type="button" className={primaryButton} onClick={onClose}>完成并关闭</button>
        </div>
      ) : (
        <div className="flex min-h-0 flex-col gap-3 text-sm">
          <label htmlFor="clipboard-import-text" className="font-medium">交易文本（支持直接粘贴表格行、同花顺、券商APP分享文本）:</label>
          <textarea
            id="clipboard-import-text"
            rows={4}
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder={'例如：2025-01-10 华泰证券 买入 600519 贵州茅台 1650.00 100 5.00\n或直接 Ctrl+V 粘贴任意表格/文本交割单...'}
            className="w-full resize-y rounded-md border border-border bg-background px-3 py-2 font-mono text-xs"
          />
          {clipboardEmpty && text.trim() === '' && (
            <p role="status" className="text-xs text-muted-foreground" data-clipboard-empty="">剪贴板中没有文字，可直接在上方粘贴或输入交易流水</p>
          )}
          <div className="flex flex-wrap items-center justify-end gap-3">
            <label className="mr-auto flex items-center gap-2">
              <span>未注明券商的行记入:</span>
              <select
                className="rounded-md border border-border bg-background px-2 py-1"
                value={account}
                disabled={busy}
                onChange={(e) => chooseAccount(e.target.value)}
                data-paste-account=""
              >
                {pasteAccountChoices(accounts).map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
              </select>
            </label>
            <button type="button" className={plainButton} disabled={busy || text.trim() === ''} onClick={() => void parse(text)}>
              {busy && !running && <Spinner />}
              智能重新解析
            </button>
          </div>
          {preview && (
            <>
              <div className="flex flex-wrap items-center gap-4" data-import-summary="">
                <span className="font-medium">识别结果:</span>
                <span>🟢 可入库: {preview.validCount} 笔</span>
                {preview.duplicateCount > 0 && <span>🟡 重复: {preview.duplicateCount} 笔</span>}
                {preview.invalidCount > 0 && <span>🔴 异常: {preview.invalidCount} 笔</span>}
                <span className="ml-auto"><Checkbox checked={skipDuplicates} onChange={setSkipDuplicates} label="跳过重复" /></span>
              </div>
              <ImportPreviewTable rows={preview.rows} headers={CLIPBOARD_PREVIEW_HEADERS} lastCell={clipboardHintCell} className="max-h-[40vh]" />
            </>
          )}
          <div className="flex justify-end gap-2">
            <button type="button" className={plainButton} disabled={running !== null} onClick={close}>取消</button>
            <button type="button" className={primaryButton} disabled={busy || !preview || preview.validCount === 0} onClick={() => void submit()}>
              {busy && running && <Spinner />}
              {running ?? '一键确认并录入'}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
