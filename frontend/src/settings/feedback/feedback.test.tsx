import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createLocalAuthClient } from '../../auth/authClient';
import { AuthProvider } from '../../auth/AuthProvider';
import { createHostedFeedbackClient, feedbackClientFor } from '../../auth/feedbackClient';
import { installFakeShell } from '../../test/fakeShell';
import { startLoopbackFeedbackServer, type LoopbackFeedbackServer } from '../../test/loopbackFeedbackServer.mjs';
import { FeedbackForm } from './FeedbackForm';
import { FeedbackHistory } from './FeedbackHistory';
import { FeedbackTab } from './FeedbackTab';
import {
  canSubmit,
  formatCreatedAt,
  MAX_SCREENSHOT_BYTES,
  screenshotError,
  statusBadge,
  submitFeedback,
  typeBadge,
  uploadPath,
  type Screenshot,
} from './feedbackRules';

let server: LoopbackFeedbackServer;
beforeAll(async () => {
  server = await startLoopbackFeedbackServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.state.rows.length = 0;
  server.state.files.clear();
  server.state.failUploadAt = 0;
  server.state.uploads = 0;
  server.state.seen.length = 0;
  server.state.leak = false;
});

const hosted = (user = 'u-1') => createHostedFeedbackClient({ url: server.base, publishableKey: 'pk' }, `tok-${user}`);
const shot = (name: string, type = 'image/png', text = name): Screenshot => ({
  name,
  type,
  size: text.length,
  bytes: async () => new TextEncoder().encode(text),
});

describe('screenshot and form rules', () => {
  it.each<[string, { type: string; size: number }, number, string | null]>([
    ['a fourth screenshot', { type: 'image/png', size: 10 }, 3, '最多只能上传 3 张截图'],
    ['a GIF', { type: 'image/gif', size: 10 }, 0, '不支持的图片格式，仅支持 PNG、JPG、WebP'],
    ['exactly 2 MB', { type: 'image/webp', size: MAX_SCREENSHOT_BYTES }, 2, null],
    ['one byte over 2 MB', { type: 'image/jpeg', size: MAX_SCREENSHOT_BYTES + 1 }, 0, '图片大小不能超过 2MB'],
  ])('%s', (_what, file, attached, text) => {
    expect(screenshotError(file, attached)).toBe(text);
  });

  it.each([
    ['shot.png', 'u-1/fb-9/1.png'],
    ['a.b.JPG', 'u-1/fb-9/1.JPG'],
    ['noext', 'u-1/fb-9/1.noext'],
    ['trailing.', 'u-1/fb-9/1.png'],
  ])('stores %s as %s', (name, path) => {
    expect(uploadPath('u-1', 'fb-9', 1, name)).toBe(path);
  });

  it('reads labels as ids, keeps unlisted values, and shows an unreadable time as stored', () => {
    expect(typeBadge('功能需求')).toEqual({ label: '功能需求', tone: 'feature' });
    expect(typeBadge('praise')).toEqual({ label: 'praise', tone: 'suggestion' });
    expect(statusBadge('处理中')).toEqual({ label: '处理中', tone: 'in_progress' });
    expect(statusBadge('wontfix')).toEqual({ label: 'wontfix', tone: 'closed' });
    expect(formatCreatedAt('yesterday')).toBe('yesterday');
    expect(formatCreatedAt('2025-03-07T09:05:00')).toBe('2025/03/07 09:05');
    expect([canSubmit('   ', 'text', false), canSubmit('t', ' \n', false), canSubmit('t', 'd', true), canSubmit(' t ', 'd', false)]).toEqual([
      false,
      false,
      false,
      true,
    ]);
  });
});

