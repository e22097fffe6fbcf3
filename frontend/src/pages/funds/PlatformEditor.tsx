import { useEffect, useState, type FormEvent } from 'react';
import { Modal, MODAL_FOOTER } from '../../components/Modal';
import { FeeRateRecognizer } from './FeeRateRecognizer';
import type { FeeRateInference } from './feeRateInference';
import { ErrorLine, Field, FieldRefusals, inputClass, NoteField, primaryButton, secondaryButton, useWaitingSave } from './formParts';
import {
  newPlatformForm, platformForm, platformFormErrors, platformInput, RATE_KEYS, type Platform, type PlatformFieldErrors,
  type PlatformForm,
} from './fundsRules';

export interface PlatformEditorProps {
  isOpen: boolean;
  onClose: () => void;
  /** Sends the command; the editor closes when it resolves and keeps the input when it rejects. */
  onSubmit: (input: Record<string, unknown>) => Promise<void>;
  onDelete?: (platform: Platform) => void;
  platform: Platform | null;
  /** The user's accounts, whose names a new or renamed one may not take. */
  platforms?: readonly Platform[];
}

export function PlatformEditor({ isOpen, onClose, onSubmit, onDelete, platform, platforms = [] }: PlatformEditorProps) {
  const [form, setForm] = useState<PlatformForm>(newPlatformForm);
  const [errors, setErrors] = useState<PlatformFieldErrors>({});
  const { saving, failure, reset, save } = useWaitingSave(onClose);

  useEffect(() => {
    if (!isOpen) return;
    setForm(platform ? platformForm(platform) : newPlatformForm());
    setErrors({});
    reset();
  }, [reset, isOpen, platform]);

  const set = <K extends keyof PlatformForm>(key: K, value: PlatformForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setErrors((e) => ({ ...e, [key]: undefined }));
  };

  const applyInference = (r: FeeRateInference) => {
    setForm((f) => {
      const next = { ...f };
      for (const key of [...RATE_KEYS, 'minFee'] as const) if (r[key] !== '') next[key] = r[key];
      return next;
    });
    setErrors({});
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    const found = platformFormErrors(form, platforms, platform?.id ?? null);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    await save(() => onSubmit(platformInput(form, platform)));
  };

  const text = (key: keyof PlatformForm, label: string, placeholder: string) => (
    <Field id={`platform-${key}`} label={label}>
      <input id={`platform-${key}`} value={String(form[key])} placeholder={placeholder} aria-invalid={errors[key] ? true : undefined}
        onChange={(e) => set(key, e.target.value)} className={inputClass(!!errors[key])} />
    </Field>
  );

  return (
    <Modal isOpen={isOpen} onClose={onClose} title={platform ? '编辑平台' : '添加平台'} className="max-w-2xl">
      <form noValidate onSubmit={(e) => void submit(e)} className="space-y-4">
        <FeeRateRecognizer onApply={applyInference} />
        <section className="space-y-3">
          <h3 className="border-b border-border pb-1 text-sm font-semibold">基础信息</h3>
          <div className="grid grid-cols-2 gap-3">
            <Field id="platform-name" label="平台名称" className="col-span-2">
              <input id="platform-name" required value={form.name} placeholder="例如: 华泰证券" aria-invalid={errors.name ? true : undefined}
                onChange={(e) => set('name', e.target.value)} className={inputClass(!!errors.name)} />
            </Field>
            {text('commissionRateStock', '股票佣金率', '0.0003')}
            {text('commissionRateFund', '基金佣金率', '0.0003')}
            {text('taxRate', '印花税率', '0.001')}
            <div className="space-y-1">
              <span className="block text-xs font-medium text-muted-foreground">过户费率</span>
              <div className="grid grid-cols-2 gap-2">
                {text('transferFeeRateSh', '沪市', '0.00002')}
                {text('transferFeeRateSz', '深市', '0.0')}
              </div>
            </div>
            {text('minFee', '最低费用 (元)', '5.0')}
          </div>
        </section>
        <section className="space-y-3">
          <h3 className="border-b border-border pb-1 text-sm font-semibold">融资融券配置</h3>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={form.enableMargin} onChange={(e) => set('enableMargin', e.target.checked)} />
            开启融资融券
          </label>
          {form.enableMargin && text('marginRate', '融资利率 (年化，如 0.05 代表 5.0%)', '0.05')}
        </section>
        <NoteField id="platform-note" value={form.note} onChange={(v) => set('note', v)} />
        {/* The refusals stand in the footer, in view however far the form is scrolled. */}
        <div className={`${MODAL_FOOTER} space-y-2`}>
          <FieldRefusals errors={errors} />
          <ErrorLine text={failure} />
          <div className="flex items-center justify-between gap-2">
            <div>
              {platform && onDelete && (
                <button type="button" className="text-sm text-red-600 hover:underline" onClick={() => { onDelete(platform); onClose(); }}>删除此券商</button>
              )}
            </div>
            <div className="flex gap-2">
              <button type="button" className={secondaryButton} onClick={onClose}>取消</button>
              <button type="submit" className={primaryButton} disabled={saving}>{platform ? '保存修改' : '立即创建'}</button>
            </div>
          </div>
        </div>
      </form>
    </Modal>
  );
}
