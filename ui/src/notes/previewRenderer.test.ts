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
    const before = [...root.querySelectorAll('.md-piece')];
    const edited = text.replace('text 7 ', 'text 7 edited ');
    r.update(edited);
    const after = [...root.querySelectorAll('.md-piece')];
    const replaced = after.filter((el, i) => el !== before[i]);
    expect(replaced).toHaveLength(1);
    expect(replaced[0].textContent).toContain('text 7 edited');
    expect(root.innerHTML.replace(/<\/?div[^>]*>|\n+/g, '')).toBe(fresh(renderMarkdown(edited)));
    r.update('');
    expect(root.textContent).toBe('');
    vi.useRealTimers();
  });

  it('keeps a long note in small groups of pieces, in order, through edits', () => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    const r = new PreviewRenderer(root);
    let text = doc(400);
    const check = () => {
      vi.runAllTimers();
      const sizes = [...root.children].map((g) => (g.className === 'md-group' ? g.childElementCount : -1));
      expect(sizes.every((n) => n > 0 && n <= 128)).toBe(true);
      expect(root.innerHTML.replace(/<\/?div[^>]*>|\n+/g, '')).toBe(fresh(renderMarkdown(text)));
      return sizes.length;
    };
    r.update(text);
    expect(check()).toBeGreaterThan(5);
    const edits = [
      (t: string) => t.replace('text 5 ', 'text 5 more '),
      (t: string) => t.slice(0, t.indexOf('## Part 30')) + t.slice(t.indexOf('## Part 390')),
      (t: string) => `${t}\n\n${doc(300)}`,
      (t: string) => t.replace('## Part 100', '[x]: /ref\n\n## Part 100'), // every piece again
    ];
    for (const edit of edits) {
      text = edit(text);
      r.update(text);
      check();
    }
    vi.useRealTimers();
  });

  it('after any series of edits shows what a fresh render of the same text shows', () => {
    vi.useFakeTimers();
    const snippets = ['\n\n', '\n', '```', '~~~\n', '- ', '1. ', '    ', 'x', '# ', '<script>', '</script>', '<!--', '-->', '[r]: /u\n', '[r]', '> '];
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
    let text = doc(12) + '\n\n```\ncode\n\nmore\n```\n\n- a\n\n- b\n\n[r]: /first\n';
    const live = document.createElement('div');
    const r = new PreviewRenderer(live);
    r.update(text);
    for (let step = 0; step < 300; step++) {
      const at = rand(text.length + 1);
      if (rand(3) === 0) text = text.slice(0, at) + text.slice(at + 1 + rand(12));
      else text = text.slice(0, at) + snippets[rand(snippets.length)] + text.slice(at);
      r.update(text);
      if (step % 25 === 0 || step === 299) {
        vi.runAllTimers();
        const fresh = document.createElement('div');
        new PreviewRenderer(fresh).update(text);
        vi.runAllTimers();
        expect(live.innerHTML, `after edit ${step}`).toBe(fresh.innerHTML);
      }
    }
    vi.useRealTimers();
  });

  it('removes scripts, handlers and page-wide elements the text passes cannot see', () => {
    const root = document.createElement('div');
    new PreviewRenderer(root).update(
      '<div>\n<img/onerror=alert(1) src=x>\n</div>\n\ntail <script>alert(2)\n\n<meta http-equiv="refresh" content="0">\n\n<base href="https://e.org/">',
    );
    expect(root.querySelector('img')).not.toBeNull();
    expect(root.querySelector('script, meta, base')).toBeNull();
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
