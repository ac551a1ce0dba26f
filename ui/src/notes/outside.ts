// Pure rules for notes that other programs change: merging the back end's change sets into
// the list, recognising conflict copies of sync tools and our own, naming our conflict
// notes, and keeping the caret where it was when the open note is reloaded.
import type { Note, NotesChanged } from '../commands';

/** The start of write_note's error when the file is no longer the version the editor had. */
export const CHANGED_ON_DISK = 'Note changed on disk: ';

export function isChangedOnDisk(error: string): boolean {
  return error.startsWith(CHANGED_ON_DISK);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "<title> (conflict YYYY-MM-DD HH-MM)", in local time. */
export function conflictTitle(title: string, now: Date): string {
  const day = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `${title} (conflict ${day} ${two(now.getHours())}-${two(now.getMinutes())})`;
}

// Each form: the copy's name, and how to get the original's back from it.
const CONFLICT_FORMS: RegExp[] = [
  // name.sync-conflict-20240101-120000-ABCDEFG.md
  /^(.*)\.sync-conflict-[^/]*\.md$/,
  // name (conflicted copy 2024-01-01).md, name (Someone's conflicted copy 2024-01-01).md
  /^(.*?) \([^()]*conflicted copy[^()]*\)[^/]*\.md$/,
  // name (conflict 2024-01-01).md, name(conflict copy 1).md
  /^(.*?) ?\(conflict[^()]*\)\.md$/,
  // ours: the title "<title> (conflict YYYY-MM-DD HH-MM)" as a file name (clash suffix too)
  /^(.*)__conflict_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}_(?:_\d+)?\.md$/,
];

// Every render of the list asks for every listed name: the answers are kept.
const originals = new Map<string, string | null>();

/** The file name of the note a conflict copy belongs to, or null when it is no copy. */
export function conflictOriginal(filename: string): string | null {
  let original = originals.get(filename);
  if (original !== undefined) return original;
  original = null;
  for (const form of CONFLICT_FORMS) {
    const m = form.exec(filename);
    if (m && m[1] !== '') {
      original = `${m[1]}.md`;
      break;
    }
  }
  if (originals.size >= 100_000) originals.clear();
  originals.set(filename, original);
  return original;
}

export function isConflictCopy(filename: string): boolean {
  return conflictOriginal(filename) !== null;
}

/** The list with every conflict copy moved right after its original (when that is listed). */
export function withConflictsBeside(list: Note[]): Note[] {
  if (!list.some((n) => isConflictCopy(n.filename))) return list;
  const names = new Set(list.map((n) => n.filename));
  const copies = new Map<string, Note[]>();
  const rest: Note[] = [];
  for (const n of list) {
    const original = conflictOriginal(n.filename);
    if (original !== null && original !== n.filename && names.has(original)) {
      copies.set(original, [...(copies.get(original) ?? []), n]);
    } else {
      rest.push(n);
    }
  }
  if (copies.size === 0) return list;
  return rest.flatMap((n) => [n, ...(copies.get(n.filename) ?? [])]);
}

/**
 * The list after a change set: removed rows go, added and changed ones take their place by
 * time (newest first) and every other row stays where it was.
 */
export function mergeChanges(list: Note[], changes: NotesChanged): Note[] {
  const incoming = [...changes.added, ...changes.changed];
  const touched = new Set([...changes.removed, ...incoming.map((n) => n.filename)]);
  const out = list.filter((n) => !touched.has(n.filename));
  for (const note of incoming) {
    const at = out.findIndex((n) => n.last_modified < note.last_modified);
    if (at === -1) out.push(note);
    else out.splice(at, 0, note);
  }
  return out;
}

/** The record a change set gives for this file, if any. */
export function changedRecord(changes: NotesChanged, filename: string): Note | undefined {
  return changes.changed.find((n) => n.filename === filename) ?? changes.added.find((n) => n.filename === filename);
}

/**
 * Where the caret goes when the text around it is replaced: the same offset while the text
 * before it is unchanged, the same distance from the end while the text after it is, and
 * otherwise the same offset as far as the new text reaches.
 */
export function caretAfterReload(before: string, after: string, caret: number): number {
  if (after.startsWith(before.slice(0, caret))) return Math.min(caret, after.length);
  const tail = before.slice(caret);
  if (after.endsWith(tail)) return after.length - tail.length;
  return Math.min(caret, after.length);
}
