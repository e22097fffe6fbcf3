import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Eye, EyeOff, Lock } from 'lucide-react';
import { invokeCommand, commandErrorText } from '../lib/command';

/** The vault's answer to `get_vault_status`. */
export interface VaultStatus {
  isEncrypted?: boolean;
  isUnlocked?: boolean;
  rememberCredential?: boolean;
  updatedAt?: string | null;
}

/** A master password is set and this computer is not remembered: the window stays locked. */
export function vaultIsLocked(status: VaultStatus | null | undefined): boolean {
  return status?.isEncrypted === true && status.isUnlocked !== true;
}

/** The back end's text for a vault file that holds no lock it can check. */
export const VAULT_DAMAGED_TEXT = '安全配置文件已损坏';

/** Whether a vault command failed because the vault file is damaged. */
export function isVaultDamaged(reason: unknown): boolean {
  return commandErrorText(reason, '').includes(VAULT_DAMAGED_TEXT);
}

export interface UnlockOverlayProps {
  onUnlocked: () => void;
  /** The vault file is damaged: the lock stays and offers the reset only. */
  damaged?: boolean;
}

/**
 * The lock screen over the whole window. The vault only guards access to this
 * window: the password is checked here on this computer and the books stay as
 * they are on disk, so the texts promise nothing more than that.
 */
export function UnlockOverlay({ onUnlocked, damaged = false }: UnlockOverlayProps) {
  const [isDamaged, setDamaged] = useState(damaged);
  if (isDamaged) return <DamagedVault onUnlocked={onUnlocked} />;
  return <PasswordForm onUnlocked={onUnlocked} onDamaged={() => setDamaged(true)} />;
}

function PasswordForm({ onUnlocked, onDamaged }: { onUnlocked: () => void; onDamaged: () => void }) {
  const [password, setPassword] = useState('');
  const [visible, setVisible] = useState(false);
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState('');
  const [checking, setChecking] = useState(false);
  const fieldRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    fieldRef.current?.focus();
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (checking) return;
    const trimmed = password.trim();
    if (trimmed === '') {
      setError('请输入主密码');
      return;
    }
    setChecking(true);
    setError('');
    try {
      const ok = await invokeCommand<boolean>('verify_master_password', { password: trimmed, remember });
      if (ok === true) {
        onUnlocked();
        return;
      }
      setError('主密码错误，请重试');
    } catch (e) {
      if (isVaultDamaged(e)) {
        onDamaged();
        return;
      }
      setError(commandErrorText(e));
    }
    setChecking(false);
    fieldRef.current?.focus();
  };

  return (
    <LockLayer onSubmit={submit}>
        <p className="mt-2 text-center text-sm text-muted-foreground">当前账本已设置主密码，请输入主密码以解锁访问。</p>
        <label htmlFor="unlock-password" className="mt-5 block text-sm font-medium">主密码 (Master Password)</label>
        <div className="relative mt-1">
          <input id="unlock-password" ref={fieldRef} type={visible ? 'text' : 'password'} value={password} autoComplete="current-password"
            placeholder="输入账本主密码..." disabled={checking}
            onChange={(e) => { setPassword(e.target.value); setError(''); }}
            className="h-10 w-full rounded-md border border-border bg-background px-3 pr-10 text-sm outline-none focus:border-primary" />
          <button type="button" aria-label={visible ? '隐藏密码' : '显示密码'} title={visible ? '隐藏密码' : '显示密码'}
            onClick={() => setVisible((v) => !v)}
            className="absolute right-1 top-1 flex h-8 w-8 items-center justify-center rounded text-muted-foreground hover:text-foreground">
            {visible ? <EyeOff className="h-4 w-4" aria-hidden /> : <Eye className="h-4 w-4" aria-hidden />}
          </button>
        </div>
        <label className="mt-3 flex items-center gap-2 text-sm">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
          记住本机安全凭据 (下次启动免密)
        </label>
        <p role="alert" className="mt-2 min-h-[1.25rem] text-sm text-red-600">{error}</p>
        <button type="submit" disabled={checking}
          className="mt-2 h-10 w-full rounded-md bg-primary text-sm font-medium text-primary-foreground hover:opacity-90 disabled:opacity-60">
          {checking ? '正在校验主密码...' : '验证并解锁账本'}
        </button>
        <p className="mt-4 text-center text-xs text-muted-foreground">💡 主密码只在本机校验，守护本机账本的访问，不上传到任何云端，请妥善保管。</p>
    </LockLayer>
  );
}

