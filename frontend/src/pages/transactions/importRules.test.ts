import { describe, expect, it } from 'vitest';
import {
  clipboardHintCell,
  clipboardResultText,
  failedRowsText,
  fileDisplayName,
  importErrorText,
  isImportFile,
  initialPasteAccount,
  isPasteTarget,
  pasteAccountChoices,
  selectImportRows,
  wizardLastCell,
  wizardResultLines,
  type ImportParsedRow,
  type ImportResult,
} from './importRules';

function row(rowIndex: number, over: Partial<ImportParsedRow> = {}): ImportParsedRow {
  return {
    rowIndex, txnDate: '2024-01-15', platformName: '华泰证券', securityCode: '600519', securityName: '贵州茅台', txnTypeLabel: '买入',
    price: '1650.5', quantity: '100', note: null, isValid: true, isDuplicate: false, errorMsg: null, fee: '5', ...over,
  };
}

describe('row selection', () => {
  const ok = row(1);
  const dup = row(2, { isDuplicate: true });
  const bad = row(3, { isValid: false, errorMsg: '无法识别的交易类型' });
  it.each([
    ['skipping on drops duplicates', [ok, dup, bad], true, [1]],
    ['skipping off sends duplicates too', [ok, dup, bad], false, [1, 2]],
    ['every valid row a duplicate leaves nothing to send', [dup, bad], true, []],
    ['an invalid duplicate is never sent', [row(4, { isValid: false, isDuplicate: true })], false, []],
  ])('%s', (_name, rows, skip, expected) => {
    expect(selectImportRows(rows, skip).map((r) => r.rowIndex)).toEqual(expected);
  });

  it('sends the rows unchanged, keys the dialog does not read included', () => {
    expect(selectImportRows([ok], true)[0]).toBe(ok);
  });
});

describe('files', () => {
  it.each([
    ['/home/u/交割单.XLSX', true],
    ['/home/u/statement.xlsb', true],
    ['/home/u/s.xlsm', true],
    ['/home/u/s.ods', true],
    ['C:\\data\\s.Csv', true],
    ['/home/u/s.xls', true],
    ['/home/u/notes.txt', false],
    ['/home/u/statement', false],
    ['/home/u.d/statement', false],
    ['/home/u/s.xlsx.bak', false],
  ])('%s accepted: %s', (path, accepted) => {
    expect(isImportFile(path)).toBe(accepted);
  });

  it.each([
    ['/home/u/交割单.xlsx', '交割单.xlsx'],
    ['C:\\Users\\u\\s.csv', 's.csv'],
    ['s.csv', 's.csv'],
  ])('%s shows as %s', (path, name) => expect(fileDisplayName(path)).toBe(name));
});

describe('preview texts', () => {
  it.each([
    ['an invalid row shows its error', row(1, { isValid: false, errorMsg: '数量无效' }), true, '数量无效'],
    ['a skipped duplicate', row(1, { isDuplicate: true }), true, '系统将跳过此行'],
    ['a forced duplicate', row(1, { isDuplicate: true }), false, '重复但强制导入'],
    ['a valid row shows its note', row(1, { note: '建仓' }), true, '建仓'],
    ['a valid row without a note', row(1), false, '-'],
  ])('wizard: %s', (_name, r, skip, text) => expect(wizardLastCell(r, skip)).toBe(text));

  it.each([
    [row(1, { isValid: false, errorMsg: '日期无效' }), '日期无效'],
    [row(1, { isDuplicate: true }), '库中已有相同记录'],
    [row(1), '正常'],
  ])('clipboard hint %#', (r, text) => expect(clipboardHintCell(r)).toBe(text));
});

