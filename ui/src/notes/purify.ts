// The allow-list pass over a note's HTML, after the text passes of `sanitizeHtml`: only
// known-harmless elements and attributes stay, with safe addresses.
import createPurifier, { type Config } from 'dompurify';
import { dom } from '../dom';

const CONFIG: Config = {
  // Clobbering: ids and names that are document or form members go, the rest are prefixed.
  SANITIZE_DOM: true,
  SANITIZE_NAMED_PROPS: true,
  // A note must not restyle the app; a style attribute stays inside the preview's box.
  FORBID_TAGS: ['style'],
};

// An empty document and form: their members are those of the page's, with no element of a
// note among them, so the answer does not depend on what the preview shows.
let blank: { doc: Document; form: HTMLFormElement } | null = null;

/**
 * Whether a value of `id` or `name` is a member of the document or of a form. The library
 * checks this only after it has added its prefix, which makes every such name harmless; such
 * names are dropped instead.
 */
export function shadowsMember(value: string): boolean {
  if (blank === null) {
    const doc = dom.newDocument();
    blank = { doc, form: doc.createElement('form') };
  }
  return value in blank.doc || value in blank.form;
}

const PREFIX = 'user-content-';
const { getAttribute, removeAttribute } = Element.prototype;

/**
 * Drops an `id` or `name` that was, before the library prefixed it, a member of the document
 * or of a form. Runs on elements still being sanitized: a form's own members may be shadowed
 * by its controls then, so the element's methods are not used.
 */
function dropShadowingNames(el: Element): void {
  for (const attr of ['id', 'name']) {
    const value = getAttribute.call(el, attr);
    if (value === null) continue;
    if (shadowsMember(value.startsWith(PREFIX) ? value.slice(PREFIX.length) : value)) removeAttribute.call(el, attr);
  }
}

let purifier: ReturnType<typeof createPurifier> | null = null;

// Made on first use: the preview, not the first frame, needs it.
function instance() {
  if (purifier !== null) return purifier;
  const p = createPurifier(window);
  // Set once: parsing the configuration again on every call costs.
  p.setConfig(CONFIG);
  // After the library's own pass over each element's attributes: an attribute hook would make
  // it copy its allow-list on every call, which cost most of the time of a short piece.
  p.addHook('afterSanitizeAttributes', dropShadowingNames);
  return (purifier = p);
}

export function purifyHtml(html: string): string {
  return instance().sanitize(html) as string;
}
