import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ChevronDown, LoaderCircle, Trash2, X } from 'lucide-react';
import { getShell, windowControls } from '../lib/shell';
import { useAuth } from './AuthProvider';
import { authErrorText, buildOfflineSession, displayNameOf, isNetworkError, isValidEmail, maskEmail } from './authRules';
import {
  emptyPreferences,
  findRememberedAccount,
  forgetRememberedAccount,
  listRememberedAccounts,
  loadLoginPreferences,
  passwordHash,
  passwordMatchesHash,
  readCachedPreferences,
  removeOldPreferencesEntry,
  saveLoginPreferences,
  upsertRememberedAccount,
  type LoginPreferences,
  type RememberedAccount,
} from './loginPreferences';
import { OtpInput } from './OtpInput';
import { OTP_LENGTH } from './otp';

export type LoginMode = 'login' | 'register' | 'verify-email' | 'forgot-password' | 'reset-password';

interface ModeTexts {
  title: string;
  subtitle: (maskedEmail: string) => string;
  submit: string;
  busy: string;
}

const MODE_TEXTS: Record<LoginMode, ModeTexts> = {
  login: { title: '登录', subtitle: () => '登录后访问属于当前账号的本地数据。', submit: '登录', busy: '登录中...' },
  register: { title: '创建账号', subtitle: () => '注册后会向邮箱发送验证码。', submit: '发送验证码', busy: '发送中...' },
  'verify-email': {
    title: '验证邮箱',
    subtitle: (masked) => `验证码已发送至 ${masked}。`,
    submit: '完成验证',
    busy: '验证中...',
  },
  'forgot-password': { title: '重置密码', subtitle: () => '我们会向你的邮箱发送验证码。', submit: '发送验证码', busy: '发送中...' },
  'reset-password': { title: '设置新密码', subtitle: () => '输入邮件验证码和新密码。', submit: '更新密码', busy: '更新中...' },
};

// Accounts kept on this computer: sign-up signs in at once, without a code.
const LOCAL_REGISTER_TEXTS: ModeTexts = {
  title: '创建账号',
  subtitle: () => '账号只保存在这台电脑上。',
  submit: '创建账号',
  busy: '创建中...',
};

// The card is light whatever the page's scheme: its boxes are drawn light too, or an
// unchecked one vanishes into the card (a dark box under half opacity).
const CHECKBOX = 'h-4 w-4 shrink-0 accent-blue-600 [color-scheme:light]';

export function modeTexts(mode: LoginMode, usesEmailCodes: boolean): ModeTexts {
  return mode === 'register' && !usesEmailCodes ? LOCAL_REGISTER_TEXTS : MODE_TEXTS[mode];
}

const CODE_SENT_TEXT = '如果该邮箱可用于此操作，验证码将发送到邮箱。';
const OFFLINE_UNKNOWN_TEXT = '当前处于离线状态，此账号尚未在本机登录过，请先连接网络完成首次登录。';
const OFFLINE_MISMATCH_TEXT = '当前处于离线状态，输入的密码与本地记录不符。';

function closeScreen() {
  if (getShell()) {
    windowControls.close().catch((error: unknown) => console.error('关闭窗口失败:', error));
  } else if (window.history.length > 1) {
    window.history.back();
  } else {
    window.close();
  }
}

function Card({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center overflow-auto bg-slate-100 p-6 text-slate-900">
      <div className="relative w-full max-w-md rounded-2xl border border-slate-200 bg-white p-8 shadow-xl">
        <button
          type="button"
          title="关闭窗口"
          aria-label="关闭窗口"
          onClick={closeScreen}
          className="absolute right-3 top-3 rounded-md p-1.5 text-slate-400 hover:bg-slate-100 hover:text-slate-700"
        >
          <X className="h-4 w-4" aria-hidden />
        </button>
        <div className="mb-6 flex items-center gap-2">
          <img src="/icons/128x128.png" alt="" className="h-8 w-8" draggable={false} />
          <span className="text-lg font-semibold tracking-wide">Vorlane</span>
        </div>
        {children}
      </div>
    </div>
  );
}

const inputClass =
  'h-10 w-full rounded-md border border-slate-300 bg-white px-3 text-sm text-slate-900 placeholder:text-slate-400 focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-200 disabled:bg-slate-100';

function Field({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={htmlFor} className="block text-sm font-medium text-slate-700">
        {label}
      </label>
      {children}
    </div>
  );
}

function LinkButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className="text-sm font-medium text-blue-600 hover:text-blue-700 hover:underline">
      {children}
    </button>
  );
}

export function LoginScreen({ configurationError }: { configurationError?: string }) {
  if (configurationError) {
    return (
      <Card>
        <h1 className="text-xl font-semibold">认证服务未配置</h1>
        <p role="alert" className="mt-3 text-sm text-red-600">
          {configurationError}
        </p>
        <p className="mt-3 text-sm text-slate-500">不会打开本地业务数据或启动后台任务。</p>
      </Card>
    );
  }
  return <LoginForm />;
}

