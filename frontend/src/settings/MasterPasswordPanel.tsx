import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { Eye, EyeOff, Lock, RefreshCw, ShieldCheck } from 'lucide-react';
import { Modal } from '../components/Modal';
import { invokeCommand, commandErrorText } from '../lib/command';
import { joinClassNames } from '../lib/classNames';

export interface VaultStatus {
  isEncrypted: boolean;
  rememberCredential: boolean;
  isUnlocked: boolean;
  updatedAt: string | null;
}

type DialogKind = 'setup' | 'change' | 'disable';

export const MIN_PASSWORD_CHARS = 6;

export interface PasswordFields {
  oldPassword: string;
  newPassword: string;
  confirm: string;
}

/** The dialog's own refusal of what was typed, or null when it may be sent. Lengths count characters as typed. */
export function passwordFieldsError(kind: DialogKind, f: PasswordFields): string | null {
  const chars = (s: string) => [...s].length;
  if (kind === 'setup') {
    if (chars(f.newPassword) < MIN_PASSWORD_CHARS) return '主密码长度不能少于 6 位';
    if (f.newPassword !== f.confirm) return '两次输入的密码不一致';
    return null;
  }
  if (kind === 'change') {
    if (f.oldPassword === '') return '请输入当前旧主密码';
    if (chars(f.newPassword) < MIN_PASSWORD_CHARS) return '新密码长度不能少于 6 位';
    if (f.newPassword !== f.confirm) return '两次输入的新密码不一致';
    return null;
  }
  return f.oldPassword === '' ? '请输入当前主密码进行身份验证' : null;
}

const EMPTY_FIELDS: PasswordFields = { oldPassword: '', newPassword: '', confirm: '' };
const BANNER_MS = 4000;

const TITLES: Record<DialogKind, string> = {
  setup: '设置启动主密码',
  change: '修改账本主密码',
  disable: '取消启动主密码',
};

function PasswordInput({ label, value, onChange, placeholder, shown }: { label: string; value: string; onChange: (v: string) => void; placeholder: string; shown: boolean }) {
  return (
    <label className="block space-y-1">
      <span className="text-sm">{label}</span>
      <input type={shown ? 'text' : 'password'} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)}
        className="w-full rounded-md border border-border bg-background px-3 py-1.5 text-sm" />
    </label>
  );
}

