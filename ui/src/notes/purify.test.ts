// @vitest-environment jsdom
// (The sanitizer walks a tree while it changes it; happy-dom's walker misses nodes moved
// during the walk, so these cases run on a DOM whose walker follows the standard.)
import { Marked } from 'marked';
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

function parse(html: string): DocumentFragment {
  const t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}

/** Every id and name left in the HTML, in document order. */
function names(html: string): string[] {
  const out: string[] = [];
  for (const el of parse(html).querySelectorAll('[id], [name]')) {
    for (const a of ['id', 'name']) if (el.hasAttribute(a)) out.push(`${a}=${el.getAttribute(a)}`);
  }
  return out;
}

describe('a note cannot shadow what the page uses', () => {
  it.each([
    ['<img name="dispatchEvent" src="a.png">', []],
    ['<form name="createElement"><input name="submit"><input name="elements"></form>', []],
    ['<img id="getElementById" name="addEventListener">', []],
    ['<form id="activeElement"></form><form name="body"></form>', []],
    ['<img name="documentElement"><img name="cookie"><img name="location">', []],
    ['<input name="action"><button name="method">b</button><select name="length"></select>', []],
    ['<a id="intro" name="top">x</a> <img name="pic" src="a.png">', ['id=user-content-intro', 'name=user-content-top', 'name=user-content-pic']],
    ['<form id="f"><input name="getAttribute"><input name="removeAttribute"></form>', ['id=user-content-f']],
    ['<p id="user-content-x">already prefixed</p>', ['id=user-content-x']],
    ['<p id="user-content-body">prefixed by hand</p>', []],
  ])('%s keeps only %j', (markup, left) => {
    expect(names(renderMarkdown(markup))).toEqual(left);
  });

  it('drops the elements that can carry a name but have no place in a note', () => {
    const html = renderMarkdown(
      '<iframe name="dispatchEvent" src="index.html"></iframe><object name="createElement"></object><embed name="body">\n\ntext',
    );
    expect(parse(html).querySelector('iframe, object, embed')).toBeNull();
    expect(html).toContain('text');
  });
});

describe('a note cannot restyle the app or leave the preview', () => {
  it.each([
    ['a style element', '<style>body { display: none }</style>\n\nkept', 'style'],
    ['a style element inside SVG', '<svg><style>* { fill: red }</style><rect></rect></svg>\n\nkept', 'style'],
    ['a style sheet link', '<link rel="stylesheet" href="x.css">\n\nkept', 'link'],
    ['a script inside SVG', '<svg><script>alert(1)</script></svg>\n\nkept', 'script'],
    ['a refresh', '<meta http-equiv="refresh" content="0;url=app://main/app.js">\n\nkept', 'meta'],
    ['a base address', '<base href="app://main/">\n\nkept', 'base'],
    ['a frame', '<iframe srcdoc="&lt;p&gt;x"></iframe>\n\nkept', 'iframe'],
  ])('%s is removed, the rest stays', (_what, markup, gone) => {
    const html = renderMarkdown(markup);
    expect(parse(html).querySelector(gone)).toBeNull();
    expect(parse(html).textContent).toContain('kept');
  });

  it.each([
    ['an SVG link', '<svg><a href="app://main/app.js"><rect width="9" height="9"></rect></a></svg>'],
    ['an SVG xlink', '<svg><a xlink:href="app://main/app.js"><rect></rect></a></svg>'],
    ['an image-map area', '<img src="a.png" usemap="#m"><map name="m"><area href="app://main/app.js" coords="0,0,9,9"></map>'],
    ['a script address', '<a href="javascript:alert(1)">j</a><svg><a xlink:href="javascript:alert(1)"><rect></rect></a></svg>'],
    ['a form', '<form action="app://main/app.js"><button formaction="app://main/x">go</button></form>'],
  ])('%s loses an address into the app or a script', (_what, markup) => {
    const html = renderMarkdown(markup);
    expect(html).not.toMatch(/app:|javascript:/i);
    // The elements stay; a click on what is left is the preview's to cancel.
    expect(parse(html).querySelector('svg, area, a, form')).not.toBeNull();
  });
});

describe('ordinary notes render as the Markdown library renders them', () => {
  const plain = new Marked({ gfm: true, breaks: true, pedantic: false, async: false });
  const same = (html: string) => {
    const t = document.createElement('template');
    t.innerHTML = html;
    return t.innerHTML;
  };

  it.each([
    ['a table with alignment', '| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | `3` |'],
    ['a fenced code block with markup in it', '```html\n<form name="body"><style>x</style>\n```'],
    ['inline code with markup', 'use `<img name="x">` here'],
    ['an image from the web', '![logo](https://example.org/logo.png "The logo")'],
    ['a task list', '- [ ] open\n- [x] done\n  - [ ] nested'],
    ['headings, emphasis, strike-through and breaks', '# One\n## Two\n\n*a* **b** ~~c~~\nnext line'],
    ['quotes, rules and ordered lists', '> quoted\n\n---\n\n3. three\n4. four'],
    ['links and bare addresses', '[site](https://example.org) www.example.com me@example.org <mailto:a@b.c>'],
    ['harmless HTML', '<kbd>Ctrl</kbd> <sub>2</sub> <details><summary>More</summary>\n\nhidden\n\n</details>'],
    ['inline style', '<span style="color: red">red</span>'],
    ['entities', "Tom & Jerry's <3 &copy; 2 > 1"],
  ])('%s', (_what, markdown) => {
    expect(same(renderMarkdown(markdown))).toBe(same(plain.parse(markdown) as string));
  });
});
