import { useEffect, useRef, useState } from 'react';
import { CloudUpload, Loader2, RefreshCw, Wifi } from 'lucide-react';
import { useAuth } from '../auth/AuthProvider';
import { Modal } from '../components/Modal';
import { useVirtualRows } from '../components/virtualRows';
import { invokeCommand, commandErrorText, readableFailure } from '../lib/command';
import { joinClassNames } from '../lib/classNames';
import { localMinuteText } from './settingsRules';
import {
  connectionArgs, EMPTY_CONFIG, isCompleteConfig, isSealedName, NUTSTORE_ENDPOINT, readStoredCredentials,
  readStoredEndpoint, restorePassword, sizeText, SYNOLOGY_ENDPOINT, uploadPassword, writeStoredCredentials,
  writeStoredEndpoint, type RemoteBackupItem, type WebDavConfig,
} from './webdavRules';

type Line = { ok: boolean; text: string } | null;

/**
 * What the shown list says about the server: nothing until it was read once (an empty
 * list must not claim the server holds no backups), and a failed read says so rather
 * than leaving an earlier answer on screen as if it were current.
 */
type ListState = { read: 'never' } | { read: 'ok' } | { read: 'failed'; text: string };

interface PanelMemory {
  list: RemoteBackupItem[];
  listState: ListState;
  status: Line;
  notice: Line;
}

// The list and the messages outlive the dialog's closing (one entry per user).
const memory = new Map<string, PanelMemory>();

export function resetWebDavMemoryForTests(): void {
  memory.clear();
}

const ROW_HEIGHT = 52;

const errorText = commandErrorText;

function StatusLine({ line }: { line: Line }) {
  if (!line) return null;
  return <p role="status" className={joinClassNames('break-all text-sm', line.ok ? 'text-emerald-600' : 'text-red-600')}>{line.text}</p>;
}

