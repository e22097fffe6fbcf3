import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { BellRing, Play, ShieldAlert, Target, Trash2 } from 'lucide-react';
import { Modal } from './Modal';
import { VirtualSpacerBlock } from './VirtualSpacer';
import { useVirtualRows } from './virtualRows';
import { invokeCommand } from '../lib/command';
import { isSoundPreset, playAlertSound, readSoundPreset, SOUND_PRESETS, writeSoundPreset, type SoundPresetId } from '../lib/alertSound';
import { firePriceAlert, type PriceAlert } from '../app/shellRules';
import {
  alertKindText, applyAlertChange, buildAlert, changeStoredAlerts, findSecurity, initialForm, securityOptions, testAlertRecord,
  type AlertChange, type AlertSecurity, type AlertType,
} from './priceAlerts';

export interface PriceAlertDialogProps {
  isOpen: boolean;
  onClose: () => void;
  holdings: readonly AlertSecurity[];
  initialSecurity?: AlertSecurity | null;
}

/** Height of one row of the alert list; the rows are styled to it so that only those in view are drawn. */
const ROW_HEIGHT = 64;

function AlertRow({ alert, onChange }: { alert: PriceAlert; onChange: (change: AlertChange) => void }) {
  const stop = alert.alertType === 'STOP_LOSS';
  return (
    <div data-alert-id={alert.id} style={{ height: ROW_HEIGHT }}
      className={`flex items-center gap-3 border-b border-border px-3 ${alert.triggered ? 'bg-red-500/10' : ''} ${alert.enabled ? '' : 'opacity-50'}`}>
      {stop ? <ShieldAlert className="h-5 w-5 shrink-0 text-red-500" aria-hidden /> : <Target className="h-5 w-5 shrink-0 text-emerald-500" aria-hidden />}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 whitespace-nowrap text-sm">
          <span className="truncate font-medium">{alert.name}</span>
          <span className="text-muted-foreground">({alert.code})</span>
          <span className={`rounded px-1.5 py-0.5 text-xs ${stop ? 'bg-red-500/15 text-red-600' : 'bg-emerald-500/15 text-emerald-600'}`}>
            {stop ? '破位止损' : '目标止盈'}
          </span>
        </div>
        <div className="mt-1 whitespace-nowrap text-xs text-muted-foreground">
          警戒目标价: <span className="font-bold text-foreground">¥{String(alert.targetPrice)}</span>
          {alert.triggered && <span className="ml-2 text-red-600">已触发警报</span>}
        </div>
      </div>
      {alert.triggered && (
        <button type="button" title="重置触发状态" onClick={() => onChange({ kind: 'reset', id: alert.id })}
          className="rounded border border-border px-2 py-1 text-xs hover:bg-muted">重置</button>
      )}
      <button type="button" role="switch" aria-checked={alert.enabled} onClick={() => onChange({ kind: 'enable', id: alert.id, enabled: !alert.enabled })}
        className={`rounded px-2 py-1 text-xs ${alert.enabled ? 'bg-primary/15 text-primary' : 'bg-muted text-muted-foreground'}`}>
        {alert.enabled ? '已启用' : '已暂停'}
      </button>
      <button type="button" title="删除此预警" aria-label="删除此预警" onClick={() => onChange({ kind: 'delete', id: alert.id })}
        className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-red-600">
        <Trash2 className="h-4 w-4" aria-hidden />
      </button>
    </div>
  );
}

function AlertList({ alerts, onChange }: { alerts: PriceAlert[]; onChange: (change: AlertChange) => void }) {
  const { listRef, window: view } = useVirtualRows(alerts.length, { rowHeight: ROW_HEIGHT, overscan: 4, fallbackRows: 20 });
  return (
    <div className="max-h-[16rem] overflow-y-auto rounded-md border border-border" data-alert-list="">
      <div ref={listRef}>
        <VirtualSpacerBlock height={view.padTop} />
        {alerts.slice(view.start, view.end).map((a) => <AlertRow key={a.id} alert={a} onChange={onChange} />)}
        <VirtualSpacerBlock height={view.padBottom} />
      </div>
    </div>
  );
}

