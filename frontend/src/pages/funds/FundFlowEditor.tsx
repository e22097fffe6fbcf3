import { useEffect, useState, type FormEvent } from 'react';
import { Modal, MODAL_FOOTER } from '../../components/Modal';
import { DateInput } from '../../components/DateInput';
import { invokeCommand } from '../../lib/command';
import { ErrorLine, Field, FieldRefusals, inputClass, NoteField, primaryButton, secondaryButton, useWaitingSave } from './formParts';
import {
  flowForm, flowFormErrors, flowInput, todayText, type FlowFieldErrors, type FlowForm, type FlowInitial, type FlowType,
  type Platform,
} from './fundsRules';

const TYPE_OPTIONS: [FlowType, string][] = [
  ['DEPOSIT', '入金 (Deposit)'],
  ['WITHDRAW', '出金 (Withdraw)'],
  ['INTEREST', '利息 (Interest)'],
  ['TAX', '税费 (Tax)'],
  ['DIVIDEND', '红利 (Dividend)'],
  ['OTHER_INCOME', '其他收入 (Other Income)'],
  ['OTHER_EXPENSE', '其他支出 (Other Expense)'],
];

export interface FundFlowEditorProps {
  isOpen: boolean;
  onClose: () => void;
  /** Sends the command; the editor closes when it resolves and keeps the input when it rejects. */
  onSubmit: (input: Record<string, unknown>, initial: FlowInitial | null) => Promise<void>;
  initial: FlowInitial | null;
  platforms?: readonly Platform[];
}

export function FundFlowEditor({ isOpen, onClose, onSubmit, initial, platforms }: FundFlowEditorProps) {
  const [loaded, setLoaded] = useState<readonly Platform[]>([]);
  const list = platforms && platforms.length > 0 ? platforms : loaded;
  const [form, setForm] = useState<FlowForm>(() => flowForm(null, [], todayText()));
  const [errors, setErrors] = useState<FlowFieldErrors>({});
  const [unreadableDate, setUnreadableDate] = useState<string | null>(null);
  const { saving, failure, reset, save } = useWaitingSave(onClose);

  useEffect(() => {
    if (!isOpen || (platforms && platforms.length > 0)) return;
    let alive = true;
    invokeCommand<Platform[]>('get_platforms').then((p) => alive && setLoaded(p), () => {});
    return () => {
      alive = false;
    };
  }, [isOpen, platforms]);

  // The form takes the flow's values in the render that opens it: set after painting, the
  // dialog first showed a blank deposit for a frame or more.
  const [formFor, setFormFor] = useState<{ initial: FlowInitial | null; list: readonly Platform[] } | null>(null);
  if (!isOpen && formFor !== null) setFormFor(null);
  if (isOpen && (formFor === null || formFor.initial !== initial || formFor.list !== list)) {
    setFormFor({ initial, list });
    setForm(flowForm(initial, list, todayText()));
    setErrors({});
  }
  useEffect(() => {
    if (isOpen) reset();
  }, [reset, isOpen, initial, list]);

  const set = <K extends keyof FlowForm>(key: K, value: FlowForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setErrors((e) => ({ ...e, [key]: undefined }));
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    const found = flowFormErrors(form, unreadableDate);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    await save(() => onSubmit(flowInput(form, initial), initial));
  };

  const preset = initial !== null;
  return (
    <Modal isOpen={isOpen} onClose={onClose} title={preset ? '编辑资金流水' : '记录新流水'} className="max-w-md">
      <form noValidate onSubmit={(e) => void submit(e)} className="space-y-3">
        <Field id="flow-platform" label="关联平台">
          <select id="flow-platform" value={form.platformId} disabled={preset} aria-invalid={errors.platformId ? true : undefined}
            onChange={(e) => set('platformId', e.target.value)} className={inputClass(!!errors.platformId)}>
            <option value="">选择交易平台...</option>
            {list.map((p) => <option key={p.id} value={String(p.id)}>{p.name}</option>)}
          </select>
        </Field>
        <div className="grid grid-cols-2 gap-3">
          <Field id="flow-type" label="交易类型">
            <select id="flow-type" value={form.flowType} onChange={(e) => set('flowType', e.target.value as FlowType)} className={inputClass(!!errors.flowType)}>
              {TYPE_OPTIONS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
            </select>
          </Field>
          <Field id="flow-date" label="发生日期">
            <DateInput id="flow-date" value={form.occurredAt} invalid={!!errors.occurredAt} onChange={(v) => set('occurredAt', v)}
              onUnreadableChange={(typed) => { setUnreadableDate(typed); setErrors((e) => ({ ...e, occurredAt: undefined })); }} className="w-full text-right" />
          </Field>
        </div>
        <Field id="flow-amount" label="金额">
          <input id="flow-amount" type="number" step="0.01" placeholder="0.00" value={form.amount} aria-invalid={errors.amount ? true : undefined}
            onChange={(e) => set('amount', e.target.value)} className={inputClass(!!errors.amount)} />
        </Field>
        <NoteField id="flow-note" value={form.note} onChange={(v) => set('note', v)} />
        <FieldRefusals errors={errors} />
        <ErrorLine text={failure} />
        <div className={`${MODAL_FOOTER} flex justify-end gap-2`}>
          <button type="button" className={secondaryButton} onClick={onClose}>取消</button>
          <button type="submit" className={primaryButton} disabled={saving}>{preset ? '保存修改' : '确认记录'}</button>
        </div>
      </form>
    </Modal>
  );
}
