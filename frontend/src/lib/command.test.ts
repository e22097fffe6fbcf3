import { describe, expect, it } from 'vitest';
import { commandErrorText, invokeCommand, isDesktopShell, readableFailure } from './command';
import { installFakeShell } from '../test/fakeShell';

describe('commandErrorText', () => {
  it.each<[string, unknown, string]>([
    ['a detail that starts with its label reads once', { code: 'NOT_FOUND', message: '记录不存在', detail: '记录不存在: 平台 7' }, '记录不存在: 平台 7'],
    ['an invalid argument reads without its label', { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 卖出数量超出当前持仓' }, '卖出数量超出当前持仓'],
    ['a detail of its own follows the label', { message: '导入失败', detail: 'no such table: tags' }, '导入失败: no such table: tags'],
    ['equal message and detail once, a database failure in words', { code: 'DB_ERROR', message: '数据库错误', detail: '数据库错误' }, '数据读写失败，请稍后重试'],
    ['fields are trimmed before comparing', { message: ' 导入失败 ', detail: '导入失败  ' }, '导入失败'],
    ['a date that did not read names the text', { code: 'DATE_PARSE_ERROR', message: '时间解析失败', detail: '时间解析失败: 2026-02-30 10:00:00' }, '无法识别日期“2026-02-30 10:00:00”，请按 YYYY-MM-DD 填写'],
    ['a download whose checksum does not match is no network failure',
      { code: 'NETWORK_ERROR', message: '网络错误', detail: '网络错误: 所有升级源均下载失败，最后错误: 源 [#1] 安装包校验失败: SHA-256 与升级清单不符' },
      '所有升级源均下载失败：安装包校验失败：下载的文件与升级清单不符，可能已损坏，请重新下载'],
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
    // The back end's own kinds for what is no argument error: the kind's label goes, the sentence stays.
    ['a network failure',
      { code: 'NETWORK_ERROR', message: '网络错误', detail: '网络错误: 股票源全部失败：SSE_STOCK: 网络错误: 请求失败（重试后仍失败）: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server | SZSE_STOCK: 网络错误: 请求失败（重试后仍失败）: Failed to connect to 127.0.0.1 port 9' },
      '股票源全部失败：网络连接失败，请检查网络后重试'],
    ['every update mirror failing',
      { code: 'NETWORK_ERROR', message: '网络错误', detail: '网络错误: 所有升级源均下载失败，最后错误: 源 [#2] 网络连接失败: Failed to connect to 127.0.0.1 port 9 after 0 ms' },
      '所有升级源均下载失败：网络连接失败，请检查网络后重试'],
    ['a wrong old master password', { code: 'PERMISSION_DENIED', message: '权限不足', detail: '权限不足: 原主密码输入错误' }, '原主密码输入错误'],
    ['credentials a WebDAV server refused', { code: 'PERMISSION_DENIED', message: '权限不足', detail: '权限不足: 身份认证失败：账号或应用密码错误 (HTTP 401)' }, '身份认证失败：账号或应用密码错误 (HTTP 401)'],
    ['a right a WebDAV server refused', { code: 'PERMISSION_DENIED', message: '权限不足', detail: '权限不足: WebDAV 上传失败，HTTP 状态码: 403 Forbidden' }, '没有访问权限 (HTTP 403)'],
    ['a request the stored data forbids',
      { code: 'REFUSED', message: '操作被拒绝', detail: '操作被拒绝: 该券商账户下存在 5 笔交易记录，无法删除。请先删除相关交易记录' },
      '该券商账户下存在 5 笔交易记录，无法删除。请先删除相关交易记录'],
  ])('%s', (_name, reason, expected) => {
    expect(commandErrorText(reason)).toBe(expected);
  });

  it('gives the caller\'s fallback only for a rejection without any text', () => {
    expect(commandErrorText({ code: 'X' }, '导出模板失败')).toBe('导出模板失败');
    expect(commandErrorText(new Error(''), '导出模板失败')).toBe('导出模板失败');
    expect(commandErrorText('参数错误: 模板写入失败', '导出模板失败')).toBe('模板写入失败');
  });
});

describe('readableFailure', () => {
  it.each<[string, string, string]>([
    ['an offline securities update',
      '参数错误:股票源全部失败：SSE_STOCK: 参数错误:请求失败（重试后仍失败）:Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server; SZSE_STOCK: 参数错误:请求失败（重试后仍失败）:Failed to connect to 127.0.0.1 port 9',
      '股票源全部失败：网络连接失败，请检查网络后重试'],
    ['a wrong old master password', '参数错误:原主密码输入错误', '原主密码输入错误'],
    ['a refused installer', '参数错误: 安装包签名校验失败: /run/user/0/vorlane-tmp/update/vorlane-0.7.2.tar.gz', '安装包签名校验失败'],
    ['every update source failing', '参数错误: 所有升级源均下载失败，最后错误: 参数错误: 请求失败: Timeout was reached', '所有升级源均下载失败：网络连接失败，请检查网络后重试'],
    ['a WebDAV upload with a wrong password', '参数错误:WebDAV 远端创建目录失败，HTTP 状态码: 401', '身份认证失败：账号或应用密码错误 (HTTP 401)'],
    ['the WebDAV test\'s own wording stays', '身份认证失败：账号或应用密码错误 (HTTP 401)', '身份认证失败：账号或应用密码错误 (HTTP 401)'],
    ['an account with trades', '参数错误: 该券商账户下存在 5 笔交易记录，无法删除。请先删除相关交易记录', '该券商账户下存在 5 笔交易记录，无法删除。请先删除相关交易记录'],
    ['a connection failure with nothing before it', 'Could not resolve host: dav.example.com', '网络连接失败，请检查网络后重试'],
    ['a WebDAV server that cannot be reached', '连接 WebDAV 服务器失败: Failed to connect to 127.0.0.1 port 9', '连接 WebDAV 服务器失败：网络连接失败，请检查网络后重试'],
    ['a refused file operation', '参数错误: 替换程序文件失败: Permission denied', '替换程序文件失败：没有文件读写权限，请检查目录权限'],
    ['other statuses are kept', '读取升级清单失败: HTTP 404', '读取升级清单失败: HTTP 404'],
    ['a settings file that is a folder', '参数错误: 读取设置文件失败: /home/a/.config/com.vorlane.desk/settings.json: Is a directory', '读取设置文件失败：该路径是一个文件夹，不是文件'],
    ['a missing file', '打开备份失败: /tmp/x/backup.zip: No such file or directory', '打开备份失败：文件或文件夹不存在'],
    ['a full disk', '写入导出文件失败: No space left on device', '写入导出文件失败：磁盘空间不足'],
    ['a bare date failure', '时间解析失败', '日期或时间无法识别，请按 YYYY-MM-DD 填写'],
    ['a failure of a statistics read', '加载分析失败: 数据分析错误', '加载分析失败: 统计分析失败，请稍后重试'],
  ])('%s', (_name, raw, expected) => {
    expect(readableFailure(raw)).toBe(expected);
    // Worded twice (a page formatting an Error the wrapper already formatted) reads the same.
    expect(readableFailure(expected)).toBe(expected);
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
