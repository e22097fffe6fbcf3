// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { todayText } from '../../../components/transactionEntryRules';
import {
  JOURNAL_TEMPLATES,
  factsBlock,
  filterCandidates,
  initialEditorFields,
  inlineParts,
  insertAtSelection,
  journalImageSrc,
  legacyNotes,
  previewLines,
  saveInput,
  templateNeedsQuestion,
} from './journalRules';

describe('preview lines', () => {
  it('classifies headings, bullets, quotes, gaps and paragraphs', () => {
    expect(previewLines('# 一\n## 二\n  ### 三\n- 点\n* 星\n> 引\n\n正文 ').map((l) => l.kind)).toEqual([
      'heading', 'heading', 'heading', 'bullet', 'bullet', 'quote', 'gap', 'paragraph',
    ]);
    expect(previewLines('### 三')[0]).toEqual({ kind: 'heading', level: 3, text: '三' });
  });

  it('draws the saved screenshot from the journal image folder and nothing else', () => {
    const [snippet] = previewLines('![复盘截图](journal_images/20240105_abc.png)');
    expect(snippet).toEqual({ kind: 'image', alt: '复盘截图', target: 'journal_images/20240105_abc.png', src: 'asset://localhost/journal_images/20240105_abc.png', caption: '📷 复盘截图' });
    const refused = [
      'https://example.com/x.png',
      'http://127.0.0.1:8080/track',
      'data:image/png;base64,AAAA',
      '/etc/passwd',
      'journal_images/../secret.db',
      'journal_images/a/b.png',
      'journal_images\\a.png',
      'journal_images/a.png?x=1',
      '../journal_images/a.png',
      'asset://localhost/journal_images/a.png',
    ];
    for (const target of refused) expect(journalImageSrc(target), target).toBeNull();
    const [web] = previewLines('![](https://example.com/x.png)');
    expect(web).toMatchObject({ kind: 'image', src: null, caption: '📷 https://example.com/x.png' });
  });

  it('keeps markup as text and formats bold, then code', () => {
    expect(previewLines('<img src=x onerror=alert(1)>')[0]).toEqual({ kind: 'paragraph', parts: [{ kind: 'text', text: '<img src=x onerror=alert(1)>' }] });
    expect(previewLines('<script>alert(1)</script>')[0]).toMatchObject({ kind: 'paragraph' });
    expect(inlineParts('看 **龙头** 与 `MA5` 及 *单星*')).toEqual([
      { kind: 'text', text: '看 ' },
      { kind: 'bold', text: '龙头' },
      { kind: 'text', text: ' 与 ' },
      { kind: 'code', text: 'MA5' },
      { kind: 'text', text: ' 及 *单星*' },
    ]);
    expect(inlineParts('未闭合 **粗')).toEqual([{ kind: 'text', text: '未闭合 **粗' }]);
  });
});

describe('editor rules', () => {
  it('opens on the local day at 01:00, not the day before', () => {
    const oneAm = new Date(2024, 2, 5, 1, 0, 0);
    expect(initialEditorFields(null, null, todayText(oneAm))).toMatchObject({ date: '2024-03-05', title: '每日交易复盘', moodScore: 3, content: JOURNAL_TEMPLATES[0]!.content });
    expect(initialEditorFields({ date: '2024-01-02', title: '  ', contentMd: 'x' }, '2024-09-09', '2024-03-05')).toEqual({ date: '2024-01-02', title: '每日交易复盘', content: 'x', moodScore: 3 });
  });

  it('asks before a template only over text that is not blank, and leaves a blank title out', () => {
    expect([templateNeedsQuestion(''), templateNeedsQuestion(' \n\t'), templateNeedsQuestion('x')]).toEqual([false, false, true]);
    expect(saveInput({ date: ' 2024-03-05 ', title: '   ', content: 'c', moodScore: 4 })).toEqual({ date: '2024-03-05', contentMd: 'c', moodScore: 4 });
    expect(saveInput({ date: '2024-03-05', title: ' 标题 ', content: 'c', moodScore: 4 }).title).toBe('标题');
  });

  it('replaces the selection and puts the caret after the insert', () => {
    expect(insertAtSelection('abcdef', 2, 4, 'XY')).toEqual({ text: 'abXYef', caret: 4 });
    expect(insertAtSelection('ab', 9, 9, '!')).toEqual({ text: 'ab!', caret: 3 });
  });

  it('builds the facts block, masked and not', () => {
    const entry = { date: '2024-03-05', totalProfit: '120.5', totalReturnRate: '0.0123', accounts: [{ platformId: 1, platformName: '券商A', dailyProfit: '120.5' }, { platformId: 2, platformName: '券商B', dailyProfit: '0' }] };
    const txns = [
      { id: 1, securityId: 7, txnType: 'BUY', quantity: 100, price: '10.5', amount: '1050' },
      { id: 2, securityId: 99, txnType: 'DIVIDEND', quantity: 100, price: '0', amount: '20' },
    ];
    const securities = new Map([[7, { id: 7, code: '600000', name: '浦发银行' }]]);
    expect(factsBlock('2024-03-05', txns, securities, entry, false).split('\n')).toEqual([
      '',
      '> ### 📊 2024-03-05 交易事实快照',
      '> - **当日净盈亏**：+¥120.50 (1.23%)',
      '> - **账户拆解**：券商A: +¥120.50 | 券商B: ¥0.00',
      '> - **成交流水 (2笔)**：',
      '>   - 🟢 买入 **浦发银行** (600000) 100股 @ 10.5元',
      '>   - DIVIDEND **标的#99** 100股 @ 0元',
      '',
    ]);
    const masked = factsBlock('2024-03-05', [], securities, entry, true);
    expect(masked).toContain('> - **当日净盈亏**：+**** (1.23%)');
    expect(masked).not.toContain('120');
    expect(factsBlock('2024-03-05', [], securities, null, false)).toBe('\n> ### 📊 2024-03-05 交易事实快照\n');
  });
});

describe('sub-tab rules', () => {
  it('keeps notes of dates without a journal, one per account', () => {
    const notes = [
      { platformId: 1, date: '2024-03-05', note: 'a' },
      { platformId: 1, date: '2024-03-04', note: '旧1' },
      { platformId: 2, date: '2024-03-04', note: '旧2' },
    ];
    expect(legacyNotes(notes, [{ date: '2024-03-05' }]).map((n) => n.note)).toEqual(['旧1', '旧2']);
  });

  it('filters candidates in the given order; a zero result only under all', () => {
    const c = [{ netProfit: '-5' }, { netProfit: '0' }, { netProfit: '-1' }, { netProfit: '3' }];
    expect(filterCandidates(c, 'ALL')).toEqual(c);
    expect(filterCandidates(c, 'LOSS')).toEqual([c[0], c[2]]);
    expect(filterCandidates(c, 'PROFIT')).toEqual([c[3]]);
  });
});