describe('submitting to the hosted service', () => {
  it('stores the trimmed row, uploads the screenshots in order without overwriting, and writes their URLs', async () => {
    const result = await submitFeedback(
      hosted(),
      'u-1',
      { type: 'feature', title: '  导出 PDF  ', description: ' 希望支持 \n', screenshots: [shot('a.png'), shot('b.', 'image/webp')] },
      '0.7.1',
    );
    expect(result.imageUploadFailed).toBe(false);
    const stored = server.state.rows[0]!;
    expect(stored).toMatchObject({ user_id: 'u-1', type: 'feature', title: '导出 PDF', description: '希望支持', app_version: '0.7.1' });
    expect([...server.state.files.keys()]).toEqual(['u-1/fb-1/1.png', 'u-1/fb-1/2.png']);
    expect(server.state.files.get('u-1/fb-1/2.png')!.type).toBe('image/webp');
    expect(server.state.seen.filter((s) => s.method === 'PUT').every((s) => s.ifNoneMatch === '*' && s.key === 'pk')).toBe(true);
    expect(stored.image_urls).toEqual(result.row.image_urls);
    expect(result.row.image_urls[0]).toMatch(/\/public\/feedback-images\/u-1\/fb-1\/1\.png$/);
    // The same name again is refused, never replaced.
    await expect(hosted().upload('u-1/fb-1/1.png', new Uint8Array([1]), 'image/png')).rejects.toThrow('The resource already exists');
  });

  it('keeps the row when an upload fails, stops the uploads and writes no URLs', async () => {
    server.state.failUploadAt = 1;
    const result = await submitFeedback(hosted(), 'u-1', { type: 'bug', title: 't', description: 'd', screenshots: [shot('a.png'), shot('b.png')] }, '0.7.1');
    expect(result.imageUploadFailed).toBe(true);
    expect(server.state.rows).toHaveLength(1);
    expect(server.state.rows[0]!.image_urls).toEqual([]);
    expect(server.state.seen.filter((s) => s.method === 'PUT')).toHaveLength(1);
  });

  it('fails with the service message when the row is refused, and local accounts have no service', async () => {
    await expect(submitFeedback(hosted(), 'u-1', { type: 'bug', title: 'refuse', description: 'd', screenshots: [] }, 'v')).rejects.toThrow(
      'value too long',
    );
    const local = feedbackClientFor({ mode: 'local', url: null, publishableKey: null }, 'tok');
    await expect(local.list(10, 0)).rejects.toThrow('反馈服务尚未配置。');
  });
});

function seed(count: number, user = 'u-1') {
  for (let i = 1; i <= count; i += 1) {
    server.state.rows.push({ id: `fb-${i}`, user_id: user, type: 'bug', title: `第 ${i} 条`, description: 'd', app_version: '0.7.1', image_urls: [], status: 'open', admin_reply: null, created_at: '2025-03-07T09:05:00' });
  }
}

describe('the history', () => {
  it('pages 25 rows as 10, 20, 25 and then hides the more button', async () => {
    seed(25);
    render(<FeedbackHistory client={hosted()} userId="u-1" />);
    const count = () => document.querySelectorAll('[data-feedback-id]').length;
    await waitFor(() => expect(count()).toBe(10));
    expect(screen.getByText('我的反馈记录 (25)')).toBeTruthy();
    expect(screen.getByText('第 25 条')).toBeTruthy(); // newest first
    fireEvent.click(screen.getByText('加载更多记录'));
    await waitFor(() => expect(count()).toBe(20));
    fireEvent.click(screen.getByText('加载更多记录'));
    await waitFor(() => expect(count()).toBe(25));
    expect(screen.queryByText('加载更多记录')).toBeNull();
  });

  it('keeps only its own user rows, shows a reply as text and opens only web thumbnails through the shell', async () => {
    const shell = installFakeShell();
    seed(1);
    Object.assign(server.state.rows[0]!, {
      admin_reply: '<img src=x onerror="alert(1)"><b>已修复</b>',
      image_urls: ['https://cdn.example.cn/a.png', 'javascript:alert(1)', 7],
      status: '已解决',
    });
    server.state.leak = true;
    render(<FeedbackHistory client={hosted()} userId="u-1" />);
    await screen.findByText('开发者回复：');
    expect(screen.queryByText('别人的反馈')).toBeNull();
    const reply = screen.getByText('<img src=x onerror="alert(1)"><b>已修复</b>');
    expect(reply.querySelector('img, b')).toBeNull();
    expect(screen.getByText('已解决')).toBeTruthy();
    const thumbs = screen.getAllByLabelText('点击查看原图');
    expect(thumbs).toHaveLength(1);
    fireEvent.click(thumbs[0]!);
    expect(shell.invoke).toHaveBeenCalledWith('open_external_url', { url: 'https://cdn.example.cn/a.png' });
  });

  it('lists a row whose upload failed, without images, after the form refreshes it', async () => {
    server.state.failUploadAt = 1;
    const client = hosted();
    let refresh = () => {};
    render(
      <>
        <FeedbackForm client={client} userId="u-1" appVersion={async () => '0.7.1'} onSuccess={() => refresh()} />
        <FeedbackHistory client={client} userId="u-1" ref={(h) => void (h && (refresh = h.refresh))} />
      </>,
    );
    await screen.findByText('暂无任何历史反馈记录');
    fireEvent.change(screen.getByPlaceholderText('一句话概括您的问题或建议'), { target: { value: '崩溃' } });
    fireEvent.change(screen.getByPlaceholderText('请描述出现的问题、复现步骤或期望的功能'), { target: { value: '打开即崩' } });
    const file = new File(['png-bytes'], 'a.png', { type: 'image/png' });
    fireEvent.change(screen.getByTestId('feedback-image-input'), { target: { files: [file] } });
    expect(screen.getAllByLabelText('删除图片')).toHaveLength(1);
    fireEvent.click(screen.getByText('提交反馈'));
    await screen.findByText('反馈信息已成功提交！但图片上传失败，请在云端控制台检查存储权限配置。');
    const card = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-feedback-id="fb-1"]');
      if (!found) throw new Error('the stored row is not listed yet');
      return found;
    });
    expect(within(card).getByText('崩溃')).toBeTruthy();
    expect(within(card).queryByText('截图附件:')).toBeNull();
    expect(screen.queryAllByLabelText('删除图片')).toHaveLength(0); // the form was reset
  });
});