/** The layer and card every state of the lock is drawn in. */
function LockLayer({ onSubmit, children }: { onSubmit: (event: FormEvent) => void | Promise<void>; children: ReactNode }) {
  return (
    <div data-unlock-overlay="" className="fixed inset-0 z-[10000] flex items-center justify-center overflow-y-auto bg-background/95 p-4">
      <form onSubmit={(e) => void onSubmit(e)} noValidate aria-labelledby="unlock-title"
        className="m-auto w-full max-w-[28rem] rounded-xl border border-border bg-card p-6 text-card-foreground shadow-2xl">
        <div className="mx-auto mb-4 flex h-12 w-12 items-center justify-center rounded-full bg-primary/15 text-primary">
          <Lock className="h-6 w-6" aria-hidden />
        </div>
        <h2 id="unlock-title" className="text-center text-lg font-semibold">本地数据安全保密库</h2>
        {children}
      </form>
    </div>
  );
}

/**
 * A vault file that holds no lock the back end can check: the window stays locked, says
 * so, and offers one way on. The reset keeps the damaged file (renamed beside it) and puts
 * a new master password, or none, in its place.
 */
function DamagedVault({ onUnlocked }: { onUnlocked: () => void }) {
  const [resetting, setResetting] = useState(false);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const fieldRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (resetting) fieldRef.current?.focus();
  }, [resetting]);

  const reset = async (withPassword: boolean) => {
    if (busy) return;
    const trimmed = password.trim();
    if (withPassword) {
      if ([...trimmed].length < 6) {
        setError('主密码长度至少为 6 个字符');
        return;
      }
      if (trimmed !== confirm.trim()) {
        setError('两次输入的主密码不一致');
        return;
      }
    }
    setBusy(true);
    setError('');
    try {
      await invokeCommand<null>('reset_master_password', withPassword ? { password: trimmed, remember } : { password: null });
      onUnlocked();
      return;
    } catch (e) {
      setError(commandErrorText(e));
    }
    setBusy(false);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!resetting) {
      setResetting(true);
      return;
    }
    void reset(true);
  };

  const fieldClass = 'mt-1 h-10 w-full rounded-md border border-border bg-background px-3 text-sm outline-none focus:border-primary';
  return (
    <LockLayer onSubmit={submit}>
      <p data-vault-damaged="" className="mt-3 rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-600">
        {VAULT_DAMAGED_TEXT}
      </p>
      <p className="mt-3 text-sm text-muted-foreground">
        无法据此文件校验主密码。重置后损坏的文件会改名保留在原文件夹中，不会删除；然后可以设置新的主密码，或不再设置主密码。
      </p>
      {resetting && (
        <>
          <label htmlFor="reset-password" className="mt-4 block text-sm font-medium">新主密码</label>
          <input id="reset-password" ref={fieldRef} type="password" value={password} autoComplete="new-password" disabled={busy}
            placeholder="至少 6 个字符" onChange={(e) => { setPassword(e.target.value); setError(''); }} className={fieldClass} />
          <label htmlFor="reset-confirm" className="mt-3 block text-sm font-medium">确认新主密码</label>
          <input id="reset-confirm" type="password" value={confirm} autoComplete="new-password" disabled={busy}
            onChange={(e) => { setConfirm(e.target.value); setError(''); }} className={fieldClass} />
          <label className="mt-3 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
            记住本机安全凭据 (下次启动免密)
          </label>
        </>
      )}
      <p role="alert" className="mt-2 min-h-[1.25rem] text-sm text-red-600">{error}</p>
      <button type="submit" disabled={busy}
        className="mt-2 h-10 w-full rounded-md bg-primary text-sm font-medium text-primary-foreground hover:opacity-90 disabled:opacity-60">
        {resetting ? '设置新主密码并解锁' : '重置主密码'}
      </button>
      {resetting && (
        <button type="button" disabled={busy} onClick={() => void reset(false)}
          className="mt-2 h-10 w-full rounded-md border border-border text-sm font-medium hover:bg-muted disabled:opacity-60">
          不设置主密码，直接进入
        </button>
      )}
    </LockLayer>
  );
}