describe('error texts', () => {
  it.each([
    ['a parse rejection shows its reason without the label', { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 未能在文件中识别出有效表头（需要日期、代码、方向）' }, '未能在文件中识别出有效表头（需要日期、代码、方向）'],
    ['a file the system refused to read', { code: 'INVALID_ARGUMENT', message: '参数错误', detail: '参数错误: 读取文件失败: /home/u/对账单.xlsx: Permission denied' }, '读取文件失败：没有文件读写权限，请检查目录权限'],
    ['a rejection with a blank detail shows its message', { code: 'DB_ERROR', message: '数据库错误', detail: ' ' }, '数据读写失败，请稍后重试'],
    ['a plain text rejection', '平台不存在: 某券商', '平台不存在: 某券商'],
    ['an Error', new Error('当前环境不是桌面客户端，桌面接口不可用'), '当前环境不是桌面客户端，桌面接口不可用'],
    ['an object with neither', { code: 'X' }, '解析导入文件失败，请检查文件格式'],
    ['nothing', undefined, '解析导入文件失败，请检查文件格式'],
  ])('%s', (_name, reason, text) => expect(importErrorText(reason, '解析导入文件失败，请检查文件格式')).toBe(text));
});

describe('results', () => {
  it('shows the failed count in the error tone only when rows were refused', () => {
    expect(wizardResultLines({ successCount: 3, failedCount: 0, createdPlatforms: [] })).toEqual([
      { label: '成功导入交易笔数：', value: '3 笔' },
      { label: '数据关联刷新：', value: '交易周期与持仓表已重新同步' },
    ]);
    expect(wizardResultLines({ successCount: 1, failedCount: 2, createdPlatforms: ['新券商', '默认券商'] })).toEqual([
      { label: '成功导入交易笔数：', value: '1 笔' },
      { label: '导入失败笔数：', value: '2 笔（未写入）', tone: 'error' },
      { label: '自动新建券商平台：', value: '新券商, 默认券商' },
      { label: '数据关联刷新：', value: '交易周期与持仓表已重新同步' },
    ]);
    expect(clipboardResultText({ successCount: 4, failedCount: 0, createdPlatforms: [] })).toBe('成功导入 4 笔交易，持仓和周期已自动同步。');
    expect(clipboardResultText({ successCount: 4, failedCount: 1, createdPlatforms: [] })).toBe('成功导入 4 笔交易，另有 1 笔未能写入，持仓和周期已自动同步。');
  });
});

describe('failed rows', () => {
  it('copies every failed row under a header, type labels in place of codes and blanks as dashes', () => {
    const result: ImportResult = {
      successCount: 1, failedCount: 2, createdPlatforms: [],
      failedRows: [
        { rowIndex: 3, txnDate: '2026-11-06 14:30:00', securityCode: '601318', txnType: 'SELL', reason: '卖出数量超出当前持仓' },
        { rowIndex: 7, txnDate: '', securityCode: '', txnType: 'TRANSFER', reason: '交易日期格式无效' },
      ],
    };
    expect(failedRowsText(result).split('\n')).toEqual([
      '行号\t交易日期\t代码\t类型\t原因',
      '3\t2026-11-06 14:30:00\t601318\t卖出\t卖出数量超出当前持仓',
      '7\t-\t-\tTRANSFER\t交易日期格式无效',
    ]);
  });

  it('names the accounts the import created in the clipboard result', () => {
    expect(clipboardResultText({ successCount: 3, failedCount: 0, createdPlatforms: ['默认券商'] }))
      .toBe('成功导入 3 笔交易，新建券商平台：默认券商，持仓和周期已自动同步。');
  });
});

describe('the account of pasted rows that name none', () => {
  it.each([
    ['no account yet: the new default', [], '默认券商', ['默认券商（新建）']],
    ['the account marked default first', [{ name: '账户甲' }, { name: '账户乙', isDefault: true }], '账户乙', ['账户甲', '账户乙', '默认券商（新建）']],
    ['else the first account', [{ name: '账户甲' }], '账户甲', ['账户甲', '默认券商（新建）']],
    ['an existing 默认券商 is offered once, as itself', [{ name: '默认券商' }], '默认券商', ['默认券商']],
  ])('%s', (_name, accounts, first, labels) => {
    expect(initialPasteAccount(accounts)).toBe(first);
    expect(pasteAccountChoices(accounts).map((c) => c.label)).toEqual(labels);
  });
});

describe('paste targets', () => {
  it.each([
    ['the body', () => document.body, true],
    ['a button', () => document.createElement('button'), true],
    ['an input', () => document.createElement('input'), false],
    ['a text area', () => document.createElement('textarea'), false],
    ['inside an editable element', () => {
      const d = document.createElement('div');
      d.setAttribute('contenteditable', 'true');
      d.append(document.createElement('span'));
      return d.firstElementChild as HTMLElement;
    }, false],
  ])('%s', (_name, make, expected) => {
    expect(isPasteTarget(make())).toBe(expected);
  });
});