function LoginForm() {
  const { client, setOfflineSession } = useAuth();
  const [mode, setModeState] = useState<LoginMode>('login');
  const [email, setEmail] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [code, setCode] = useState('');
  const [remember, setRemember] = useState(true);
  const [autoLogin, setAutoLogin] = useState(false);
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const [busy, setBusy] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const [prefs, setPrefs] = useState<LoginPreferences>(emptyPreferences);
  const [prefsLoaded, setPrefsLoaded] = useState(false);
  const fields = useRef({ email, password });
  fields.current = { email, password };
  const listRef = useRef<HTMLDivElement>(null);
  const usesCodes = client.usesEmailCodes;

  const applyPreferences = useCallback((next: LoginPreferences, onlyEmpty: boolean) => {
    setPrefs(next);
    const account = findRememberedAccount(next, next.lastEmail) ?? listRememberedAccounts(next)[0];
    if (!account && !next.lastEmail) return undefined;
    const current = fields.current;
    // Preferences that arrive after the user began typing another e-mail must not
    // put that other account's password beside it.
    const typedOther =
      onlyEmpty && current.email.trim() !== '' && current.email.trim().toLowerCase() !== (account?.email ?? next.lastEmail ?? '').toLowerCase();
    if (typedOther) return account;
    if (account) {
      if (!onlyEmpty || current.email === '') setEmail(account.email);
      if (!onlyEmpty || current.password === '') setPassword(account.password ?? '');
      setRemember(account.rememberPassword);
    } else {
      if (!onlyEmpty || current.email === '') setEmail(next.lastEmail ?? '');
      if (!onlyEmpty) setPassword('');
      setRemember(false);
    }
    setAutoLogin(next.autoLogin && !!account?.password);
    return account;
  }, []);

  const rememberSignIn = useCallback(
    async (base: LoginPreferences, account: Partial<RememberedAccount> & { email: string }, typedPassword: string,
      rememberOn: boolean, autoOn: boolean, hashing?: Promise<string | undefined>) => {
      const hash = await (hashing ?? passwordHash(typedPassword)).catch(() => undefined);
      let next = upsertRememberedAccount(base, {
        ...account,
        rememberPassword: rememberOn,
        password: rememberOn ? typedPassword : undefined,
        ...(hash ? { cachedPasswordHash: hash } : {}),
      });
      next = { ...next, autoLogin: rememberOn && autoOn };
      setPrefs(next);
      await saveLoginPreferences(next);
    },
    [],
  );

  const enterLogin = useCallback(async () => {
    applyPreferences(readCachedPreferences(), false);
    removeOldPreferencesEntry();
    const loaded = await loadLoginPreferences();
    const account = applyPreferences(loaded, true);
    setPrefsLoaded(true);
    if (!loaded.autoLogin || !account?.email || !account.password) return;
    setBusy(true);
    try {
      const session = await client.signInWithPassword(account.email, account.password);
      await rememberSignIn(
        loaded,
        {
          email: account.email,
          lastUserId: session.user.id,
          displayName: displayNameOf(session.user) ?? account.displayName,
          userMetadata: session.user.user_metadata,
        },
        account.password,
        true,
        true,
      );
    } catch (reason) {
      if (isNetworkError(reason) && account.lastUserId) {
        await setOfflineSession(buildOfflineSession(account.lastUserId, account.email, account.userMetadata));
        return;
      }
      setAutoLogin(false);
      setError(authErrorText(reason));
      const off = { ...loaded, autoLogin: false };
      setPrefs(off);
      await saveLoginPreferences(off).catch((e: unknown) => console.error('保存登录偏好失败:', e));
    } finally {
      setBusy(false);
    }
  }, [applyPreferences, client, rememberSignIn, setOfflineSession]);

  useEffect(() => {
    if (mode === 'login') void enterLogin();
  }, [mode, enterLogin]);

  useEffect(() => {
    if (!listOpen) return undefined;
    const onPress = (event: MouseEvent) => {
      if (listRef.current && event.target instanceof Node && !listRef.current.contains(event.target)) setListOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [listOpen]);

  const setMode = (next: LoginMode) => {
    setError('');
    setInfo('');
    setConfirm('');
    setCode('');
    setListOpen(false);
    if (next !== 'login') setPassword('');
    setModeState(next);
  };

  const onEmailTyped = (typed: string) => {
    setEmail(typed);
    if (mode !== 'login') return;
    const account = findRememberedAccount(prefs, typed);
    if (account?.password !== undefined) {
      setPassword(account.password);
      setRemember(account.rememberPassword);
    } else if (account) {
      setPassword('');
      setRemember(account.rememberPassword);
    } else {
      setPassword('');
      setRemember(true);
    }
  };

  const onRememberChange = (on: boolean) => {
    setRemember(on);
    if (on) return;
    setAutoLogin(false);
    const typed = email.trim();
    if (typed === '') return;
    const next = { ...upsertRememberedAccount(prefs, { email: typed, rememberPassword: false }, false), autoLogin: false };
    setPrefs(next);
    saveLoginPreferences(next).catch((e: unknown) => console.error('保存登录偏好失败:', e));
  };

  const chooseAccount = (account: RememberedAccount) => {
    setEmail(account.email);
    setPassword(account.password ?? '');
    setRemember(account.rememberPassword);
    setListOpen(false);
  };

  const forgetAccount = (account: RememberedAccount) => {
    const next = forgetRememberedAccount(prefs, account.email);
    setPrefs(next);
    if (email.trim().toLowerCase() === account.email.toLowerCase()) {
      setPassword('');
      setRemember(false);
    }
    if (!next.autoLogin) setAutoLogin(false);
    saveLoginPreferences(next).catch((e: unknown) => console.error('保存登录偏好失败:', e));
  };

  const signIn = async (trimmed: string) => {
    // Hashed while the service checks the password, so the account is remembered
    // soon after the application opens.
    const hashing = passwordHash(password).catch(() => undefined);
    try {
      const session = await client.signInWithPassword(trimmed, password);
      try {
        const loaded = await loadLoginPreferences();
        await rememberSignIn(
          loaded,
          {
            email: trimmed,
            lastUserId: session.user.id,
            displayName: displayNameOf(session.user) ?? findRememberedAccount(loaded, trimmed)?.displayName,
            userMetadata: session.user.user_metadata,
          },
          password,
          remember,
          autoLogin,
          hashing,
        );
      } catch (reason) {
        // The session opens the application all the same.
        setError(authErrorText(reason));
      }
    } catch (reason) {
      if (!isNetworkError(reason)) {
        setError(authErrorText(reason));
        return;
      }
      const loaded = await loadLoginPreferences();
      const account = findRememberedAccount(loaded, trimmed);
      if (!account?.lastUserId) {
        setError(OFFLINE_UNKNOWN_TEXT);
        return;
      }
      const matches =
        (account.password !== undefined && account.password === password) ||
        (await passwordMatchesHash(account.cachedPasswordHash, password).catch(() => false));
      if (!matches) {
        setError(OFFLINE_MISMATCH_TEXT);
        return;
      }
      await rememberSignIn(loaded, { ...account, email: trimmed }, password, remember, autoLogin).catch((e: unknown) =>
        console.error('保存登录偏好失败:', e),
      );
      await setOfflineSession(buildOfflineSession(account.lastUserId, account.email, account.userMetadata));
    }
  };

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    setError('');
    setInfo('');
    const trimmed = email.trim();
    if (!isValidEmail(trimmed)) return setError('请输入有效的邮箱地址。');
    if (mode === 'register' || mode === 'reset-password') {
      if (password.length < 8) return setError('密码至少需要 8 个字符。');
      if (password !== confirm) return setError('两次输入的密码不一致。');
    }
    if ((mode === 'verify-email' || mode === 'reset-password') && code.length < OTP_LENGTH) {
      return setError('请输入完整验证码。');
    }
    setBusy(true);
    try {
      switch (mode) {
        case 'login':
          await signIn(trimmed);
          break;
        case 'register': {
          const session = await client.signUp(trimmed, password, displayName.trim());
          if (!session) {
            setMode('verify-email');
            setInfo(CODE_SENT_TEXT);
          }
          break;
        }
        case 'verify-email':
          await client.verifyOtp(trimmed, code, 'email');
          break;
        case 'forgot-password':
          await client.resetPasswordForEmail(trimmed);
          setMode('reset-password');
          setInfo(CODE_SENT_TEXT);
          break;
        case 'reset-password':
          await client.verifyOtp(trimmed, code, 'recovery');
          await client.updatePassword(password);
          await client.signOut();
          setMode('login');
          setInfo('密码已重置，请使用新密码登录。');
          break;
      }
    } catch (reason) {
      setError(authErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const texts = modeTexts(mode, usesCodes);
  const remembered = listRememberedAccounts(prefs);
  const showEmail = mode === 'login' || mode === 'register' || mode === 'forgot-password';
  const showCode = mode === 'verify-email' || mode === 'reset-password';
  const showPassword = mode === 'login' || mode === 'register' || mode === 'reset-password';
  const showConfirm = mode === 'register' || mode === 'reset-password';

  return (
    <Card>
      <h1 className="text-xl font-semibold">{texts.title}</h1>
      <p className="mt-1 text-sm text-slate-500">{texts.subtitle(maskEmail(email.trim()))}</p>
      <form noValidate onSubmit={onSubmit} data-preferences={prefsLoaded ? 'loaded' : 'loading'} className="mt-6 space-y-4">
        {showEmail && (
          <Field label="邮箱" htmlFor="auth-email">
            <div className="relative" ref={listRef}>
              <input
                id="auth-email"
                type="text"
                inputMode="email"
                autoComplete="username"
                placeholder="请输入邮箱"
                value={email}
                onChange={(e) => onEmailTyped(e.target.value)}
                className={`${inputClass} ${mode === 'login' && remembered.length > 0 ? 'pr-10' : ''}`}
              />
              {mode === 'login' && remembered.length > 0 && (
                <button
                  type="button"
                  title="选择历史账号"
                  aria-label="选择历史账号"
                  onClick={() => setListOpen((open) => !open)}
                  className="absolute right-1 top-1 rounded p-2 text-slate-400 hover:text-slate-700"
                >
                  <ChevronDown className="h-4 w-4" aria-hidden />
                </button>
              )}
              {listOpen && (
                <ul className="absolute z-10 mt-1 max-h-60 w-full overflow-auto rounded-md border border-slate-200 bg-white py-1 shadow-lg">
                  {remembered.map((account) => (
                    <li key={account.email.toLowerCase()} className="flex items-center hover:bg-slate-50">
                      <button type="button" onClick={() => chooseAccount(account)} className="flex-1 px-3 py-2 text-left">
                        <span className="block text-sm text-slate-900">{account.email}</span>
                        {account.displayName && <span className="block text-xs text-slate-500">{account.displayName}</span>}
                      </button>
                      <button
                        type="button"
                        title="清除此账号记住的密码"
                        aria-label="清除此账号记住的密码"
                        onClick={() => forgetAccount(account)}
                        className="mr-2 rounded p-1.5 text-slate-400 hover:bg-red-50 hover:text-red-600"
                      >
                        <Trash2 className="h-4 w-4" aria-hidden />
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </Field>
        )}
        {mode === 'register' && (
          <Field label="显示名称" htmlFor="auth-name">
            <input id="auth-name" type="text" autoComplete="nickname" value={displayName}
              onChange={(e) => setDisplayName(e.target.value)} className={inputClass} />
          </Field>
        )}
        {showCode && (
          <Field label="验证码">
            <OtpInput value={code} onChange={setCode} disabled={busy} />
          </Field>
        )}
        {showPassword && (
          <Field label={mode === 'reset-password' ? '新密码' : '密码'} htmlFor="auth-password">
            <input
              id="auth-password"
              type="password"
              autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              className={inputClass}
            />
          </Field>
        )}
        {showConfirm && (
          <Field label="确认密码" htmlFor="auth-confirm">
            <input id="auth-confirm" type="password" autoComplete="new-password" value={confirm}
              onChange={(e) => setConfirm(e.target.value)} className={inputClass} />
          </Field>
        )}
        {mode === 'login' && (
          <div className="flex items-center gap-6 text-sm text-slate-700">
            <label className="flex items-center gap-2">
              <input type="checkbox" className={CHECKBOX} checked={remember} onChange={(e) => onRememberChange(e.target.checked)} />
              记住密码
            </label>
            <label className={`flex items-center gap-2 ${remember ? '' : 'text-slate-400'}`}>
              <input
                type="checkbox"
                className={CHECKBOX}
                disabled={!remember}
                checked={autoLogin && remember}
                onChange={(e) => setAutoLogin(e.target.checked)}
              />
              自动登录
            </label>
          </div>
        )}
        {error && (
          <p role="alert" className="text-sm text-red-600">
            {error}
          </p>
        )}
        {info && <p className="text-sm text-emerald-600">{info}</p>}
        <button
          type="submit"
          disabled={busy}
          className="flex h-10 w-full items-center justify-center gap-2 rounded-md bg-blue-600 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
        >
          {busy && <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />}
          {busy ? texts.busy : texts.submit}
        </button>
      </form>
      <div className="mt-5 flex items-center justify-between">
        {mode === 'login' && (
          <>
            <LinkButton onClick={() => setMode('register')}>注册账号</LinkButton>
            {usesCodes && <LinkButton onClick={() => setMode('forgot-password')}>忘记密码</LinkButton>}
          </>
        )}
        {mode === 'register' && <LinkButton onClick={() => setMode('login')}>返回登录</LinkButton>}
        {mode === 'verify-email' && <LinkButton onClick={() => setMode('register')}>更换邮箱</LinkButton>}
        {mode === 'forgot-password' && <LinkButton onClick={() => setMode('login')}>返回登录</LinkButton>}
        {mode === 'reset-password' && <LinkButton onClick={() => setMode('forgot-password')}>重新发送验证码</LinkButton>}
      </div>
    </Card>
  );
}
