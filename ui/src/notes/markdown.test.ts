import { Marked } from 'marked';
import { describe, expect, it } from 'vitest';
import { mayStartBareAddress, renderMarkdown, renderPiece, sanitizeHtml, splitBlocks } from './markdown';

describe('sanitizeHtml', () => {
  it.each([
    ['a<script>alert(1)</script>b', 'ab'],
    ['<SCRIPT type="x">1</Script>-<script>2</script>', '-'],
    ['<script src="x"></script><p>keep</p>', '<p>keep</p>'],
    ['<p>open <script>never closed', '<p>open <script>never closed'],
    ['<img src="x" onerror="alert(1)">', '<img src="x">'],
    ["<img src=x onError='alert(1)' alt=y>", '<img src=x alt=y>'],
    ['<img src=x onload=alert(1)>', '<img src=x>'],
    ['<a href="#" onclick = "go()">t</a>', '<a href="#">t</a>'],
    ['text onion=rings here', 'text here'],
    ['no handler: onion rings', 'no handler: onion rings'],
  ])('%j becomes %j', (html, clean) => {
    expect(sanitizeHtml(html)).toBe(clean);
  });
});

describe('renderMarkdown', () => {
  it('renders GitHub Markdown with single line breaks as breaks and lets HTML through', () => {
    const html = renderMarkdown('# T\n\na\nb *c* ~~d~~\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n<kbd>k</kbd>\n\nhttps://e.org');
    expect(html).toContain('<h1>T</h1>');
    expect(html).toContain('<p>a<br>b <em>c</em> <del>d</del></p>');
    expect(html).toContain('<td>1</td>');
    expect(html).toContain('<kbd>k</kbd>');
    expect(html).toContain('<a href="https://e.org">https://e.org</a>');
  });

  it('leaves no script element and no event handler in notes that carry them', () => {
    const html = renderMarkdown('hi\n\n<script>alert(1)</script>\n\n<img src="x" onerror="alert(2)">\n\nsay onward=now');
    expect(html).not.toMatch(/<script/i);
    expect(html).not.toMatch(/onerror|alert/);
    expect(html).toContain('<p>say');
    expect(html).not.toContain('onward');
  });
});

// A note with the shapes that must stay in one piece: loose lists, fenced code with blank
// lines, multi-line HTML blocks, a script element spread over paragraphs, references.
const FIXTURE = [
  '# Title',
  '',
  'Para one',
  'continues [ref] here.',
  '',
  '- a',
  '',
  '- b',
  '  - nested',
  '',
  '  continued item',
  '',
  '1. one',
  '2) two',
  '',
  '```js',
  'code',
  '',
  '    indented in fence',
  '```',
  '',
  '~~~~',
  '```',
  '',
  'still code',
  '~~~~',
  '',
  '<pre>',
  'pre text',
  '',
  '# not a heading',
  '</pre>',
  '',
  '<!-- comment',
  '',
  'inside -->',
  '',
  'text <script>one',
  '',
  'two</script> after',
  '',
  '    indented code',
  '',
  '    more code',
  '',
  '> quote',
  '',
  '> another',
  '',
  '| a | b |',
  '|---|---|',
  '| 1 | 2 |',
  '',
  '[ref]: https://example.org',
  '',
  'Setext',
  '===',
  '',
  'last line',
].join('\n');

describe('bare addresses', () => {
  const plain = new Marked({ gfm: true, breaks: true, pedantic: false, async: false });

  it('link exactly as the library alone links them', () => {
    const texts = [
      'see www.example.com, https://a.b/c?d=1. and HTTP://UP.CASE/x too',
      'ftp://files.example.org/pub and Ftp://x.y',
      'mail me@example.org or first.last+tag@sub.example.co.uk!',
      'mailto:a@b.co and xmpp:me@chat.example.org/home',
      'not addresses: me@, @example.org, www, http:/x, a.b@c',
      '**bold www.example.com** _em me@x.org_ `code https://x.y`',
      'line one https://a.b\nline two me@c.de\nline three',
      '[label](https://x.y) <https://auto.link> MAILTO:UP@CASE.ORG WWW.UP.CASE',
    ];
    for (const text of texts) expect(renderMarkdown(text)).toBe(plain.parse(text));
  });

  it.each([
    ['www.x', true],
    ['https://', true],
    ['HTTP://', true],
    ['mailto:x', true],
    ['me.you+tag@x', true],
    ['alpha beta', false],
    ['@x', false],
    ['me @x', false],
    ['', false],
  ])('may start at %j: %s', (src, may) => {
    expect(mayStartBareAddress(src)).toBe(may);
  });
});

describe('splitBlocks', () => {
  it('cuts a note into pieces that give the text back and render as the whole does', () => {
    const { parts, refs } = splitBlocks(FIXTURE);
    expect(parts.join('')).toBe(FIXTURE);
    expect(parts.length).toBeGreaterThan(8);
    expect(refs).toBe('[ref]: https://example.org');
    const pieces = parts.map((p) => renderPiece(p, refs)).join('');
    const squash = (html: string) => html.replace(/\n+/g, '\n').trim();
    expect(squash(pieces)).toBe(squash(renderMarkdown(FIXTURE)));
  });

  it.each([
    ['fenced code', '```\na\n\nb\n```'],
    ['a loose list', '- a\n\n- b'],
    ['a script element over paragraphs', 'x <script>\n\ny</script>'],
    ['a comment over blank lines', '<!--\n\nx\n-->'],
    ['an indented continuation', 'p\n\n    code'],
  ])('keeps %s in one piece', (_what, text) => {
    expect(splitBlocks(`${text}\n\nafter`).parts[0]).toBe(`${text}\n`);
  });

  it('gives one empty piece for an empty text', () => {
    expect(splitBlocks('').parts).toEqual(['']);
  });
});
