// Pure rules of the notes workspace: markers, titles, list updates, filtering, line counts.
import type { Note } from '../commands';
import type { Tab } from '../state';

export const MARKER = '<!-- ephemeral -->';
export const UNTITLED = 'Untitled note';
export const AUTOSAVE_MS = 400;
export const FEEDBACK_MS = 1500;
const PREVIEW_LENGTH = 40;

/** The editor never shows the marker line the back end puts at the top of a draft. */
export function editableContent(stored: string): string {
  return stored.startsWith(`${MARKER}\n`) ? stored.slice(MARKER.length + 1) : stored;
}

/** The list row's one-line preview: the first marker (wherever it stands) left out. */
export function previewText(stored: string): string {
  let text = stored;
  const at = stored.indexOf(MARKER);
  if (at >= 0) {
    let end = at + MARKER.length;
    if (stored[end] === '\n') end++;
    text = stored.slice(0, at) + stored.slice(end, end + PREVIEW_LENGTH);
  }
  text = text.slice(0, PREVIEW_LENGTH);
  return text === '' ? 'Empty note' : text;
}

/**
 * Whether the editor may take the note. One the back end cannot show exactly is never opened:
 * the editor would hold other text than the file, and the next save would write that over it.
 */
export function canOpen(note: Note): boolean {
  return !note.not_shown;
}

/** The note a fresh list opens: the newest one the editor can take. */
export function noteToOpen(list: Note[]): Note | undefined {
  return list.find(canOpen);
}

/** The saved record first; its older entry and the file it replaced leave the list. */
export function withSaved(list: Note[], saved: Note, previousFilename: string | null): Note[] {
  const gone = (n: Note) => n.filename === saved.filename || (previousFilename !== null && n.filename === previousFilename);
  return [saved, ...list.filter((n) => !gone(n))];
}

const lowered = new WeakMap<Note, { title: string; content: string }>();

function lowerOf(n: Note): { title: string; content: string } {
  let low = lowered.get(n);
  if (!low) lowered.set(n, (low = { title: n.title.toLowerCase(), content: n.content.toLowerCase() }));
  return low;
}

// Where each recent query was found, per note record: whether in the title, and the offset
// of its first place in the content (-1: nowhere), packed as (offset + 1) * 2 + title. A new
// list (a save, an outside change) searches only the records it has not seen; a longer query
// searches only the notes that a shorter one it contains was found in, from where that one
// first was. Records are never changed in place, so an answer holds while its record lives.
const MEMO_QUERIES = 16;
const found = new Map<string, WeakMap<Note, number>>();

function memoFor(q: string): WeakMap<Note, number> {
  let memo = found.get(q);
  if (memo) found.delete(q);
  else memo = new WeakMap();
  found.set(q, memo);
  if (found.size > MEMO_QUERIES) found.delete(found.keys().next().value!);
  return memo;
}

/** The longest other remembered query inside `q`, with its offset in `q`. */
function narrower(q: string): { memo: WeakMap<Note, number>; at: number } | undefined {
  let best: string | undefined;
  for (const k of found.keys()) if (k !== q && q.includes(k) && (best === undefined || k.length > best.length)) best = k;
  return best === undefined ? undefined : { memo: found.get(best)!, at: q.indexOf(best) };
}

function search(n: Note, q: string, hint: number | undefined, at: number): number {
  let title = true;
  let from = 0;
  if (hint !== undefined) {
    if (hint === 0) return 0;
    title = (hint & 1) === 1;
    // The query holds the shorter one at `at`: it cannot start before that one's first place.
    from = Math.floor(hint / 2) - 1;
    if (from >= 0) from = Math.max(0, from - at);
  }
  const low = lowerOf(n);
  const inContent = from < 0 ? -1 : low.content.indexOf(q, from);
  return (inContent + 1) * 2 + (title && low.title.includes(q) ? 1 : 0);
}

/** Notes of the tab's kind whose title or stored content contains the query, any case. */
export function visibleNotes(list: Note[], query: string, tab: Tab): Note[] {
  if (tab === 'secrets') return [];
  const drafts = tab === 'scratch';
  const q = query.toLowerCase();
  if (q === '') return list.filter((n) => n.is_ephemeral === drafts);
  const within = narrower(q);
  const memo = memoFor(q);
  return list.filter((n) => {
    if (n.is_ephemeral !== drafts) return false;
    let where = memo.get(n);
    if (where === undefined) memo.set(n, (where = search(n, q, within?.memo.get(n), within?.at ?? 0)));
    return where !== 0;
  });
}

/**
 * Prepares the list for searching a slice at a time between other work, so that the first
 * key typed into the search does not wait for every note to be put in lower case.
 */
export function prepareSearch(list: Note[], afterMs: number, slice = 250): void {
  let i = 0;
  const step = () => {
    const end = Math.min(list.length, i + slice);
    for (; i < end; i++) lowerOf(list[i]!);
    if (i < list.length) setTimeout(step, 0);
  };
  setTimeout(step, afterMs);
}

/** Line-feed separated lines, at least one. */
export function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

/** "Note_" and the local time of day as the desktop's locale writes it, spaces as "_". */
export function draftTitle(now: Date): string {
  return `Note_${now.toLocaleTimeString().replace(/\s/g, '_')}`;
}

/** Said when the notes store had to cut a title to fit a file name. */
export function titleShortenedMessage(kept: string): string {
  return `The title was too long for a file name and has been shortened to: ${kept}`;
}

/** "Note_" and today's date in UTC. */
export function savedNoteTitle(now: Date): string {
  return `Note_${now.toISOString().slice(0, 10)}`;
}

/** Links the preview hands to the desktop; every other link does nothing. */
export function isExternalLink(href: string): boolean {
  try {
    return ['http:', 'https:', 'mailto:', 'tel:'].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}
