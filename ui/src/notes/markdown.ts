// Markdown to HTML for the preview (and for other screens that copy a note as HTML).
import { Marked } from 'marked';
import { purifyHtml } from './purify';

const md = new Marked({ gfm: true, breaks: true, pedantic: false, async: false });

/**
 * Whether a bare address (`www.`, `http://`, `mailto:`, a mail address…) may start the text.
 * The library tries its address rule at every inline token, and this engine does not see
 * that every branch of that rule is anchored: it searches the whole rest of the paragraph
 * each time, which made a long paragraph cost time in the square of its length (a 2,000-line
 * paragraph took seconds, a 20,000-line one minutes). The rule keeps deciding wherever this
 * answers yes.
 */
export function mayStartBareAddress(src: string): boolean {
  const head = src.slice(0, 8).toLowerCase();
  if (/^(?:https?:\/\/|ftp:\/\/|www\.|mailto:|xmpp:)/.test(head)) return true;
  let i = 0;
  while (i < src.length && /[A-Za-z0-9._+-]/.test(src[i])) i++;
  return i > 0 && src[i] === '@';
}

md.use({
  tokenizer: {
    // `false` hands the text to the library's own rule; `undefined` means no address here.
    url: (src: string) => (mayStartBareAddress(src) ? false : undefined),
  },
});

const SCRIPT_ELEMENT = /<script[\s\S]*?<\/script>/gi;
const EVENT_ATTRIBUTE = /\son\w+\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/gi;

/** Drops script elements, then inline event-handler attributes (anywhere in the text, by design). */
export function sanitizeHtml(html: string): string {
  return html.replace(SCRIPT_ELEMENT, '').replace(EVENT_ATTRIBUTE, '');
}

export function renderMarkdown(text: string): string {
  return purifyHtml(sanitizeHtml(md.parse(text) as string));
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const HTML_OPEN = /^ {0,3}(?:<(script|pre|style|textarea)(?:[\s>]|$)|(<!--)|(<\?)|(<!\[CDATA\[)|(<![A-Za-z]))/i;
const LIST_ITEM = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const REF_DEF = /^ {0,3}\[(?!\^)[^\]\n]+\]:/;

/** Where an HTML block of the given start ends (the line that contains this text). */
function htmlBlockEnd(m: RegExpExecArray): string {
  if (m[1]) return `</${m[1].toLowerCase()}>`;
  if (m[2]) return '-->';
  if (m[3]) return '?>';
  if (m[4]) return ']]>';
  return '>';
}

export interface Blocks {
  /** Consecutive pieces of the text; joined they give the text back. */
  parts: string[];
  /** Reference definitions, which apply to the whole document. */
  refs: string;
}

export interface Scan {
  /** Where each piece starts; the first is where the scan started. */
  starts: number[];
  /** The reference definition lines of each piece. */
  refs: string[][];
  /** The cut at which `stop` ended the scan early, or null when it reached the end. */
  stoppedAt: number | null;
}

/**
 * Cuts Markdown into pieces that render alone as they render inside the whole, so that a
 * large note's preview re-renders only the pieces an edit touched. A cut is made only before
 * a blank-line run that is followed by an unindented line which cannot continue the block
 * above (no list item), and never inside a fenced code block, a multi-line HTML block or an
 * unclosed script element. Merging too much is always safe; only the speed suffers.
 *
 * Nothing carries over a cut, so a scan may start at any earlier cut; `stop` is asked at
 * each new cut and ends the scan there when it answers true.
 */
export function scanPieces(text: string, from = 0, stop?: (cut: number) => boolean): Scan {
  const starts = [from];
  const refs: string[][] = [[]];
  let start = from;
  let pos = from;
  let fence: string | null = null; // the opening fence's run of ` or ~
  let htmlEnd: string | null = null;
  let blankStart = -1; // start of the current run of blank lines
  let prevBlank = true;
  let scriptOpen = false;
  const len = text.length;
  while (pos <= len) {
    let nl = text.indexOf('\n', pos);
    if (nl < 0) nl = len;
    const line = text.slice(pos, nl);
    if (fence !== null) {
      const t = line.trimEnd();
      const m = FENCE_OPEN.exec(t);
      if (m && m[1][0] === fence[0] && m[1].length >= fence.length && m[0].length === t.length) fence = null;
    } else if (htmlEnd !== null) {
      if (line.toLowerCase().includes(htmlEnd)) htmlEnd = null;
    } else if (line.trim() === '') {
      if (!prevBlank || blankStart < 0) blankStart = pos;
      prevBlank = true;
      pos = nl + 1;
      continue;
    } else {
      const c = line.charCodeAt(0);
      const unindented = c !== 32 && c !== 9;
      if (prevBlank && blankStart > start && unindented && !scriptOpen && !LIST_ITEM.test(line)) {
        if (stop?.(blankStart)) return { starts, refs, stoppedAt: blankStart };
        starts.push(blankStart);
        refs.push([]);
        start = blankStart;
      }
      if (prevBlank && REF_DEF.test(line)) refs[refs.length - 1].push(line);
      const f = FENCE_OPEN.exec(line);
      if (f && !(f[1][0] === '`' && line.slice(f[0].length).includes('`'))) fence = f[1];
      else {
        const h = HTML_OPEN.exec(line);
        if (h) {
          const end = htmlBlockEnd(h);
          if (!line.toLowerCase().includes(end, h[0].length)) htmlEnd = end;
        }
      }
    }
    // An inline script element whose end lies further on keeps the pieces together, so that
    // the script pass removes the same text it removes from the whole.
    if (line.includes('<')) {
      const lower = line.toLowerCase();
      const open = lower.lastIndexOf('<script');
      const close = lower.lastIndexOf('</script>');
      if (open > close) scriptOpen = true;
      else if (close >= 0) scriptOpen = false;
    }
    prevBlank = false;
    blankStart = -1;
    pos = nl + 1;
  }
  return { starts, refs, stoppedAt: null };
}

export function splitBlocks(text: string): Blocks {
  const { starts, refs } = scanPieces(text);
  const parts = starts.map((s, i) => text.slice(s, starts[i + 1] ?? text.length));
  return { parts, refs: refs.flat().join('\n') };
}

/** Renders one piece, with the document's reference definitions in reach. */
export function renderPiece(piece: string, refs: string): string {
  return renderMarkdown(refs ? `${piece}\n\n${refs}\n` : piece);
}