describe('attaching screenshots in the form', () => {
  it('attaches up to three of the files chosen, refuses the rest with the limit text, and a GIF with the type text', () => {
    render(<FeedbackForm client={hosted()} userId="u-1" appVersion={async () => 'v'} onSuccess={() => {}} />);
    const chooser = screen.getByTestId('feedback-image-input') as HTMLInputElement;
    const png = (name: string) => new File(['x'], name, { type: 'image/png' });
    fireEvent.change(chooser, { target: { files: [new File(['g'], 'a.gif', { type: 'image/gif' })] } });
    expect(screen.getByRole('alert').textContent).toBe('不支持的图片格式，仅支持 PNG、JPG、WebP');
    expect(screen.queryAllByLabelText('删除图片')).toHaveLength(0);
    fireEvent.change(chooser, { target: { files: [png('1.png'), png('2.png'), png('3.png'), png('4.png')] } });
    expect(screen.getAllByLabelText('删除图片')).toHaveLength(3);
    expect(screen.getByRole('alert').textContent).toBe('最多只能上传 3 张截图');
    expect(screen.queryByText('添加图片')).toBeNull();
    fireEvent.click(screen.getAllByLabelText('删除图片')[0]!);
    expect(screen.getByText('添加图片')).toBeTruthy();
    expect(chooser.value).toBe(''); // the same file can be chosen again
  });
});

describe('the tab with local accounts', () => {
  it('says the service is not configured for both parts and keeps the form content', async () => {
    const shell = installFakeShell();
    const auth = createLocalAuthClient();
    render(
      <AuthProvider client={auth}>
        <FeedbackTab />
      </AuthProvider>,
    );
    await act(async () => {
      await auth.signUp('ann@x.cn', 'password-1', 'Ann');
    });
    await screen.findByText('获取反馈历史失败: 反馈服务尚未配置。');
    const title = screen.getByPlaceholderText('一句话概括您的问题或建议') as HTMLInputElement;
    const submit = screen.getByText('提交反馈').closest('button')!;
    fireEvent.change(title, { target: { value: '   ' } });
    fireEvent.change(screen.getByPlaceholderText('请描述出现的问题、复现步骤或期望的功能'), { target: { value: '描述' } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(title, { target: { value: '标题' } });
    fireEvent.click(submit);
    await screen.findByText('提交反馈失败: 反馈服务尚未配置。');
    expect(title.value).toBe('标题');
    expect(shell.account.config).toHaveBeenCalled();
  });
});
