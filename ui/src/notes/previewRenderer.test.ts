import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from './markdown';
import { PreviewRenderer, handlePreviewClick } from './previewRenderer';

const doc = (n: number) => Array.from({ length: n }, (_, i) => `## Part ${i}\n\ntext ${i} [x](https://e.org/${i})`).join('\n\n');

function fresh(html: string): string {
  const d = document.createElement('div');
  d.innerHTML = html;
  return d.innerHTML.replace(/\n+/g, '');
}

describe('PreviewRenderer', () => {
  it('re-renders only the pieces an edit touched and ends equal to a full render', () => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    const r = new PreviewRenderer(root);
    const text = doc(30);
    r.update(text);
    vi.runAllTimers(); // slices of a long first render
    const before = [...root.children];
    const edited = text.replace('text 7 ', 'text 7 edited ');
    r.update(edited);
    const after = [...root.children];
    const replaced = after.filter((el, i) => el !== before[i]);
    expect(replaced).toHaveLength(1);
    expect(replaced[0].textContent).toContain('text 7 edited');
    expect(root.innerHTML.replace(/<\/?div[^>]*>|\n+/g, '')).toBe(fresh(renderMarkdown(edited)));
    r.update('');
    expect(root.textContent).toBe('');
    vi.useRealTimers();
  });

  it('removes script elements and handlers the text passes cannot see', () => {
    const root = document.createElement('div');
    new PreviewRenderer(root).update('<div>\n<img/onerror=alert(1) src=x>\n</div>\n\ntail <script>alert(2)');
    expect(root.querySelector('img')).not.toBeNull();
    expect(root.querySelector('script')).toBeNull();
    expect(root.innerHTML).not.toMatch(/onerror/i);
  });
});

describe('preview links', () => {
  it.each([
    ['https://example.org/', true],
    ['mailto:a@b.c', true],
    ['#top', false],
    ['notes/other.md', false],
    ['javascript:void(0)', false],
  ])('a click on %s never navigates; opens outside: %s', (href, opens) => {
    const a = document.createElement('a');
    a.href = href;
    a.textContent = 'x';
    const open = vi.fn();
    const e = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    a.addEventListener('click', (ev) => handlePreviewClick(ev, open));
    a.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledTimes(opens ? 1 : 0);
  });
});
