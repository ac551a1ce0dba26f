// The preview of a note, kept up to date piece by piece: an edit re-renders only the pieces
// of the Markdown it touched, and a long note is rendered in short slices so that typing
// stays responsive while the rest of the preview fills in.
import { renderPiece, splitBlocks } from './markdown';
import { isExternalLink } from './model';

const SLICE_MS = 8;

/** Removes what the text passes may miss once the browser has parsed the HTML. */
function scrub(root: ParentNode): void {
  for (const el of root.querySelectorAll('script')) el.remove();
  for (const el of root.querySelectorAll('*')) {
    for (const name of el.getAttributeNames()) if (/^on/i.test(name)) el.removeAttribute(name);
  }
}

function fill(el: HTMLElement, html: string): void {
  const t = document.createElement('template');
  t.innerHTML = html;
  scrub(t.content);
  el.replaceChildren(t.content);
}

export class PreviewRenderer {
  private parts: string[] = [];
  private els: HTMLElement[] = [];
  private refs = '';
  private cache = new Map<string, string>();
  private queue: HTMLElement[] = [];
  private pending = new WeakMap<HTMLElement, string>();
  private slice: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly root: HTMLElement) {}

  update(text: string): void {
    const { parts, refs } = splitBlocks(text);
    const old = this.parts;
    let head = 0;
    let tail = 0;
    if (refs === this.refs) {
      const max = Math.min(old.length, parts.length);
      while (head < max && old[head] === parts[head]) head++;
      while (tail < max - head && old[old.length - 1 - tail] === parts[parts.length - 1 - tail]) tail++;
    }
    this.refs = refs;
    const removed = this.els.splice(head, old.length - head - tail);
    for (const el of removed) el.remove();
    const before = this.els[head] ?? null;
    const added: HTMLElement[] = [];
    const frag = document.createDocumentFragment();
    const deadline = performance.now() + SLICE_MS;
    for (let i = head; i < parts.length - tail; i++) {
      const el = document.createElement('div');
      el.className = 'md-piece';
      const key = parts[i];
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
    this.root.insertBefore(frag, before);
    this.els.splice(head, 0, ...added);
    this.parts = parts;
    if (this.queue.length > 0) this.schedule();
    if (this.cache.size > parts.length * 2 + 64) this.prune();
  }

  dispose(): void {
    if (this.slice !== null) clearTimeout(this.slice);
    this.slice = null;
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
    }, 0);
  }

  private prune(): void {
    const keep = new Set(this.parts);
    for (const key of this.cache.keys()) if (!keep.has(key)) this.cache.delete(key);
  }
}

/** Preview links never navigate the page: web, mail and phone links go to the desktop. */
export function handlePreviewClick(e: MouseEvent, open: (url: string) => void): void {
  const a = (e.target as Element | null)?.closest?.('a[href]');
  if (!(a instanceof HTMLAnchorElement)) return;
  e.preventDefault();
  // The written address, not one resolved against the page: a relative link leads nowhere.
  const href = a.getAttribute('href') ?? '';
  if (e.type === 'click' && e.button === 0 && isExternalLink(href)) open(new URL(href).href);
}
