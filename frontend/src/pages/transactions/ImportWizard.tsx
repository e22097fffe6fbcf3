import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Download, FileSpreadsheet, Loader2, Rocket } from 'lucide-react';
import { Modal } from '../../components/Modal';
import { joinClassNames } from '../../lib/classNames';
import { invokeCommand } from '../../lib/command';
import { onDragDrop, openFileDialog, rawInvoke, saveFileDialog } from '../../lib/shell';
import { ImportFailedRows } from './ImportFailedRows';
import { ImportPreviewTable } from './ImportPreviewTable';
import { useImportSubmit } from './useImportSubmit';
import {
  fileDisplayName,
  IMPORT_FILE_FILTER,
  IMPORT_FORMATS_TEXT,
  IMPORT_REFUSED_TEXT,
  DEFAULT_PASTE_ACCOUNT,
  importErrorText,
  initialPasteAccount,
  pasteAccountChoices,
  type ImportAccount,
  isImportFile,
  wizardLastCell,
  wizardResultLines,
  type ImportParsedRow,
  type ImportPreview,
  type ImportResult,
} from './importRules';

const STEPS = ['1. 导入说明 / 模板', '2. 选择文件', '3. 校验预览', '4. 完成'];
export const WIZARD_PREVIEW_HEADERS = ['状态', '交易日期', '券商', '代码', '标的名称', '类型', '单价', '数量', '说明/错误'];

/** The error colour, light enough to read on the dark card. */
export const ERROR_TEXT = 'text-red-600 dark:text-red-400';

export const primaryButton =
  'inline-flex items-center gap-1.5 rounded-md bg-primary px-4 py-1.5 text-sm text-primary-foreground hover:bg-primary/90 disabled:cursor-not-allowed disabled:opacity-50';
export const plainButton = 'inline-flex items-center gap-1.5 rounded-md border border-border px-4 py-1.5 text-sm hover:bg-muted disabled:cursor-not-allowed disabled:opacity-50';

export function Spinner() {
  return <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />;
}

export function ErrorBanner({ text, onClear }: { text: string; onClear: () => void }) {
  return (
    <div role="alert" className="mb-3 flex items-start justify-between gap-3 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-red-600 dark:text-red-400">
      <span className="break-all">{text}</span>
      <button type="button" className="shrink-0 underline" onClick={onClear}>关闭</button>
    </div>
  );
}

export function Checkbox({ checked, onChange, label, hint }: { checked: boolean; onChange: (v: boolean) => void; label: string; hint?: string }) {
  return (
    <label className="flex cursor-pointer items-start gap-2 text-sm">
      <input type="checkbox" className="mt-0.5" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        {label}
        {hint && <span className="block text-xs text-muted-foreground">{hint}</span>}
      </span>
    </label>
  );
}

/** The submit button's text while the chosen rows are being recorded. */
export function progressText(sending: number | null): string | null {
  return sending === null ? null : `正在写入 ${sending} 笔…`;
}

export interface ImportWizardProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: () => void;
}

