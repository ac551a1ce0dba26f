// The preview of a note, kept up to date piece by piece: an edit re-renders only the pieces
// of the Markdown it touched, and a long note is rendered in short slices so that typing
// stays responsive while the rest of the preview fills in.
import { renderPiece, scanPieces } from './markdown';
import { isExternalLink } from './model';
import { shadowsMember } from './purify';
import { dom } from '../dom';

const SLICE_MS = 6;
// Between two slices of a long first render the page stays free for typing and painting.
const SLICE_GAP_MS = 24;
// Pieces sit in groups of about this many: the engine lays out every child of a block again
// when one of them changes, which for a long note's thousands of pieces took a whole frame.
const GROUP = 64;

function newGroup(): HTMLElement {
  const g = dom.createElement('div');
  g.className = 'md-group';
  return g;
}

/**
 * Removes what the text passes may miss once the browser has parsed the HTML, and the
 * elements that act on the whole page: a meta refresh would reload it (losing a pending
 * edit) and a base element would change what every relative address means. Last, as the
 * HTML goes into the page: no id or name may shadow a member of the document.
 */
function scrub(root: ParentNode): void {
  for (const el of root.querySelectorAll('script, meta, base')) el.remove();
  for (const el of root.querySelectorAll('*')) {
    for (const name of el.getAttributeNames()) {
      if (/^on/i.test(name)) el.removeAttribute(name);
      else if ((name === 'id' || name === 'name') && shadowsMember(el.getAttribute(name)!)) el.removeAttribute(name);
    }
  }
}

function fill(el: HTMLElement, html: string): void {
  const t = dom.createElement('template');
  t.innerHTML = html;
  scrub(t.content);
  el.replaceChildren(t.content);
}

/** Length of the common start of two texts (compared a block at a time, then by character). */
export function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (i + step <= n && a.slice(i, i + step) === b.slice(i, i + step)) i += step;
  }
  return i;
}

/** Length of the common end of two texts, not reaching into the first `skip` characters of either. */
export function commonSuffix(a: string, b: string, skip: number): number {
  const n = Math.min(a.length, b.length) - skip;
  let i = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (i + step <= n && a.slice(a.length - i - step, a.length - i) === b.slice(b.length - i - step, b.length - i))
      i += step;
  }
  return i;
}

