// Clipboard panel and command palette operations.
import { signal } from '@preact/signals';
import { isDesktopShell } from '../bridge';
import { invoke, type ClipboardEntry, type NoteText } from '../commands';
import { errorText, showMessage } from '../platform';
import { activeTab, showClipboard, showPalette, showSecurity, theme } from '../state';
import { applyEdit, editorSelection, loadNotes, renderMarkdown, scheduleAutosave, selectInEditor } from '../notes/actions';
import { content, currentNote, title } from '../notes/state';
import {
  dailyEntry,
  dailyNoteFilename,
  dailyNoteHeader,
  dailyNoteTitle,
  formatJson,
  prettifyMarkdown,
  spliceText,
} from './transforms';

export const clipboardHistory = signal<ClipboardEntry[]>([]);
export const selectedClipIdx = signal(0);
export const paletteQuery = signal('');
export const selectedPaletteIdx = signal(0);

export const INVALID_JSON = 'Error: Active note content does not contain valid JSON.';
export const HTML_COPIED = 'Markdown compiled to HTML and copied to clipboard.';
export const HTML_NOT_COPIED = 'Could not copy HTML to clipboard.';
export const GIST_MOCK = 'Mock action: selection uploaded securely to your GitHub private Gists!';

interface ExtensionRuntime {
  sendMessage(message: unknown): Promise<unknown> | unknown;
}

/** In a browser with a helper extension, the page tells it about the clipboard's text. */
async function recordBrowserClipboard(): Promise<void> {
  if (isDesktopShell || !navigator.clipboard?.readText) return;
  try {
    const text = await navigator.clipboard.readText();
    const runtime = (globalThis as { chrome?: { runtime?: ExtensionRuntime } }).chrome?.runtime;
    if (text.trim() !== '' && typeof runtime?.sendMessage === 'function') {
      await runtime.sendMessage({ type: 'record-clipboard', text });
    }
  } catch {
    /* the history is fetched all the same */
  }
}

export async function loadClipboardHistory(): Promise<void> {
  await recordBrowserClipboard();
  try {
    clipboardHistory.value = await invoke('get_clipboard_history');
  } catch (e) {
    console.error('Failed to load clipboard history:', errorText(e));
  }
}

/**
 * Puts a clipboard entry into the open note: at the text area's selection when the area is on
 * screen (written at once), else on a new line at the end of the note.
 */
export function insertClipboardText(text: string): void {
  const selection = editorSelection();
  if (selection !== null) {
    void applyEdit(spliceText(content.value, selection.start, selection.end, text));
    // The caret goes after the entry, also where the editor holds only part of a large note.
    selectInEditor(selection.start + text.length);
  } else {
    const next = `${content.value}\n${text}`;
    content.value = next;
    // Kept like a typed edit, so that opening another note or quitting does not drop it.
    scheduleAutosave(next, title.value);
  }
  showClipboard.value = false;
}

// Daily-note work runs one operation at a time, so that a second append reads the note as the
// first one left it.
let dailyQueue: Promise<void> = Promise.resolve();

function queueDaily(work: () => Promise<void>): Promise<void> {
  const run = dailyQueue.then(work);
  dailyQueue = run.catch(() => {});
  return run;
}

/** The daily note's stored content and version, or null when it does not exist yet. */
async function readDailyNote(filename: string): Promise<NoteText | null> {
  try {
    return await invoke('read_note', { filename });
  } catch (e) {
    if (errorText(e).startsWith('Note does not exist: ')) return null;
    throw e;
  }
}

/**
 * Writes today's daily note. The existing note's file name goes along as the previous one:
 * it is the note being saved, so the notes store replaces it instead of choosing a new name.
 */
async function writeDailyNote(
  now: Date,
  build: (existing: string | null) => string | null,
): Promise<void> {
  const noteTitle = dailyNoteTitle(now);
  const filename = dailyNoteFilename(noteTitle);
  try {
    const existing = await readDailyNote(filename);
    const body = build(existing?.content ?? null);
    if (body !== null) {
      await invoke('write_note', {
        title: noteTitle,
        content: body,
        isEphemeral: false,
        previousFilename: existing === null ? null : filename,
        baseVersion: existing?.version ?? null,
      });
    }
  } catch (e) {
    console.error('Daily note write failed:', errorText(e));
    return;
  }
  await loadNotes();
  showMessage(`Appended to ${noteTitle}!`);
}

function createDailyNote(): Promise<void> {
  const now = new Date();
  return queueDaily(() => writeDailyNote(now, (existing) => (existing === null ? dailyNoteHeader(now) : null)));
}

function appendToDailyNote(): Promise<void> {
  const now = new Date();
  const entry = dailyEntry(now, content.value);
  return queueDaily(async () => {
    const noteTitle = dailyNoteTitle(now);
    if (currentNote.value?.filename === dailyNoteFilename(noteTitle)) {
      // The daily note is open: the entry goes through the editor, whose text is the newest
      // form of the note and would otherwise overwrite the entry at the next save. When it is
      // not written the save has said so, and the entry waits in the editor for the next one.
      if (!(await applyEdit(content.value + entry))) return;
      await loadNotes();
      showMessage(`Appended to ${noteTitle}!`);
      return;
    }
    await writeDailyNote(now, (existing) => (existing ?? '') + entry);
  });
}

async function copyAsHtml(): Promise<void> {
  try {
    await invoke('copy_text_to_clipboard', { text: renderMarkdown(content.value) });
  } catch (e) {
    console.error('Copy as HTML failed:', errorText(e));
    showMessage(HTML_NOT_COPIED);
    return;
  }
  showMessage(HTML_COPIED);
}

/** Runs a palette row, given its name; the palette closes first. */
export async function runPaletteAction(name: string): Promise<void> {
  showPalette.value = false;
  switch (name) {
    case 'Format JSON': {
      const formatted = formatJson(content.value);
      if (formatted === null) showMessage(INVALID_JSON);
      else await applyEdit(formatted);
      return;
    }
    case 'Prettify Markdown':
      await applyEdit(prettifyMarkdown(content.value));
      return;
    case 'Copy as Raw HTML':
      await copyAsHtml();
      return;
    case 'Create Daily Note':
      await createDailyNote();
      return;
    case 'Append to Daily Note':
      await appendToDailyNote();
      return;
    case 'Export selection to GitHub Gist':
      showMessage(GIST_MOCK);
      return;
    case 'Lock / Unlock Secret Vault':
      activeTab.value = 'secrets';
      return;
    case 'Security Settings':
      showSecurity.value = true;
      return;
    case 'Switch to Light Theme':
      theme.value = 'light';
      return;
    case 'Switch to Dark Theme':
      theme.value = 'dark';
      return;
    case 'Switch to System Theme':
      theme.value = 'system';
      return;
  }
}
