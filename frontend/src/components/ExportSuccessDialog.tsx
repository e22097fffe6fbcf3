import { CircleCheck } from 'lucide-react';
import { invokeCommand, commandErrorText } from '../lib/command';
import { showAlert } from '../lib/shell';
import { Modal } from './Modal';

export interface ExportSuccessDialogProps {
  exportPath: string | null | undefined;
  onClose: () => void;
  title?: string;
  description?: string;
}

export function ExportSuccessDialog({
  exportPath,
  onClose,
  title = '导出成功',
  description = '数据已成功导出至以下路径：',
}: ExportSuccessDialogProps) {
  if (!exportPath) return null;

  const openFolder = async () => {
    try {
      await invokeCommand('open_in_explorer', { path: exportPath });
    } catch (error) {
      showAlert(`打开目录失败: ${commandErrorText(error)}`);
    } finally {
      onClose();
    }
  };

  return (
    <Modal isOpen onClose={onClose} title={title} className="max-w-md">
      <div className="flex flex-col items-center gap-4 text-center">
        <CircleCheck className="h-12 w-12 text-emerald-500" aria-hidden="true" />
        <p className="text-sm text-muted-foreground">{description}</p>
        <div className="w-full select-all break-all rounded-md border border-border bg-muted px-3 py-2 text-left font-mono text-xs">
          {exportPath}
        </div>
        <div className="flex w-full justify-end gap-2 pt-2">
          <button
            type="button"
            onClick={onClose}
            className="rounded-md border border-border px-4 py-2 text-sm transition-colors hover:bg-muted"
          >
            确定
          </button>
          <button
            type="button"
            onClick={() => void openFolder()}
            className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground transition-colors hover:bg-primary/90"
          >
            打开目录
          </button>
        </div>
      </div>
    </Modal>
  );
}
