import { describe, expect, it } from 'vitest';
import { commandErrorText, invokeCommand, isDesktopShell } from './command';
import { installFakeShell } from '../test/fakeShell';

describe('commandErrorText', () => {
  it.each<[string, unknown, string]>([
    ['a detail that starts with its label reads once', { code: 'NOT_FOUND', message: '记录不存在', detail: '记录不存在: 平台 7' }, '记录不存在: 平台 7'],
    ['invalid argument shows its label once', { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 卖出数量超出当前持仓' }, '参数错误: 卖出数量超出当前持仓'],
    ['a detail of its own follows the label', { message: '导入失败', detail: 'no such table: tags' }, '导入失败: no such table: tags'],
    ['equal message and detail once', { code: 'DB_ERROR', message: '数据库错误', detail: '数据库错误' }, '数据库错误'],
    ['fields are trimmed before comparing', { message: ' 数据库错误 ', detail: '数据库错误  ' }, '数据库错误'],
    ['only a message', { message: '失败了' }, '失败了'],
    ['only a detail', { detail: 'no such table: tags' }, 'no such table: tags'],
    ['blank fields count as absent', { message: '   ', detail: '细节' }, '细节'],
    ['non-text fields count as absent', { message: 42, detail: { a: 1 } }, '未知错误'],
    ['object without either field', { code: 'X' }, '未知错误'],
    ['plain text is trimmed', '  标签名称不能为空 \n', '标签名称不能为空'],
    ['blank text', '   ', '未知错误'],
    ['Error gives its message', new Error('boom'), 'boom'],
    ['null', null, '未知错误'],
    ['undefined', undefined, '未知错误'],
    ['number', 404, '未知错误'],
  ])('%s', (_name, reason, expected) => {
    expect(commandErrorText(reason)).toBe(expected);
  });
});

describe('invokeCommand', () => {
  it('fails at once outside the desktop shell', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeCommand('get_platforms')).rejects.toThrow('当前环境不是桌面客户端，桌面接口不可用');
  });

  it('passes the command and arguments through and resolves with the reply', async () => {
    const shell = installFakeShell();
    shell.invoke.mockResolvedValueOnce([{ id: 1 }]);
    expect(isDesktopShell()).toBe(true);
    await expect(invokeCommand('delete_platform', { id: 1 })).resolves.toEqual([{ id: 1 }]);
    expect(shell.invoke).toHaveBeenCalledWith('delete_platform', { id: 1 });
  });

  it('sends an empty argument object when none is given', async () => {
    const shell = installFakeShell();
    await invokeCommand('get_platforms');
    expect(shell.invoke).toHaveBeenCalledWith('get_platforms', {});
  });

  it('turns a rejection into an Error with the error text, keeping the original as cause', async () => {
    const shell = installFakeShell();
    const rejection = { code: 'NOT_FOUND', message: '记录不存在', detail: '记录不存在: 平台 7' };
    shell.invoke.mockRejectedValueOnce(rejection);
    const error = await invokeCommand('get_platform', { id: 7 }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('记录不存在: 平台 7');
    expect((error as Error).cause).toBe(rejection);
  });
});
