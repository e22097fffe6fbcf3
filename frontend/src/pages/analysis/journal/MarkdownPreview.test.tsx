import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { MarkdownPreview } from './MarkdownPreview';

describe('MarkdownPreview', () => {
  it('renders hostile text as text and requests only stored screenshots', () => {
    const { container } = render(
      <MarkdownPreview content={'<img src=x onerror=alert(1)>\n<script>alert(1)</script>\n![复盘截图](journal_images/a.png)\n![外链](https://example.com/t.png)\n![](data:image/png;base64,AA)'} />,
    );
    expect(container.querySelector('script')).toBeNull();
    const images = [...container.querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(images).toEqual(['asset://localhost/journal_images/a.png']);
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(container.textContent).toContain('📷 外链');
  });

  it('says so when there is nothing to show', () => {
    const { container } = render(<MarkdownPreview content={'  \n'} />);
    expect(container.textContent).toBe('暂无内容预览');
  });
});
