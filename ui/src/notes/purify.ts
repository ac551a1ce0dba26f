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
 * checks this only after it has added its prefix, which makes every such name harmless; the
 * names are dropped instead, as written.
 */
export function shadowsMember(value: string): boolean {
  if (blank === null) {
    const doc = dom.newDocument();
    blank = { doc, form: doc.createElement('form') };
  }
  return value in blank.doc || value in blank.form;
}

type Purifier = ReturnType<typeof createPurifier>;

/** A sanitizer with the configuration set once (parsing it again on every call costs). */
function make(config: Config): Purifier {
  const p = createPurifier(window);
  p.setConfig(config);
  p.addHook('uponSanitizeAttribute', (_node, data) => {
    if ((data.attrName === 'id' || data.attrName === 'name') && shadowsMember(data.attrValue)) data.keepAttr = false;
  });
  return p;
}

// Made on first use: the preview, not the first frame, needs them.
let forText: Purifier | null = null;
let inPlace: Purifier | null = null;

/** Sanitizes HTML text (for HTML that leaves the page, such as a copy). */
export function purifyHtml(html: string): string {
  forText ??= make(CONFIG);
  return forText.sanitize(html) as string;
}

/**
 * Sanitizes the children of an element that is not in the page (the preview parses each
 * piece once, into a detached element, and moves what is left into the page).
 */
export function purifyChildren(holder: HTMLElement): void {
  inPlace ??= make({ ...CONFIG, IN_PLACE: true });
  inPlace.sanitize(holder);
}
