// Pure rules of the notes workspace: markers, titles, list updates, filtering, line counts.
import type { Note } from '../commands';
import type { Tab } from '../state';

export const MARKER = '<!-- ephemeral -->';
export const UNTITLED = 'Untitled note';
export const AUTOSAVE_MS = 400;
export const SEARCH_DEBOUNCE_MS = 250;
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

/** Notes of the tab's kind whose title or stored content contains the query, any case. */
export function visibleNotes(list: Note[], query: string, tab: Tab): Note[] {
  if (tab === 'secrets') return [];
  const drafts = tab === 'scratch';
  const q = query.toLowerCase();
  return list.filter((n) => {
    if (n.is_ephemeral !== drafts) return false;
    if (q === '') return true;
    let low = lowered.get(n);
    if (!low) lowered.set(n, (low = { title: n.title.toLowerCase(), content: n.content.toLowerCase() }));
    return low.title.includes(q) || low.content.includes(q);
  });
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