/** The last index whose value is at most x, in an ascending list. */
function floorIndex(list: number[], x: number): number {
  let lo = 0;
  let hi = list.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (list[mid] <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export class PreviewRenderer {
  private text: string | null = null;
  private starts: number[] = [];
  private parts: string[] = [];
  private partRefs: string[][] = [];
  private els: HTMLElement[] = [];
  private refs = '';
  private cache = new Map<string, string>();
  private queue: HTMLElement[] = [];
  private pending = new WeakMap<HTMLElement, string>();
  private slice: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly root: HTMLElement) {}

  /**
   * Shows the text. Only the pieces around the changed stretch of text are cut again and
   * rendered; the scan of the changed stretch stops at the first cut that the old text had
   * at the same place after it.
   */
  update(text: string): void {
    const old = this.text;
    this.text = text;
    let first = 0; // first old piece replaced
    let lastOld = this.parts.length; // old pieces [first, lastOld) are replaced
    let scan;
    if (old === null || this.parts.length === 0) {
      scan = scanPieces(text);
    } else {
      if (old === text) return;
      const head = commonPrefix(old, text);
      const tail = commonSuffix(old, text, head);
      const delta = text.length - old.length;
      const oldChangeEnd = old.length - tail;
      first = Math.max(0, floorIndex(this.starts, head) - 1);
      const oldStarts = this.starts;
      let resumeAt = -1;
      scan = scanPieces(text, oldStarts[first], (cut) => {
        const was = cut - delta;
        if (was < oldChangeEnd) return false;
        const j = floorIndex(oldStarts, was);
        if (oldStarts[j] !== was) return false;
        resumeAt = j;
        return true;
      });
      lastOld = resumeAt >= 0 ? resumeAt : this.parts.length;
      for (let j = lastOld; j < oldStarts.length; j++) oldStarts[j] += delta;
    }
    const end = scan.stoppedAt ?? text.length;
    const newParts = scan.starts.map((s, i) => text.slice(s, scan.starts[i + 1] ?? end));

    const count = lastOld - first;
    // Pieces that came out as they were keep their elements.
    const oldParts = this.parts.slice(first, lastOld);
    const most = Math.min(oldParts.length, newParts.length);
    let same = 0;
    while (same < most && oldParts[same] === newParts[same]) same++;
    let sameEnd = 0;
    while (sameEnd < most - same && oldParts[oldParts.length - 1 - sameEnd] === newParts[newParts.length - 1 - sameEnd])
      sameEnd++;
    this.starts.splice(first, count, ...scan.starts);
    this.parts.splice(first, count, ...newParts);
    this.partRefs.splice(first, count, ...scan.refs);
    const refs = this.partRefs.some((r) => r.length > 0) ? this.partRefs.flat().join('\n') : '';

    // Elements: a change of the reference definitions touches every piece.
    if (refs !== this.refs) {
      this.refs = refs;
      this.cache.clear();
      this.replace(0, this.els.length, this.parts);
    } else {
      this.replace(first + same, count - same - sameEnd, newParts.slice(same, newParts.length - sameEnd));
    }
    if (this.cache.size > this.parts.length * 2 + 64) this.prune();
  }

  dispose(): void {
    if (this.slice !== null) clearTimeout(this.slice);
    this.slice = null;
  }

  /** Puts elements for `parts` in place of `count` elements from `at`. */
  private replace(at: number, count: number, parts: string[]): void {
    const removed = this.els.splice(at, count);
    for (const el of removed) {
      const group = el.parentElement;
      el.remove();
      if (group && group !== this.root && group.childElementCount === 0) group.remove();
    }
    const before = this.els[at] ?? null;
    const added: HTMLElement[] = [];
    const frag = dom.createFragment();
    const deadline = performance.now() + SLICE_MS;
    for (const key of parts) {
      const el = dom.createElement('div');
      el.className = 'md-piece';
      const html = this.cache.get(key);
      if (html !== undefined) fill(el, html);
      else if (performance.now() < deadline) fill(el, this.render(key));
      else {
        this.pending.set(el, key);
        this.queue.push(el);
      }
      added.push(el);
      frag.appendChild(el);
    }
    if (added.length > 0) {
      let group = before?.parentElement ?? (this.root.lastElementChild as HTMLElement | null);
      if (group === null) {
        group = newGroup();
        this.root.append(group);
      }
      group.insertBefore(frag, before);
      this.split(group);
    }
    this.els.splice(at, 0, ...added);
    if (this.queue.length > 0) this.schedule();
  }

  /** Cuts a group that grew too large into groups of GROUP pieces, in place. */
  private split(group: HTMLElement): void {
    if (group.childElementCount <= GROUP * 2) return;
    const pieces = [...group.children];
    const next = group.nextSibling;
    for (let i = GROUP; i < pieces.length; i += GROUP) {
      const g = newGroup();
      g.append(...pieces.slice(i, i + GROUP));
      this.root.insertBefore(g, next);
    }
  }

  private render(piece: string): string {
    const html = renderPiece(piece, this.refs);
    this.cache.set(piece, html);
    return html;
  }

  private schedule(): void {
    if (this.slice !== null) return;
    this.slice = setTimeout(() => {
      this.slice = null;
      const deadline = performance.now() + SLICE_MS;
      while (this.queue.length > 0 && performance.now() < deadline) {
        const el = this.queue.shift()!;
        const key = this.pending.get(el);
        if (key === undefined || !el.isConnected) continue;
        this.pending.delete(el);
        fill(el, this.cache.get(key) ?? this.render(key));
      }
      if (this.queue.length > 0) this.schedule();
    }, SLICE_GAP_MS);
  }

  private prune(): void {
    const keep = new Set(this.parts);
    for (const key of this.cache.keys()) if (!keep.has(key)) this.cache.delete(key);
  }
}

const XLINK = 'http://www.w3.org/1999/xlink';

/** The address an element would follow when clicked: `href` on any element, SVG's `xlink:href`. */
function linkTarget(el: Element): string | null {
  return el.getAttribute('href') ?? el.getAttributeNS(XLINK, 'href');
}

/**
 * Preview links never navigate the page: a click on anything inside an element with an address
 * (an HTML or SVG link, an image-map area) is cancelled, and web, mail and phone addresses go
 * to the desktop.
 */
export function handlePreviewClick(e: MouseEvent, open: (url: string) => void): void {
  const target = e.target instanceof Node ? e.target : null;
  let href: string | null = null;
  // Up to the element the handler is on (the preview), not beyond it.
  for (let el = target instanceof Element ? target : (target?.parentElement ?? null); el !== null; el = el.parentElement) {
    href = linkTarget(el);
    if (href !== null || el === e.currentTarget) break;
  }
  if (href === null) return;
  e.preventDefault();
  // The written address, not one resolved against the page: a relative link leads nowhere.
  if (e.type === 'click' && e.button === 0 && isExternalLink(href)) open(new URL(href).href);
}