export function MasterPasswordPanel() {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [fields, setFields] = useState<PasswordFields>(EMPTY_FIELDS);
  const [shown, setShown] = useState(false);
  const [remember, setRemember] = useState(true);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState('');
  const [banner, setBanner] = useState('');
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const loadStatus = useCallback(async () => {
    setLoading(true);
    try {
      setStatus(await invokeCommand<VaultStatus>('get_vault_status'));
    } catch (e) {
      console.error('获取保密库状态失败:', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadStatus();
    return () => {
      if (bannerTimer.current) clearTimeout(bannerTimer.current);
    };
  }, [loadStatus]);

  const openDialog = (kind: DialogKind | null) => {
    setDialog(kind);
    setFields(EMPTY_FIELDS);
    setError('');
    setShown(false);
  };

  const showBanner = (text: string) => {
    setBanner(text);
    if (bannerTimer.current) clearTimeout(bannerTimer.current);
    bannerTimer.current = setTimeout(() => setBanner(''), BANNER_MS);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!dialog || submitting) return;
    const refusal = passwordFieldsError(dialog, fields);
    if (refusal) {
      setError(refusal);
      return;
    }
    setSubmitting(true);
    setError('');
    try {
      if (dialog === 'setup') {
        await invokeCommand('setup_master_password', { password: fields.newPassword, remember });
        showBanner('主密码已成功设置。');
      } else if (dialog === 'change') {
        await invokeCommand('change_master_password', { oldPassword: fields.oldPassword, newPassword: fields.newPassword });
        showBanner('主密码已成功修改！');
      } else {
        await invokeCommand('disable_master_password', { password: fields.oldPassword });
        showBanner('已关闭主密码保护。');
      }
      openDialog(null);
      void loadStatus();
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setSubmitting(false);
    }
  };

  const set = status?.isEncrypted === true;
  const field = (key: keyof PasswordFields) => (v: string) => setFields((f) => ({ ...f, [key]: v }));
  const submitLabel = dialog === 'setup' ? (submitting ? '正在设置...' : '确认设置主密码')
    : dialog === 'change' ? (submitting ? '正在修改...' : '确认修改')
      : (submitting ? '正在取消...' : '确认取消主密码');

  return (
    <div className="space-y-3 rounded-md border border-border p-4" data-master-password>
      <div className="flex items-start gap-3">
        <span className={joinClassNames('flex h-9 w-9 shrink-0 items-center justify-center rounded-md', set ? 'bg-emerald-500/15 text-emerald-600' : 'bg-muted text-muted-foreground')}>
          {set ? <ShieldCheck className="h-5 w-5" aria-hidden /> : <Lock className="h-5 w-5" aria-hidden />}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="text-sm font-medium">本地主密码保护</span>
            <span data-vault-badge className={joinClassNames('rounded px-2 py-0.5 text-xs', set ? 'bg-emerald-500/15 text-emerald-600' : 'bg-muted text-muted-foreground')}>
              {set ? '已设置主密码' : '未设置主密码'}
            </span>
          </div>
          <p className="mt-1 text-xs text-muted-foreground">主密码在启动时校验身份；账本数据库文件本身并未加密。</p>
          <p className="mt-1 text-xs text-muted-foreground">主密码与数据目录对本机上的所有账号生效。</p>
        </div>
        <button type="button" title="刷新安全状态" aria-label="刷新安全状态" onClick={() => void loadStatus()} disabled={loading}
          className="rounded-md p-1.5 text-muted-foreground hover:bg-accent disabled:opacity-50">
          <RefreshCw className={joinClassNames('h-4 w-4', loading && 'animate-spin')} aria-hidden />
        </button>
      </div>
      <p className="text-xs" data-vault-status>
        {set ? `当前配置：已设置主密码${status?.rememberCredential ? ' (已记住本机凭据)' : ''}` : '默认模式：开箱即用，未设置密码保护'}
      </p>
      <div className="flex gap-2">
        {set ? (
          <>
            <button type="button" onClick={() => openDialog('change')} className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent">修改主密码</button>
            <button type="button" onClick={() => openDialog('disable')} className="rounded-md border border-red-500/40 px-3 py-1.5 text-sm text-red-600 hover:bg-red-500/10">取消主密码</button>
          </>
        ) : (
          <button type="button" onClick={() => openDialog('setup')} className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:bg-primary/90">设置主密码</button>
        )}
      </div>
      {banner && <p role="status" className="rounded-md bg-emerald-500/15 px-3 py-2 text-sm text-emerald-700 dark:text-emerald-400">{banner}</p>}

      <Modal isOpen={dialog !== null} onClose={() => openDialog(null)} title={dialog ? TITLES[dialog] : ''} className="max-w-md">
        <form className="space-y-3" onSubmit={(e) => void submit(e)} noValidate>
          {dialog === 'setup' && (
            <>
              <p className="text-xs text-muted-foreground">请设置一个不易猜到的主密码。设置后每次启动须先输入主密码才能进入账本；主密码只在本机校验，<strong>不会上传到任何地方</strong>。它不加密数据库文件，能直接读取数据目录的人仍可读取数据。</p>
              <div className="flex items-end gap-2">
                <div className="flex-1"><PasswordInput label="输入主密码 (至少 6 位)" value={fields.newPassword} onChange={field('newPassword')} placeholder="设置主密码..." shown={shown} /></div>
                <button type="button" aria-label={shown ? '隐藏密码' : '显示密码'} onClick={() => setShown((v) => !v)} className="mb-0.5 rounded-md border border-border p-2 hover:bg-accent">
                  {shown ? <EyeOff className="h-4 w-4" aria-hidden /> : <Eye className="h-4 w-4" aria-hidden />}
                </button>
              </div>
              <PasswordInput label="确认主密码" value={fields.confirm} onChange={field('confirm')} placeholder="再次输入主密码..." shown={shown} />
              <label className="flex items-center gap-2 text-sm">
                <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />记住本机凭据 (下次启动自动免密解锁)
              </label>
            </>
          )}
          {dialog === 'change' && (
            <>
              <PasswordInput label="当前旧主密码" value={fields.oldPassword} onChange={field('oldPassword')} placeholder="输入当前密码以核验身份..." shown={false} />
              <PasswordInput label="输入新主密码 (至少 6 位)" value={fields.newPassword} onChange={field('newPassword')} placeholder="输入新主密码..." shown={false} />
              <PasswordInput label="确认新主密码" value={fields.confirm} onChange={field('confirm')} placeholder="再次输入新主密码..." shown={false} />
            </>
          )}
          {dialog === 'disable' && (
            <>
              <p className="rounded-md bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-400">关闭后启动时不再校验主密码。</p>
              <PasswordInput label="输入当前主密码以确认操作" value={fields.oldPassword} onChange={field('oldPassword')} placeholder="输入当前主密码..." shown={false} />
            </>
          )}
          {error && <p role="alert" className="text-sm text-red-600">{error}</p>}
          <div className="flex justify-end gap-2 pt-1">
            <button type="button" onClick={() => openDialog(null)} className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent">取消</button>
            <button type="submit" disabled={submitting}
              className={joinClassNames('rounded-md px-3 py-1.5 text-sm text-white disabled:opacity-50', dialog === 'disable' ? 'bg-red-600 hover:bg-red-700' : 'bg-primary hover:bg-primary/90')}>
              {submitLabel}
            </button>
          </div>
        </form>
      </Modal>
    </div>
  );
}
