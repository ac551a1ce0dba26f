import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from './markdown';
import { PreviewRenderer, handlePreviewClick } from './previewRenderer';

// Hundreds of pieces go through the sanitizer, which the test document's parser makes slow.
const LONG_RENDER_MS = 60_000;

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
  }, LONG_RENDER_MS);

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
  }, LONG_RENDER_MS);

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
    ['a web link', '<a href="https://example.org/"><b>x</b></a>', 'https://example.org/'],
    ['a mail link', '<a href="mailto:a@b.c">x</a>', 'mailto:a@b.c'],
    ['a fragment', '<a href="#top">x</a>', null],
    ['a relative link', '<a href="notes/other.md">x</a>', null],
    ['a script address', '<a href="javascript:void(0)">x</a>', null],
    ['an SVG link', '<svg><a href="app.js"><rect width="9" height="9"></rect></a></svg>', null],
    ['an SVG xlink', '<svg><a xlink:href="app://main/app.js"><g><rect></rect></g></a></svg>', null],
    ['an SVG link to the web', '<svg><a href="https://example.org/"><rect></rect></a></svg>', 'https://example.org/'],
    ['an image-map area', '<map name="m"><area href="app.js" shape="rect" coords="0,0,9,9"></map>', null],
  ])('a click inside %s never navigates; only web, mail and phone addresses go out', (_what, html, opened) => {
    const preview = document.createElement('div');
    preview.innerHTML = html;
    const open = vi.fn();
    preview.addEventListener('click', (ev) => handlePreviewClick(ev, open));
    const inner = preview.querySelector('rect, b, area') ?? preview.querySelector('a')!;
    const e = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    inner.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(open.mock.calls).toEqual(opened === null ? [] : [[opened]]);
  });

  it('leaves clicks outside links alone, and opens nothing on a middle click', () => {
    const preview = document.createElement('div');
    preview.innerHTML = '<details><summary>more</summary>x</details><a href="https://example.org/">web</a>';
    const open = vi.fn();
    preview.addEventListener('click', (ev) => handlePreviewClick(ev, open));
    preview.addEventListener('auxclick', (ev) => handlePreviewClick(ev, open));
    const summary = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    preview.querySelector('summary')!.dispatchEvent(summary);
    expect(summary.defaultPrevented).toBe(false);
    const middle = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    preview.querySelector('a')!.dispatchEvent(middle);
    expect(middle.defaultPrevented).toBe(true);
    expect(open).not.toHaveBeenCalled();
  });
});