export function ImportWizard({ isOpen, onClose, onSuccess }: ImportWizardProps) {
  const [step, setStep] = useState(1);
  const [filePath, setFilePath] = useState<string | null>(null);
  const [fileName, setFileName] = useState('');
  const [hovering, setHovering] = useState(false);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [skipDuplicates, setSkipDuplicates] = useState(true);
  const [createPlatforms, setCreatePlatforms] = useState(true);
  const [onlyIssues, setOnlyIssues] = useState(false);
  const [accounts, setAccounts] = useState<ImportAccount[]>([]);
  // Where rows that name no account go (a broker's own statement names none); a row
  // naming an account keeps its own. Null until the accounts are read.
  const [account, setAccount] = useState<string | null>(null);
  const recorder = useImportSubmit({ setBusy, setError, onSuccess });
  const { sending, setSending } = recorder;

  // Closing in any way starts the next opening afresh; the two options stay as set.
  useEffect(() => {
    if (isOpen) return;
    setStep(1);
    setFilePath(null);
    setFileName('');
    setHovering(false);
    setPreview(null);
    setResult(null);
    setError('');
    setBusy(false);
    setSending(null);
    setOnlyIssues(false);
  }, [isOpen]);

  // The accounts are read at each opening; the choice made stays while the page lives
  // unless its account is gone.
  useEffect(() => {
    if (!isOpen) return undefined;
    let alive = true;
    void invokeCommand<ImportAccount[]>('get_platforms')
      .catch(() => [] as ImportAccount[])
      .then((reply) => {
        if (!alive) return;
        const list = Array.isArray(reply) ? reply : [];
        setAccounts(list);
        setAccount((chosen) => (chosen !== null && pasteAccountChoices(list).some((c) => c.value === chosen) ? chosen : initialPasteAccount(list)));
      });
    return () => {
      alive = false;
    };
  }, [isOpen]);

  // A close while rows are being recorded would leave the page unaware of rows written.
  const close = () => {
    if (sending === null) onClose();
  };

  const choosePath = (path: string) => {
    if (!isImportFile(path)) {
      setError(IMPORT_REFUSED_TEXT);
      return;
    }
    setError('');
    setFilePath(path);
    setFileName(fileDisplayName(path));
  };

  useEffect(() => {
    if (!isOpen || step !== 2) return undefined;
    let stop: (() => void) | null = null;
    let live = true;
    onDragDrop((event) => {
      if (event.type === 'enter' || event.type === 'over') setHovering(true);
      else {
        setHovering(false);
        if (event.type === 'drop' && event.paths[0] !== undefined) choosePath(event.paths[0]);
      }
    })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch((e: unknown) => console.error('初始化文件拖拽监听器失败:', e));
    return () => {
      live = false;
      stop?.();
      setHovering(false);
    };
  }, [isOpen, step]);

  const run = async (work: () => Promise<void>, fallback: string) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setError(importErrorText(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  const downloadTemplate = async () => {
    let path: string | null;
    try {
      path = await saveFileDialog({ title: '保存证券交易导入模板', defaultPath: '证券交易记录导入模板.xlsx', filters: [{ name: 'Excel 工作簿', extensions: ['xlsx'] }] });
    } catch (e) {
      setError(importErrorText(e, '导出模板失败'));
      return;
    }
    if (!path) return;
    const target = path;
    await run(async () => { await rawInvoke('download_import_template', { outputPath: target }); }, '导出模板失败');
  };

  const pickFile = async () => {
    try {
      const path = await openFileDialog({ multiple: false, filters: [IMPORT_FILE_FILTER] });
      if (path) choosePath(path);
    } catch (e) {
      setError(importErrorText(e, '选择文件失败'));
    }
  };

  const parse = () => {
    if (!filePath) {
      setError('请先选择需要导入的 Excel 或 CSV 文件');
      return;
    }
    const path = filePath;
    const into = account ?? DEFAULT_PASTE_ACCOUNT;
    void run(async () => {
      const reply = await rawInvoke<ImportPreview>('parse_import_file', { filePath: path, defaultPlatform: into });
      setError('');
      setPreview(reply);
      setStep(3);
    }, '解析导入文件失败，请检查文件格式');
  };

  const submit = async () => {
    if (!preview) return;
    const done = await recorder.submit(preview, skipDuplicates, createPlatforms, { nothing: '没有符合条件的有效数据可供导入', fallback: '导入落库失败' });
    if (!done) return;
    setResult(done);
    setStep(4);
  };

  const shownRows = useMemo<ImportParsedRow[]>(
    () => (preview ? (onlyIssues ? preview.rows.filter((r) => !r.isValid || r.isDuplicate) : preview.rows) : []),
    [preview, onlyIssues],
  );

  let body: ReactNode;
  if (step === 1) {
    body = (
      <div className="space-y-4 text-sm">
        <p className="text-muted-foreground">系统支持直接导入主流券商导出的原始交割单（自动智能识别表头）；若您使用自定义表格，亦可下载标准模板规范录入后上传。</p>
        <div className="rounded-lg border border-primary/40 bg-primary/5 p-4">
          <div className="mb-1 flex items-center gap-2 font-semibold">
            <Rocket className="h-4 w-4 text-primary" aria-hidden="true" />
            主流券商交割单智能直导
            <span className="rounded bg-primary/15 px-1.5 py-0.5 text-xs font-normal text-primary">推荐 · 免改格式</span>
          </div>
          <p className="text-xs text-muted-foreground">
            支持直接上传<b className="text-foreground">华泰证券、同花顺、银河证券、中信证券、招商证券</b>等客户端导出的原始 Excel/CSV 交割单文件，系统将自适应匹配表头字段并自动结算持仓。
          </p>
        </div>
        <div className="flex items-center justify-between gap-3 rounded-lg border border-border p-4">
          <div className="flex items-center gap-3">
            <FileSpreadsheet className="h-8 w-8 text-emerald-500" aria-hidden="true" />
            <div>
              <div className="font-medium">标准证券交易记录模板 (.xlsx)</div>
              <div className="text-xs text-muted-foreground">内置标准表头与买卖、分红送股示例，适用于自行整理</div>
            </div>
          </div>
          <button type="button" className={plainButton} disabled={busy} onClick={() => void downloadTemplate()}>
            {busy ? <Spinner /> : <Download className="h-4 w-4" aria-hidden="true" />}
            下载模板
          </button>
        </div>
        <div className="flex justify-end">
          <button type="button" className={primaryButton} onClick={() => { setError(''); setStep(2); }}>下一步 (选择文件)</button>
        </div>
      </div>
    );
  } else if (step === 2) {
    body = (
      <div className="space-y-4 text-sm">
        <button
          type="button"
          data-import-drop-zone=""
          onClick={() => void pickFile()}
          onDragEnter={(e) => e.preventDefault()}
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => e.preventDefault()}
          className={joinClassNames(
            'flex w-full flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed px-4 py-8 transition-colors',
            hovering ? 'border-primary bg-primary/10' : 'border-border hover:border-primary/60 hover:bg-muted/40',
          )}
        >
          <FileSpreadsheet className="h-8 w-8 text-muted-foreground" aria-hidden="true" />
          <span className="font-medium">{hovering ? '释放鼠标即可载入文件' : filePath ? `📄 ${fileName}` : '点击选择或将 Excel / CSV 文件拖拽至此处'}</span>
          <span className="text-xs text-muted-foreground">{IMPORT_FORMATS_TEXT}</span>
        </button>
        <div className="space-y-3 rounded-lg border border-border p-4">
          <div className="font-medium">⚙️ 导入规则设置</div>
          <Checkbox checked={skipDuplicates} onChange={setSkipDuplicates} label="自动跳过重复记录" hint="对比交易日期、券商、代码、单价与数量，防止重复插入" />
          <Checkbox checked={createPlatforms} onChange={setCreatePlatforms} label="自动新建未知券商平台" hint="如果文件中包含系统中不存在的券商，自动为您创建该平台" />
          <label className="flex flex-wrap items-center gap-2">
            <span>文件未注明券商的行记入:</span>
            <select
              className="rounded-md border border-border bg-background px-2 py-1"
              value={account ?? ''}
              disabled={busy || account === null}
              onChange={(e) => setAccount(e.target.value)}
              data-import-account=""
            >
              {pasteAccountChoices(accounts).map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
            </select>
            <span className="block w-full text-xs text-muted-foreground">券商客户端导出的交割单通常不含券商列，其中各行将记入所选账户</span>
          </label>
        </div>
        <div className="flex justify-between">
          <button type="button" className={plainButton} onClick={() => setStep(1)}>上一步</button>
          <button type="button" className={primaryButton} disabled={!filePath || busy || account === null} onClick={parse}>
            {busy && <Spinner />}
            数据解析与预检
          </button>
        </div>
      </div>
    );
  } else if (step === 3 && preview) {
    const running = progressText(sending);
    body = (
      <div className="flex min-h-0 flex-col gap-3 text-sm">
        <div className="flex flex-wrap items-center gap-4" data-import-summary="">
          <span>总记录: {preview.totalRows} 条</span>
          <span>🟢 可导入: {preview.validCount}</span>
          {preview.duplicateCount > 0 && <span>🟡 重复记录: {preview.duplicateCount}</span>}
          {preview.invalidCount > 0 && <span>🔴 错误格式: {preview.invalidCount}</span>}
          <span className="ml-auto"><Checkbox checked={onlyIssues} onChange={setOnlyIssues} label="仅看异常与重复行" /></span>
        </div>
        <ImportPreviewTable
          rows={shownRows}
          headers={WIZARD_PREVIEW_HEADERS}
          lastCell={(row) => wizardLastCell(row, skipDuplicates)}
          emptyText="未匹配到符合条件的记录"
          className="h-[50vh]"
        />
        <div className="flex justify-between">
          <button type="button" className={plainButton} disabled={busy} onClick={() => { setError(''); setStep(2); }}>重新选择文件</button>
          <button type="button" className={primaryButton} disabled={busy || preview.validCount === 0} onClick={() => void submit()}>
            {busy && <Spinner />}
            {running ?? '确认提交并导入'}
          </button>
        </div>
      </div>
    );
  } else if (step === 4 && result) {
    body = (
      <div className="space-y-3 py-2 text-center text-sm" data-import-result="">
        <div className="text-lg font-semibold">🎉 批量导入完成！</div>
        <p className="text-muted-foreground">已为您将证券交易明细落库，并自动完成了交易周期与持仓重新结算。</p>
        <ul className="mx-auto inline-block space-y-1 text-left">
          {wizardResultLines(result).map((line) => (
            <li key={line.label} className={line.tone === 'error' ? ERROR_TEXT : undefined}>
              {line.label}<b>{line.value}</b>
            </li>
          ))}
        </ul>
        <ImportFailedRows result={result} className="mx-auto max-w-xl" />
        <div>
          <button type="button" className={primaryButton} onClick={onClose}>完成并关闭</button>
        </div>
      </div>
    );
  }

  return (
    <Modal isOpen={isOpen} onClose={close} title="批量导入交易记录" className={step === 3 ? 'max-w-5xl' : 'max-w-2xl'}>
      {error && <ErrorBanner text={error} onClear={() => setError('')} />}
      <ol className="mb-4 flex gap-2 text-xs" data-import-steps="">
        {STEPS.map((label, i) => (
          <li
            key={label}
            aria-current={i + 1 === step ? 'step' : undefined}
            className={joinClassNames('flex-1 rounded-md border px-2 py-1.5 text-center',
              i + 1 === step ? 'border-primary bg-primary/10 font-semibold text-primary' : i + 1 < step ? 'border-border' : 'border-border/50 opacity-50')}
          >
            {label}
          </li>
        ))}
      </ol>
      {body}
    </Modal>
  );
}