export function WebDavPanel({ onRestored }: { onRestored: () => void }) {
  const { user } = useAuth();
  const userKey = user?.id ?? '';
  const remembered = memory.get(userKey);
  const [config, setConfig] = useState<WebDavConfig>(() => ({ ...EMPTY_CONFIG, endpoint: readStoredEndpoint(user?.id) }));
  const [status, setStatus] = useState<Line>(remembered?.status ?? null);
  const [notice, setNotice] = useState<Line>(remembered?.notice ?? null);
  const [list, setList] = useState<RemoteBackupItem[]>(remembered?.list ?? []);
  const [listState, setListState] = useState<ListState>(remembered?.listState ?? { read: 'never' });
  const [testing, setTesting] = useState(false);
  const [listing, setListing] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [restoreTarget, setRestoreTarget] = useState<RemoteBackupItem | null>(null);
  const [restoreTyped, setRestoreTyped] = useState('');
  const configRef = useRef(config);
  configRef.current = config;
  // Fields typed into before the stored credentials arrive keep what was typed.
  const touched = useRef(new Set<keyof WebDavConfig>());
  // Writes wait for the read, so a field typed early never stores blanks over the others.
  const credentialsRead = useRef<Promise<void>>(Promise.resolve());
  const rows = useVirtualRows(list.length, { rowHeight: ROW_HEIGHT, overscan: 6, fallbackRows: 30 });

  useEffect(() => {
    memory.set(userKey, { list, listState, status, notice });
  }, [userKey, list, listState, status, notice]);

  useEffect(() => {
    let alive = true;
    credentialsRead.current = readStoredCredentials(user?.id).then((stored) => {
      if (!alive) return;
      const kept = Object.fromEntries(Object.entries(stored).filter(([k]) => !touched.current.has(k as keyof WebDavConfig)));
      const next = { ...configRef.current, ...kept };
      configRef.current = next;
      setConfig(next);
    });
    return () => { alive = false; };
  }, [user?.id]);

  const change = (key: keyof WebDavConfig, value: string) => {
    touched.current.add(key);
    const next = { ...configRef.current, [key]: value };
    configRef.current = next;
    setConfig(next);
    if (key === 'endpoint') {
      writeStoredEndpoint(user?.id, value);
    } else {
      // A store that cannot be written leaves the typed values for this run only.
      void credentialsRead.current
        .then(() => writeStoredCredentials(user?.id, configRef.current))
        .catch((e: unknown) => console.error('保存 WebDAV 凭据失败:', e));
    }
  };

  const refreshList = async () => {
    const c = configRef.current;
    if (!isCompleteConfig(c) || listing) return;
    setListing(true);
    try {
      const items = await invokeCommand<RemoteBackupItem[]>('list_webdav_backups', connectionArgs(c));
      setList(Array.isArray(items) ? items : []);
      setListState({ read: 'ok' });
      // The server just answered: a red line from an earlier attempt no longer holds.
      setStatus((line) => (line && !line.ok ? null : line));
      setNotice((line) => (line && !line.ok ? null : line));
    } catch (e) {
      console.error('获取远端备份失败', e);
      setList([]);
      setListState({ read: 'failed', text: `获取远端快照失败: ${errorText(e)}` });
    } finally {
      setListing(false);
    }
  };

  const test = async () => {
    const c = configRef.current;
    if (!isCompleteConfig(c)) {
      setStatus({ ok: false, text: '请先填写服务器地址、用户名及密码' });
      return;
    }
    setNotice(null);
    setTesting(true);
    try {
      const reply = await invokeCommand<{ success: boolean; message: string }>('test_webdav_connection', connectionArgs(c));
      const ok = reply?.success === true;
      setStatus({ ok, text: ok ? String(reply?.message ?? '') : readableFailure(String(reply?.message ?? '')) });
      if (reply?.success === true) void refreshList();
    } catch (e) {
      setStatus({ ok: false, text: errorText(e) });
    } finally {
      setTesting(false);
    }
  };

  const upload = async () => {
    const c = configRef.current;
    if (!isCompleteConfig(c)) {
      setNotice({ ok: false, text: '请先完整配置 WebDAV 连接信息' });
      return;
    }
    setNotice(null);
    setUploading(true);
    try {
      const name = await invokeCommand<string>('upload_webdav_backup', { ...connectionArgs(c), encryptionPassword: uploadPassword(c) });
      setNotice({ ok: true, text: `账本快照上传成功！已漫游至远端: ${name}` });
      void refreshList();
    } catch (e) {
      setNotice({ ok: false, text: `上传失败: ${errorText(e)}` });
    } finally {
      setUploading(false);
    }
  };

  const openRestore = (item: RemoteBackupItem) => {
    setRestoreTarget(item);
    setRestoreTyped(configRef.current.encryptionPassword);
  };

  const confirmRestore = async () => {
    if (!restoreTarget || restoring) return;
    const c = configRef.current;
    setNotice(null);
    setRestoring(true);
    try {
      await invokeCommand('restore_webdav_backup', {
        ...connectionArgs(c), fileName: restoreTarget.name, encryptionPassword: restorePassword(restoreTyped, c),
      });
      setNotice({ ok: true, text: `成功从远端恢复备份 ${restoreTarget.name}！系统已自动创建覆盖前安全兜底。` });
      setRestoreTarget(null);
      setRestoreTyped('');
      onRestored();
    } catch (e) {
      setNotice({ ok: false, text: `恢复失败: ${errorText(e)}` });
    } finally {
      setRestoring(false);
    }
  };

  const input = 'w-full rounded-md border border-border bg-background px-3 py-1.5 text-sm';
  const { start, end, padTop, padBottom } = rows.window;

  return (
    <div className="space-y-3 rounded-md border border-border p-4" data-webdav-panel>
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span className="text-muted-foreground">快捷预设模板:</span>
        <button type="button" className="rounded border border-border px-2 py-0.5 hover:bg-accent" onClick={() => {
          change('endpoint', NUTSTORE_ENDPOINT);
          setNotice({ ok: true, text: '已填入坚果云 WebDAV 服务器地址。请在坚果云网页版【账户信息 -> 安全选项】中生成“应用密码”填入下方密码框！' });
        }}>坚果云 Nutstore</button>
        <button type="button" className="rounded border border-border px-2 py-0.5 hover:bg-accent" onClick={() => {
          change('endpoint', SYNOLOGY_ENDPOINT);
          setNotice({ ok: true, text: '已填入群晖 NAS WebDAV 默认端口模板。请确保在群晖 WebDAV Server 套件中启用了 HTTPS (默认端口 5006)！' });
        }}>群晖 NAS (WebDAV)</button>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <label className="col-span-2 block space-y-1">
          <span className="text-sm">服务器 URL (Endpoint)</span>
          <input type="text" className={input} value={config.endpoint} onChange={(e) => change('endpoint', e.target.value)}
            placeholder={`${NUTSTORE_ENDPOINT} 或 https://192.168.1.10:5006/`} />
        </label>
        <label className="block space-y-1">
          <span className="text-sm">账户 / 用户名</span>
          <input type="text" className={input} value={config.username} onChange={(e) => change('username', e.target.value)} placeholder="坚果云注册邮箱或 NAS 账号" />
        </label>
        <label className="block space-y-1">
          <span className="text-sm">应用密码 / 凭据 <span className="text-xs text-muted-foreground">(坚果云推荐应用授权码)</span></span>
          <input type="password" className={input} value={config.password} onChange={(e) => change('password', e.target.value)} placeholder="输入 WebDAV 应用密码..." />
        </label>
        <label className="col-span-2 block space-y-1">
          <span className="text-sm">自持加密漫游密码</span>
          <input type="password" className={input} value={config.encryptionPassword} onChange={(e) => change('encryptionPassword', e.target.value)}
            placeholder="留空则上传未加密的备份包，填写后将使用独立密码端到端加密" />
          <span className="block text-xs text-muted-foreground">启用加密后，即使云盘提供商或他人获取了文件，在没有此密码的情况下也绝对无法解密您的交易账本。</span>
        </label>
      </div>
      <div className="flex flex-wrap gap-2">
        <button type="button" onClick={() => void test()} disabled={testing} className="flex items-center gap-1 rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-50">
          {testing ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <Wifi className="h-4 w-4" aria-hidden />}测试连通性
        </button>
        <button type="button" onClick={() => void upload()} disabled={uploading || testing} className="flex items-center gap-1 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:bg-primary/90 disabled:opacity-50">
          <CloudUpload className="h-4 w-4" aria-hidden />{uploading ? '正在打包加密上传...' : '立即同步快照到云端'}
        </button>
        <button type="button" onClick={() => void refreshList()} disabled={listing} className="flex items-center gap-1 rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-50">
          <RefreshCw className={joinClassNames('h-4 w-4', listing && 'animate-spin')} aria-hidden />刷新远端快照
        </button>
      </div>
      <StatusLine line={status} />
      <StatusLine line={notice} />
      <div className="space-y-2">
        <div className="flex items-center justify-between text-sm">
          <span className="font-medium">远端快照列表 (/Vorlane/)</span>
          <span className="text-xs text-muted-foreground" data-remote-count>
            {listState.read === 'ok' ? `${list.length} 份可用快照` : listState.read === 'failed' ? '读取失败' : '尚未读取'}
          </span>
        </div>
        {listState.read === 'failed' && !listing && <p role="alert" data-remote-error className="break-all text-sm text-red-600">{listState.text}</p>}
        {list.length === 0 ? (
          <p className="text-xs text-muted-foreground" data-remote-empty>
            {listing ? '正在读取远端快照...'
              : listState.read === 'ok' ? '远端暂无备份，配置 WebDAV 后点击上方“立即同步快照到云端”'
                : listState.read === 'never' ? '尚未读取远端快照，点击“测试连通性”或“刷新远端快照”读取' : '远端快照列表未能更新，请检查连接后点击“刷新远端快照”重试'}
          </p>
        ) : (
          <ul ref={rows.listRef} data-remote-list>
            {padTop > 0 && <li aria-hidden style={{ height: padTop }} />}
            {list.slice(start, end).map((item) => (
              <li key={item.path || item.name} data-remote-item={item.name} style={{ height: ROW_HEIGHT }}
                className="flex items-center justify-between gap-3 border-b border-border text-xs">
                <span className="min-w-0">
                  <span className="flex items-center gap-2">
                    <span className="truncate whitespace-nowrap font-mono text-sm">{item.name}</span>
                    {isSealedName(item.name) && <span className="rounded bg-violet-500/15 px-1.5 text-violet-600">密文</span>}
                  </span>
                  <span className="block whitespace-nowrap text-muted-foreground">
                    大小: {sizeText(item.size)}{item.lastModified ? ` · 修改时间: ${localMinuteText(item.lastModified)}` : ''}
                  </span>
                </span>
                <button type="button" onClick={() => openRestore(item)} className="shrink-0 rounded border border-border px-2 py-1 hover:bg-accent">恢复此版本</button>
              </li>
            ))}
            {padBottom > 0 && <li aria-hidden style={{ height: padBottom }} />}
          </ul>
        )}
      </div>

      <Modal isOpen={restoreTarget !== null} onClose={() => { if (!restoring) setRestoreTarget(null); }} title="确认恢复云端备份" className="max-w-md">
        {restoreTarget && (
          // A form, so that Enter in the password field confirms as the button does.
          <form className="space-y-3 text-sm" onSubmit={(e) => { e.preventDefault(); void confirmRestore(); }}>
            <p>即将从远端下载快照 <strong className="break-all font-mono">{restoreTarget.name}</strong> 并覆盖当前本地账本。</p>
            <p className="text-xs text-muted-foreground">提示：系统在覆盖前会自动将当前本地数据备份一份到本地 backups 目录，防止数据丢失。</p>
            {isSealedName(restoreTarget.name) && (
              <label className="block space-y-1">
                <span>请输入解密主密码</span>
                <input type="password" className={input} value={restoreTyped} onChange={(e) => setRestoreTyped(e.target.value)} placeholder="加密上传时填写的密码..." />
              </label>
            )}
            {notice && !notice.ok && <StatusLine line={notice} />}
            <div className="flex justify-end gap-2 pt-1">
              <button type="button" onClick={() => setRestoreTarget(null)} disabled={restoring} className="rounded-md border border-border px-3 py-1.5 hover:bg-accent disabled:opacity-50">取消</button>
              <button type="submit" className="flex items-center gap-1 rounded-md bg-primary px-3 py-1.5 text-primary-foreground hover:bg-primary/90">
                {restoring && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}{restoring ? '正在解密恢复...' : '确认恢复覆盖'}
              </button>
            </div>
          </form>
        )}
      </Modal>
    </div>
  );
}
