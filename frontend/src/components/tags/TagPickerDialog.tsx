import { useEffect, useRef, useState } from 'react';
import { Check, Plus, Trash2, X } from 'lucide-react';
import { Modal } from '../Modal';
import { askConfirm, showAlert } from '../../lib/shell';
import { joinClassNames } from '../../lib/classNames';
import { tagCommands, type Tag } from './tagCommands';
import { CATEGORY_TABS, CREATABLE_CATEGORIES, keptSelection, rejectionText, TAG_PALETTE, tagCategoryLabel, tagsOfTab } from './tagRules';

export interface TagPickerDialogProps {
  isOpen: boolean;
  onClose: () => void;
  preselectedIds: readonly number[];
  /** Receives the chosen ids; a rejection keeps the dialog open and shows its text. */
  onConfirm: (tagIds: number[]) => Promise<void> | void;
  title?: string;
  description?: string;
  /** Told on closing which tags were deleted in the dialog, so that the caller drops them from what it shows. */
  onTagsDeleted?: (tagIds: number[]) => void;
}

// Kept across openings, as the user last chose them.
let lastCategory = 'CUSTOM';
let lastColor: string = TAG_PALETTE[0];

export function TagPickerDialog({
  isOpen,
  onClose,
  preselectedIds,
  onConfirm,
  title = '设置交易策略与心理标签',
  description,
  onTagsDeleted,
}: TagPickerDialogProps) {
  const [tags, setTags] = useState<Tag[]>([]);
  const [tab, setTab] = useState('ALL');
  const [selected, setSelected] = useState<number[]>([]);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [category, setCategory] = useState(lastCategory);
  const [color, setColor] = useState(lastColor);
  const [createError, setCreateError] = useState<string | null>(null);
  const deleted = useRef<number[]>([]);
  const preselectionKey = preselectedIds.join(',');

  useEffect(() => {
    if (!isOpen) return undefined;
    let live = true;
    setSelected([...preselectedIds]);
    setCreating(false);
    setCreateError(null);
    setSaveError(null);
    deleted.current = [];
    tagCommands
      .getTags()
      .then((list) => {
        if (!live) return;
        const loaded = list ?? [];
        setTags(loaded);
        // A preselected id of a tag that is gone (deleted elsewhere) is dropped here.
        setSelected((s) => keptSelection(s, loaded));
      })
      .catch((error: unknown) => console.error('加载标签列表失败', error));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the preselection is compared by its ids
  }, [isOpen, preselectionKey]);

  const close = () => {
    if (deleted.current.length > 0) onTagsDeleted?.(deleted.current);
    deleted.current = [];
    onClose();
  };

  const toggle = (id: number) => setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));

  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      setCreateError('请输入标签名称');
      return;
    }
    setCreateError(null);
    try {
      const tag = await tagCommands.createTag({ name: trimmed, category, color });
      setTags((t) => [...t, tag]);
      setSelected((s) => (s.includes(tag.id) ? s : [...s, tag.id]));
      setName('');
      setCreating(false);
    } catch (error) {
      setCreateError(rejectionText(error));
    }
  };

  const remove = async (tag: Tag) => {
    if (!(await askConfirm(`确定删除自定义标签「${tag.name}」吗？`))) return;
    try {
      await tagCommands.deleteTag(tag.id);
      setTags((t) => t.filter((x) => x.id !== tag.id));
      setSelected((s) => s.filter((x) => x !== tag.id));
      deleted.current = [...deleted.current, tag.id];
    } catch (error) {
      const message = error !== null && typeof error === 'object' ? (error as { message?: unknown }).message : undefined;
      showAlert(typeof message === 'string' && message !== '' ? message : '删除标签失败');
    }
  };

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    try {
      await onConfirm(keptSelection(selected, tags));
      close();
    } catch (error) {
      console.error('保存标签失败', error);
      setSaveError(rejectionText(error instanceof Error ? error.message : error));
    } finally {
      setSaving(false);
    }
  };

  const shown = tagsOfTab(tags, tab);

  return (
    <Modal isOpen={isOpen} onClose={close} title={title} className="max-w-2xl">
      {description && <p className="mb-3 text-xs text-muted-foreground">{description}</p>}
      <div role="tablist" className="mb-3 flex flex-wrap gap-1 border-b border-border pb-2">
        {CATEGORY_TABS.map((t) => (
          <button
            key={t.key}
            type="button"
            role="tab"
            aria-selected={tab === t.key}
            onClick={() => setTab(t.key)}
            className={joinClassNames('rounded-md px-3 py-1 text-xs', tab === t.key ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:bg-muted')}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div className="flex min-h-[6rem] flex-wrap content-start gap-2" data-tag-list="">
        {shown.map((t) => {
          const on = selected.includes(t.id);
          const c = t.color || '#64748b';
          return (
            <div key={t.id} className="group relative">
              <button
                type="button"
                aria-pressed={on}
                data-tag-option={t.name}
                onClick={() => toggle(t.id)}
                style={{ backgroundColor: `${c}${on ? '25' : '10'}`, borderColor: `${c}60`, color: c }}
                className={joinClassNames('flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs', on ? 'ring-2 ring-offset-1 ring-offset-card' : 'opacity-75')}
              >
                <span
                  className={joinClassNames('flex items-center justify-center rounded-full', on ? 'h-3.5 w-3.5' : 'h-2 w-2')}
                  style={{ backgroundColor: c }}
                  aria-hidden="true"
                >
                  {on && <Check className="h-2.5 w-2.5 text-white" />}
                </span>
                <span>{t.name}</span>
                <span className="opacity-70">({tagCategoryLabel(t.category)})</span>
              </button>
              {!t.isSystem && (
                <button
                  type="button"
                  title="删除该标签"
                  aria-label={`删除该标签 ${t.name}`}
                  onClick={() => void remove(t)}
                  className="absolute -right-1.5 -top-1.5 hidden h-5 w-5 items-center justify-center rounded-full border border-border bg-card text-destructive group-hover:flex"
                >
                  <Trash2 className="h-3 w-3" />
                </button>
              )}
            </div>
          );
        })}
        {shown.length === 0 && <div className="w-full py-6 text-center text-xs text-muted-foreground">该分类下暂无标签</div>}
      </div>

      <div className="mt-4">
        {creating ? (
          <div className="rounded-lg border border-border p-3" data-tag-create="">
            <div className="mb-2 flex items-center justify-between text-sm font-medium">
              新增自定义标签
              <button type="button" aria-label="关闭" title="关闭" onClick={() => setCreating(false)} className="text-muted-foreground hover:text-foreground">
                <X className="h-4 w-4" />
              </button>
            </div>
            <div className="grid grid-cols-2 gap-3">
              <label className="text-xs text-muted-foreground">
                标签名称
                <input
                  value={name}
                  onChange={(e) => setName(e.target.value)}
                  onKeyDown={(e) => {
                    // Enter adds the typed tag, as its 确认添加 does (an IME's composing Enter excepted).
                    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                      e.preventDefault();
                      void create();
                    }
                  }}
                  placeholder="如：次新波段、右侧加仓..."
                  className="mt-1 h-8 w-full rounded-md border border-border bg-background px-2 text-sm text-foreground"
                />
              </label>
              <label className="text-xs text-muted-foreground">
                所属分类
                <select
                  value={category}
                  onChange={(e) => {
                    lastCategory = e.target.value;
                    setCategory(e.target.value);
                  }}
                  className="mt-1 h-8 w-full rounded-md border border-border bg-background px-2 text-sm text-foreground"
                >
                  {CREATABLE_CATEGORIES.map((c) => (
                    <option key={c.value} value={c.value}>{c.label}</option>
                  ))}
                </select>
              </label>
            </div>
            <div className="mt-3 text-xs text-muted-foreground">标签色彩</div>
            <div className="mt-1 flex gap-2">
              {TAG_PALETTE.map((c) => (
                <button
                  key={c}
                  type="button"
                  aria-label={c}
                  aria-pressed={c === color}
                  onClick={() => {
                    lastColor = c;
                    setColor(c);
                  }}
                  style={{ backgroundColor: c }}
                  className={joinClassNames('h-6 w-6 rounded-full transition-transform', c === color && 'scale-125 ring-2 ring-foreground/60 ring-offset-1 ring-offset-card')}
                />
              ))}
            </div>
            {createError && <div className="mt-2 text-xs text-destructive" role="alert">{createError}</div>}
            <div className="mt-3 flex justify-end gap-2">
              <button type="button" onClick={() => setCreating(false)} className="rounded-md border border-border px-3 py-1 text-xs hover:bg-muted">取消</button>
              <button type="button" onClick={() => void create()} className="rounded-md bg-primary px-3 py-1 text-xs text-primary-foreground hover:bg-primary/90">确认添加</button>
            </div>
          </div>
        ) : (
          <button type="button" onClick={() => setCreating(true)} className="flex items-center gap-1 text-xs text-primary hover:underline">
            <Plus className="h-3.5 w-3.5" aria-hidden="true" />
            创建新自定义标签
          </button>
        )}
      </div>

      {saveError && <div className="mt-3 rounded bg-destructive/10 px-3 py-2 text-xs text-destructive" role="alert">{saveError}</div>}
      <div className="mt-4 flex items-center justify-between border-t border-border pt-3">
        <span className="text-xs text-muted-foreground">
          已勾选 <b className="text-foreground">{selected.length}</b> 个标签
        </span>
        <div className="flex gap-2">
          <button type="button" onClick={close} className="rounded-md border border-border px-4 py-1.5 text-sm hover:bg-muted">取消</button>
          <button type="button" disabled={saving} onClick={() => void save()} className="rounded-md bg-primary px-4 py-1.5 text-sm text-primary-foreground hover:bg-primary/90 disabled:opacity-60">
            {saving ? '保存中...' : '保存标签'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