export function PriceAlertDialog({ isOpen, onClose, holdings, initialSecurity = null }: PriceAlertDialogProps) {
  const [alerts, setAlerts] = useState<PriceAlert[]>([]);
  const [preset, setPreset] = useState<SoundPresetId>(readSoundPreset);
  const [selected, setSelected] = useState('');
  const [alertType, setAlertType] = useState<AlertType>('STOP_LOSS');
  const [price, setPrice] = useState('');
  const [message, setMessage] = useState<{ text: string; ok: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const opening = useRef(0);
  // The form is set from the holdings as they were at opening; later reloads leave it alone.
  const holdingsRef = useRef(holdings);
  holdingsRef.current = holdings;
  const initialRef = useRef(initialSecurity);
  initialRef.current = initialSecurity;

  const showMessage = useCallback((text: string, ok: boolean) => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
    messageTimer.current = null;
    setMessage({ text, ok });
    if (ok) messageTimer.current = setTimeout(() => setMessage(null), 3000);
  }, []);

  useEffect(() => () => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
  }, []);

  useEffect(() => {
    if (!isOpen) return undefined;
    const id = ++opening.current;
    setPreset(readSoundPreset());
    const form = initialForm(holdingsRef.current, initialRef.current);
    setSelected(form.selected);
    setPrice(form.price);
    setMessage(null);
    invokeCommand<PriceAlert[]>('get_price_alerts').then(
      (list) => {
        if (opening.current === id && Array.isArray(list)) setAlerts(list);
      },
      () => {},
    );
    return () => {
      // A reply that arrives after closing belongs to no opening.
      opening.current += 1;
    };
  }, [isOpen]);

  /**
   * Applies one change to the list as stored now and shows what was saved; a failed
   * save says so and shows the stored list, which the change did not reach.
   */
  const commit = useCallback(async (change: AlertChange): Promise<boolean> => {
    const id = opening.current;
    try {
      const saved = await changeStoredAlerts((stored) => applyAlertChange(stored, change));
      if (opening.current === id) setAlerts(saved);
      return true;
    } catch (error) {
      console.error('保存价格预警失败', error);
      if (opening.current !== id) return false;
      showMessage('保存预警失败', false);
      invokeCommand<PriceAlert[]>('get_price_alerts').then(
        (list) => opening.current === id && Array.isArray(list) && setAlerts(list),
        () => {},
      );
      return false;
    }
  }, [showMessage]);

  const options = securityOptions(holdings, initialSecurity);
  const chosen = findSecurity(holdings, initialSecurity, selected);

  const add = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const built = buildAlert(chosen, alertType, price);
    if ('error' in built) {
      showMessage(built.error, false);
      return;
    }
    setSaving(true);
    if (await commit({ kind: 'add', alert: built.alert })) {
      showMessage(`已为 ${built.alert.name} 成功创建${alertKindText(alertType)}预警！`, true);
    }
    setSaving(false);
  };

  const choosePreset = (value: string) => {
    if (!isSoundPreset(value)) return;
    setPreset(value);
    writeSoundPreset(value);
    playAlertSound(alertType, value);
  };

  const testAlert = () => {
    const security = chosen ?? initialSecurity ?? holdings[0] ?? null;
    firePriceAlert(testAlertRecord(security, alertType, price));
  };

  const field = 'h-9 w-full rounded-md border border-border bg-background px-2 text-sm';
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="🎯 标的关键价位与止损止盈预警" className="max-w-3xl">
      <div className="space-y-4">
        <div className="flex flex-wrap items-center gap-2 rounded-md border border-border bg-muted/40 px-3 py-2 text-sm">
          <label htmlFor="alert-sound">提示音效：</label>
          <select id="alert-sound" value={preset} onChange={(e) => choosePreset(e.target.value)}
            title={SOUND_PRESETS.find((p) => p.id === preset)?.description} className="h-8 rounded-md border border-border bg-background px-2">
            {SOUND_PRESETS.map((p) => <option key={p.id} value={p.id}>{p.label}</option>)}
          </select>
          <span className="text-xs text-muted-foreground">(持续约 3 秒 · 3 轮节律提醒)</span>
          <div className="ml-auto flex gap-2">
            <button type="button" title="单独试听当前选中的 3 秒提示声音效" onClick={() => playAlertSound(alertType, preset)}
              className="inline-flex items-center gap-1 rounded-md border border-border px-2 py-1 hover:bg-muted">
              <Play className="h-3.5 w-3.5" aria-hidden />试听声音
            </button>
            <button type="button" title="模拟触发预警，测试应用内声音与全局浮窗卡片完整效果" onClick={testAlert}
              className="inline-flex items-center gap-1 rounded-md border border-border px-2 py-1 hover:bg-muted">
              <BellRing className="h-3.5 w-3.5" aria-hidden />测试完整提醒
            </button>
          </div>
        </div>

        <form onSubmit={(e) => void add(e)} noValidate className="rounded-md border border-border p-3">
          <h3 className="mb-2 text-sm font-semibold">添加关键价位警戒线</h3>
          <div className="grid grid-cols-1 gap-3 md:grid-cols-[minmax(12rem,1.6fr)_minmax(14.5rem,1.4fr)_minmax(6rem,0.8fr)_auto] md:items-end">
            <div>
              <label htmlFor="alert-security" className="mb-1 block text-xs text-muted-foreground">目标股票标的</label>
              <select id="alert-security" value={selected} className={field}
                onChange={(e) => {
                  setSelected(e.target.value);
                  const s = findSecurity(holdings, initialSecurity, e.target.value);
                  if (s) setPrice(s.currentPrice === null || s.currentPrice === undefined ? '' : String(s.currentPrice));
                }}>
                {options.map((o) => <option key={o.key} value={o.value}>{o.label}</option>)}
              </select>
            </div>
            <div>
              <label htmlFor="alert-type" className="mb-1 block text-xs text-muted-foreground">预警触发类型</label>
              <select id="alert-type" value={alertType} onChange={(e) => setAlertType(e.target.value === 'TAKE_PROFIT' ? 'TAKE_PROFIT' : 'STOP_LOSS')} className={field}>
                <option value="STOP_LOSS">🛑 破位止损 (现价 ≤ 目标价)</option>
                <option value="TAKE_PROFIT">🎯 目标止盈 (现价 ≥ 目标价)</option>
              </select>
            </div>
            <div>
              <label htmlFor="alert-price" className="mb-1 block text-xs text-muted-foreground">警戒价格 (元)</label>
              <input id="alert-price" type="number" step="0.01" required aria-required="true" placeholder="输入警戒线..." value={price}
                onChange={(e) => setPrice(e.target.value)} className={field} />
            </div>
            <button type="submit" disabled={saving} className="h-9 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground disabled:opacity-50">
              添加
            </button>
          </div>
          <p role="status" data-alert-message="" className={`mt-2 min-h-[1.25rem] text-sm ${message?.ok ? 'text-emerald-600' : 'text-red-600'}`}>
            {message?.text ?? ''}
          </p>
        </form>

        <div>
          <div className="mb-2 flex flex-wrap items-baseline justify-between gap-2">
            <h3 className="text-sm font-semibold">当前活跃价格警戒列表 ({alerts.length})</h3>
            <span className="text-xs text-muted-foreground">盘中轮询现价触碰时，将触发系统桌面原生通知</span>
          </div>
          {alerts.length === 0 ? (
            <p className="rounded-md border border-dashed border-border py-6 text-center text-sm text-muted-foreground">
              暂无设置价格预警，请在上表单中为持仓标的设定止损/止盈防线
            </p>
          ) : (
            <AlertList alerts={alerts} onChange={(c) => void commit(c)} />
          )}
        </div>
      </div>
    </Modal>
  );
}
