import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Modal, MODAL_FOOTER } from '../../components/Modal';
import { DateInput } from '../../components/DateInput';
import { unreadableDateText } from '../../lib/dates';
import { commandErrorText, invokeCommand } from '../../lib/command';
import { formatCurrency, toNumber } from '../../lib/numbers';
import { joinClassNames } from '../../lib/classNames';
import { Field, inputClass, secondaryButton } from './formParts';
import { actualValue, reconcileCheck, reconcileDifference, reconcileOutcome, todayText, type Platform } from './fundsRules';

export interface ReconcileWizardProps {
  isOpen: boolean;
  onClose: () => void;
  platforms: readonly Platform[];
  presetPlatformId: number | null;
  onSuccess: (reply: unknown) => void;
}

const OUTCOME_STYLES = {
  equal: 'border-emerald-400/50 bg-emerald-50 text-emerald-800',
  over: 'border-amber-400/50 bg-amber-50 text-amber-800',
  under: 'border-orange-400/50 bg-orange-50 text-orange-800',
} as const;

const balanceText = (p: Platform | undefined) => (p ? String(p.balance ?? '0') || '0' : '');

export function ReconcileWizard({ isOpen, onClose, platforms, presetPlatformId, onSuccess }: ReconcileWizardProps) {
  const [platformId, setPlatformId] = useState<number | null>(null);
  const [actual, setActual] = useState('');
  const [date, setDate] = useState(todayText());
  const [unreadableDate, setUnreadableDate] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const actualInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    setError(null);
    setNote('');
    setDate(todayText());
    setSubmitting(false);
    const chosen = platforms.find((p) => p.id === presetPlatformId) ?? platforms[0];
    setPlatformId(chosen ? chosen.id : null);
    setActual(balanceText(chosen));
    setTimeout(() => actualInput.current?.focus(), 0);
    // Only an opening resets the form; a reload of the list behind it does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  const selected = platforms.find((p) => p.id === platformId);
  const book = selected ? toNumber(selected.balance) : 0;
  const difference = reconcileDifference(book, actual);
  const outcome = difference === null ? null : reconcileOutcome(difference);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (submitting) return;
    const refusal = reconcileCheck(selected ? selected.id : null, actual)
      // The date field is shown, and counts, only while there is a difference to book.
      ?? (difference !== null && difference !== 0 && unreadableDate ? unreadableDateText('平账发生日期', unreadableDate) : null);
    if (refusal) {
      setError(refusal);
      return;
    }
    if (difference === 0) {
      onClose();
      return;
    }
    setSubmitting(true);
    setError(null);
    try {
      const trimmed = note.trim();
      const reply = await invokeCommand('reconcile_platform_balance', {
        input: { platformId: selected!.id, actualBalance: actualValue(actual), occurredAt: date, ...(trimmed ? { note: trimmed } : {}) },
      });
      onSuccess(reply);
      onClose();
    } catch (reason) {
      setError(commandErrorText(reason));
    } finally {
      setSubmitting(false);
    }
  };

  const submitLabel = submitting ? '正在平账...' : difference === 0 ? '账实一致 · 关闭向导' : '一键自动平账';
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="券商余额智能对账向导" className="max-w-xl">
      {/* noValidate: the wizard's own checks speak, not the browser's minimum. */}
      <form noValidate onSubmit={(e) => void submit(e)} className="space-y-4">
        <div className="rounded-md border border-blue-400/40 bg-blue-50 p-3 text-xs text-blue-900">
          <p className="font-medium">如何使用对账向导？</p>
          <p className="mt-1">打开券商手机 App 查看对应账户当前显示的<b>可用资金</b>并输入，系统将自动核算账面差异，并支持一键生成<b>平账流水</b>精准拉平账目。</p>
        </div>
        <Field id="reconcile-platform" label="目标券商平台">
          <select id="reconcile-platform" value={platformId ?? ''} className={inputClass()}
            onChange={(e) => {
              const p = platforms.find((x) => String(x.id) === e.target.value);
              setPlatformId(p ? p.id : null);
              setActual(balanceText(p));
              setError(null);
            }}>
            {platforms.map((p) => <option key={p.id} value={String(p.id)}>{`${p.name} (当前账面: ${formatCurrency(p.balance)})`}</option>)}
          </select>
        </Field>
        <div className="grid grid-cols-2 gap-3">
          <div className="rounded-md border border-border p-3">
            <p className="text-xs text-muted-foreground">系统当前账面余额</p>
            <p data-testid="book-balance" className="mt-1 font-mono text-lg">{formatCurrency(book)}</p>
            <p className="text-xs text-muted-foreground">由历史全部出入金及买卖推导</p>
          </div>
          <div className="rounded-md border border-primary/40 p-3">
            <label htmlFor="reconcile-actual" className="flex items-center gap-2 text-xs text-muted-foreground">
              券商 App 实际资金<span className="rounded bg-primary/15 px-1 text-primary">真实金额</span>
            </label>
            <input id="reconcile-actual" ref={actualInput} type="number" step="0.01" min={0} required placeholder="0.00" value={actual}
              onChange={(e) => { setActual(e.target.value); setError(null); }} className={joinClassNames(inputClass(), 'mt-1 font-mono')} />
            <p className="text-xs text-muted-foreground">输入券商端显示的可用金额</p>
          </div>
        </div>
        {outcome && (
          <div data-testid="reconcile-outcome" className={joinClassNames('rounded-md border p-3 text-sm', OUTCOME_STYLES[outcome.kind])}>
            <div className="flex items-center justify-between font-medium"><span>{outcome.title}</span><span className="font-mono">{outcome.amount}</span></div>
            <p className="mt-1 text-xs">{outcome.text}</p>
          </div>
        )}
        {difference !== null && difference !== 0 && (
          <div className="grid grid-cols-2 gap-3">
            <Field id="reconcile-date" label="平账发生日期">
              <DateInput id="reconcile-date" value={date} onChange={setDate} onUnreadableChange={setUnreadableDate} className="w-full" />
            </Field>
            <Field id="reconcile-note" label="自定义平账备注 (可选)">
              <input id="reconcile-note" value={note} onChange={(e) => setNote(e.target.value)} className={inputClass()}
                placeholder={`[对账平账] 账面 ¥${book} -> 实有 ¥${actualValue(actual) ?? ''}`} />
            </Field>
          </div>
        )}
        {error && <p role="alert" className="text-sm text-red-600">{error}</p>}
        <div className={`${MODAL_FOOTER} flex items-center justify-between gap-2`}>
          <span className="text-xs text-muted-foreground">平账流水将同步写入资金流水与快照，可随时追溯</span>
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} disabled={submitting} onClick={onClose}>取消</button>
            <button type="submit" disabled={submitting || difference === null}
              className={joinClassNames('inline-flex h-9 items-center rounded-md px-4 text-sm font-medium text-white disabled:opacity-50',
                difference === 0 ? 'bg-emerald-600 hover:bg-emerald-700' : 'bg-primary hover:bg-primary/90')}>
              {submitLabel}
            </button>
          </div>
        </div>
      </form>
    </Modal>
  );
}
