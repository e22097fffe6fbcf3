import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { FundFlowEditor } from './FundFlowEditor';
import { PlatformEditor } from './PlatformEditor';
import { ReconcileWizard } from './ReconcileWizard';
import { installFakeShell } from '../../test/fakeShell';
import type { Platform } from './fundsRules';
import { refusalText } from './formParts';

const platform: Platform = {
  id: 3, name: '券商A', commissionRateStock: '0.0003', commissionRateFund: '0.0003', taxRate: '0.001', transferFeeRateSh: '0.00002',
  transferFeeRateSz: '0', minFee: '5', balance: '100', enableMargin: false, marginRate: '0.0001', isDefault: true, note: null,
};

const value = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;

// Each case renders the whole editor with the recogniser several times: slow on a busy
// two-core machine, which the suite's own time-out allows for.
describe('PlatformEditor', () => {
  it('fills the rates from the four-row example and keeps the input with the refusal text', async () => {
    const onClose = vi.fn();
    const onSubmit = vi.fn().mockRejectedValueOnce(new Error('数据库错误')).mockResolvedValueOnce(undefined);
    render(<PlatformEditor isOpen onClose={onClose} onSubmit={onSubmit} platform={null} platforms={[platform]} />);
    fireEvent.click(screen.getByRole('button', { name: '多笔混合交割单 (大额+卖出+ETF+小额)' }));
    expect(await screen.findByText('3笔股票 1笔ETF (1笔卖出)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '一键填入表单' }));
    expect([value('股票佣金率'), value('基金佣金率'), value('印花税率'), value('沪市'), value('深市'), value('最低费用 (元)')])
      .toEqual(['0.0002', '0.0001', '0.0005', '0.00001', '0.00001', '5.0']);

    // No name, or the name of another account: nothing is sent, and the footer says why.
    fireEvent.click(screen.getByRole('button', { name: '立即创建' }));
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('请填写平台名称');
    fireEvent.change(screen.getByLabelText('平台名称'), { target: { value: '券商A' } });
    fireEvent.click(screen.getByRole('button', { name: '立即创建' }));
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('已存在同名券商账户“券商A”，请换一个名称');
    expect(screen.getByRole('alert').closest('.sticky')).not.toBeNull();

    fireEvent.change(screen.getByLabelText('平台名称'), { target: { value: '新券商' } });
    fireEvent.click(screen.getByRole('button', { name: '立即创建' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '数据读写失败，请稍后重试');
    expect(onClose).not.toHaveBeenCalled();
    expect(value('平台名称')).toBe('新券商');

    fireEvent.click(screen.getByRole('button', { name: '立即创建' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSubmit.mock.calls[1]![0]).toMatchObject({ name: '新券商', commissionRateStock: '0.0002' });
  });

  it('marks a bad rate and an empty margin rate and sends nothing', () => {
    const onSubmit = vi.fn();
    render(<PlatformEditor isOpen onClose={() => {}} onSubmit={onSubmit} platform={platform} />);
    fireEvent.change(screen.getByLabelText('印花税率'), { target: { value: '千一' } });
    fireEvent.click(screen.getByLabelText('开启融资融券'));
    fireEvent.change(screen.getByLabelText('融资利率 (年化，如 0.05 代表 5.0%)'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '保存修改' }));
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByLabelText('印花税率').getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByLabelText('融资利率 (年化，如 0.05 代表 5.0%)').getAttribute('aria-invalid')).toBe('true');
    expect([...screen.getByRole('alert').querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      '印花税率“千一”无效：请填写 0 或以上的小数，如 0.0003', '请填写融资利率',
    ]);
  });
});

describe('FundFlowEditor', () => {
  it('stays open with the typed values and the back end\'s text when the save is refused', async () => {
    const onClose = vi.fn();
    const onSubmit = vi.fn().mockRejectedValue(new Error('余额不足'));
    render(<FundFlowEditor isOpen onClose={onClose} onSubmit={onSubmit} initial={null} platforms={[platform]} />);
    expect(value('关联平台')).toBe('3');
    fireEvent.change(screen.getByLabelText('交易类型'), { target: { value: 'WITHDRAW' } });
    fireEvent.change(screen.getByLabelText('金额'), { target: { value: '500' } });
    fireEvent.click(screen.getByRole('button', { name: '确认记录' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '余额不足');
    expect(onClose).not.toHaveBeenCalled();
    expect([value('交易类型'), value('金额')]).toEqual(['WITHDRAW', '500']);
    expect(onSubmit.mock.calls[0]![0]).toMatchObject({ platformId: 3, flowType: 'WITHDRAW', amount: '500' });
  });

  it('keeps a mistyped date as typed, marked, and refuses the save with it', () => {
    const onSubmit = vi.fn();
    render(<FundFlowEditor isOpen onClose={() => {}} onSubmit={onSubmit} initial={null} platforms={[platform]} />);
    fireEvent.change(screen.getByLabelText('金额'), { target: { value: '500' } });
    const date = screen.getByLabelText('发生日期');
    fireEvent.change(date, { target: { value: '2026-02-30' } });
    fireEvent.blur(date);
    expect(value('发生日期')).toBe('2026-02-30');
    fireEvent.click(screen.getByRole('button', { name: '确认记录' }));
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('发生日期“2026-02-30”不是有效的日期，请按 YYYY-MM-DD 填写');
    expect(date.getAttribute('aria-invalid')).toBe('true');
    fireEvent.change(date, { target: { value: '2026-02-28' } });
    fireEvent.click(screen.getByRole('button', { name: '确认记录' }));
    expect(onSubmit.mock.calls[0]![0]).toMatchObject({ amount: '500' });
  });
});

describe('ReconcileWizard', () => {
  it('refuses minus 5 with its own text, and an equal balance closes without a call', async () => {
    const shell = installFakeShell();
    const onClose = vi.fn();
    render(<ReconcileWizard isOpen onClose={onClose} platforms={[platform]} presetPlatformId={99} onSuccess={() => {}} />);
    expect(value('目标券商平台')).toBe('3'); // a preset that no longer exists selects the first
    expect(screen.getByText('账实完全一致')).toBeTruthy();
    expect(screen.queryByLabelText('自定义平账备注 (可选)')).toBeNull();

    fireEvent.change(screen.getByLabelText(/券商 App 实际资金/), { target: { value: '-5' } });
    fireEvent.click(screen.getByRole('button', { name: '一键自动平账' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '实际可用资金不能为负数');

    fireEvent.change(screen.getByLabelText(/券商 App 实际资金/), { target: { value: '100.001' } });
    fireEvent.click(screen.getByRole('button', { name: '账实一致 · 关闭向导' }));
    expect(onClose).toHaveBeenCalled();
    expect(shell.invoke).not.toHaveBeenCalled();
  });
});

describe('refusalText', () => {
  it.each([
    [new Error('参数错误: 参数错误: 余额不足', { cause: { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 余额不足' } }), '余额不足'],
    [new Error('数据库错误', { cause: { code: 'DB_ERROR', message: '数据库错误', detail: '数据库错误' } }), '数据读写失败，请稍后重试'],
    [new Error('当前环境不是桌面客户端'), '当前环境不是桌面客户端'],
    ['平台 9 不存在', '平台 9 不存在'],
    [new Error('x', { cause: { code: 'DATE_PARSE_ERROR', message: '时间解析失败', detail: '时间解析失败: 2026-11-20T14:35' } }),
      '无法识别日期“2026-11-20T14:35”，请按 YYYY-MM-DD 填写'],
  ])('%#', (error, expected) => {
    expect(refusalText(error)).toBe(expected);
  });
});
