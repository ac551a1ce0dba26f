// Notes workspace operations: list, open, save (explicit and 400 ms autosave), create,
// delete, and the close and quit handling that writes the open note before quitting.
import { batch } from '@preact/signals';
import type { Note, NotesChanged } from '../commands';
import { invoke } from '../commands';
import { errorText, showMessage } from '../platform';
import { activeTab, isLinuxDesktop } from '../state';
import {
  AUTOSAVE_MS,
  FEEDBACK_MS,
  UNTITLED,
  canOpen,
  draftTitle,
  editableContent,
  noteToOpen,
  prepareSearch,
  savedNoteTitle,
  titleShortenedMessage,
  withSaved,
} from './model';
import { caretAfterReload, changedRecord, conflictTitle, isChangedOnDisk, mergeChanges } from './outside';
import {
  content,
  currentNote,
  editorGeneration,
  isEphemeral,
  noteList,
  quitInProgress,
  saveFeedback,
  searchQuery,
  searchText,
  showUnsavedDialog,
  title,
} from './state';

export { renderMarkdown, sanitizeHtml } from './markdown';

let autosaveTimer: ReturnType<typeof setTimeout> | null = null;
// An edit that fell due on the secrets tab, where nothing is written: it still counts as
// pending, so that the editor taking another note writes it first instead of dropping it.
let heldBack = false;
// Writes and deletes run one after another: each takes the open note's file name as the one
// before it left it, so that a save started while another is on its way cannot leave the note
// under two names, and a delete cannot miss the name a rename is just giving the note.
let fileWork: Promise<unknown> = Promise.resolve();
const SEARCH_PREPARE_AFTER_MS = 500;
let feedbackTimer: ReturnType<typeof setTimeout> | null = null;
// Set from the first quit request until the process ends or the quit is given up, so that a
// request arriving while the note is still being written is ignored too.
let quitting = false;

export interface EditorSelection {
  start: number;
  end: number;
}
interface SelectionSource {
  get(): EditorSelection;
  set(sel: EditorSelection): void;
}
let selectionSource: SelectionSource | null = null;

/** The text area on screen reads and places its selection; returns the function that forgets it. */
export function setEditorSelection(source: SelectionSource): () => void {
  selectionSource = source;
  return () => {
    if (selectionSource === source) selectionSource = null;
  };
}

/** The text area's selection in offsets of `content`, or null when no text area is on screen. */
export function editorSelection(): EditorSelection | null {
  return selectionSource ? selectionSource.get() : null;
}

/**
 * Selects (or puts the caret at) offsets of `content` in the text area, when one is on
 * screen; it also works where the text area holds only part of a large note.
 */
export function selectInEditor(start: number, end = start): void {
  selectionSource?.set({ start, end });
}

export function hasOpenNote(): boolean {
  return currentNote.value !== null;
}

export function autosavePending(): boolean {
  return autosaveTimer !== null;
}

function queued<T>(work: () => Promise<T>): Promise<T> {
  const run = fileWork.then(work);
  fileWork = run.catch(() => {});
  return run;
}

function cancelAutosave(): void {
  if (autosaveTimer !== null) clearTimeout(autosaveTimer);
  autosaveTimer = null;
  heldBack = false;
}

export async function loadNotes(): Promise<void> {
  let notes: Note[];
  try {
    notes = await invoke('list_notes');
  } catch (e) {
    console.error('Failed to load notes:', errorText(e));
    return;
  }
  noteList.value = notes;
  // Once the list is on screen.
  prepareSearch(notes, SEARCH_PREPARE_AFTER_MS);
  const first = noteToOpen(notes);
  if (first !== undefined && editorHoldsNothing()) await openNote(first);
}

/**
 * No note is open and nothing typed waits for its first save: a new note the user is writing
 * counts as open, so a list refresh never swaps it for another.
 */
function editorHoldsNothing(): boolean {
  return currentNote.value === null && autosaveTimer === null && title.value === '' && content.value === '';
}

export async function openNote(note: Note): Promise<void> {
  if (!canOpen(note)) return;
  // Opening the note that is already open keeps the editor as it is: the row's record may be
  // older than the text in the editor.
  if (currentNote.value !== null && currentNote.value.filename === note.filename) return;
  await flushAutosave();
  batch(() => {
    currentNote.value = note;
    title.value = note.title;
    content.value = editableContent(note.content);
    isEphemeral.value = note.is_ephemeral;
    editorGeneration.value++;
  });
}

/** Saves the editor's note, except on the secrets tab. Resolves to whether it was written. */
export async function saveNoteNow(options: { promoteToSaved?: boolean } = {}): Promise<boolean> {
  if (activeTab.value === 'secrets') return false;
  return writeNote(options.promoteToSaved ?? false);
}

/**
 * Writes the editor's note; a blank title is written as "Untitled note". Resolves to success.
 * The saves that come with creating a note or quitting pass `implicit`: they leave an empty
 * editor that holds no note alone rather than make an empty "Untitled note" every time.
 */
function writeNote(promote: boolean, implicit = false): Promise<boolean> {
  cancelAutosave();
  return queued(() => writeNow(promote, implicit));
}

async function writeNow(promote: boolean, implicit: boolean): Promise<boolean> {
  if (implicit && currentNote.value === null && title.value.trim() === '' && content.value === '') return true;
  // A reply that comes back after the editor took another note only updates the list.
  const generation = editorGeneration.peek();
  let noteTitle = title.value.trim();
  if (noteTitle === '') {
    noteTitle = UNTITLED;
    title.value = UNTITLED;
  }
  const previousFilename = currentNote.value?.filename ?? null;
  const baseVersion = currentNote.value?.version ?? null;
  try {
    const saved = await invoke('write_note', {
      title: noteTitle,
      content: content.value,
      isEphemeral: promote ? false : isEphemeral.value,
      previousFilename,
      baseVersion,
    });
    // The store cuts a title too long for a file name; the note is kept under the cut one.
    const shortened = saved.title !== noteTitle;
    batch(() => {
      noteList.value = withSaved(noteList.value, saved, previousFilename);
      if (editorGeneration.peek() !== generation) return;
      currentNote.value = saved;
      isEphemeral.value = saved.is_ephemeral;
      // Text typed into the field since this save went out is left for the next one.
      if (shortened && title.value.trim() === noteTitle) title.value = saved.title;
    });
    showSaveFeedback(promote || !saved.is_ephemeral ? 'Saved' : 'Draft saved');
    if (shortened) showMessage(titleShortenedMessage(saved.title));
    return true;
  } catch (e) {
    if (previousFilename !== null && isChangedOnDisk(errorText(e)) && editorGeneration.peek() === generation) {
      // Another program wrote the note since the editor took it: both versions are kept.
      return keepBoth(previousFilename, promote ? false : isEphemeral.value);
    }
    console.error('Save failed:', errorText(e));
    showSaveFeedback('Save failed');
    return false;
  }
}

/**
 * The file `filename` holds another program's version and the editor holds text it has not
 * seen: the file keeps that version, and the editor's text becomes a new note named after
 * its title and the time, which the editor then holds.
 */
async function keepBoth(filename: string, draft: boolean): Promise<boolean> {
  cancelAutosave();
  const generation = editorGeneration.peek();
  const base = title.value.trim() === '' ? UNTITLED : title.value.trim();
  try {
    const saved = await invoke('write_note', {
      title: conflictTitle(base, new Date()),
      content: content.value,
      isEphemeral: draft,
      previousFilename: null,
      baseVersion: null,
    });
    batch(() => {
      noteList.value = withSaved(noteList.value, saved, null);
      if (editorGeneration.peek() !== generation) return;
      currentNote.value = saved;
      title.value = saved.title;
      isEphemeral.value = saved.is_ephemeral;
    });
    showMessage(
      `${filename} was changed by another program while you were editing it. The file keeps that ` +
        `version; your text was saved as ${saved.filename}, which is now open.`,
    );
  } catch (e) {
    console.error('Save failed:', errorText(e));
    showSaveFeedback('Save failed');
    return false;
  }
  // The row of the other version, in case the folder's watch is not there to bring it.
  try {
    const outside = await invoke('read_note', { filename });
    noteList.value = noteList.value.map((n) =>
      n.filename === filename ? { ...n, content: outside.content, version: outside.version } : n,
    );
  } catch {
    /* gone again: the folder's watch brings the rest */
  }
  return true;
}

/** Whether the editor holds text that was not written yet. */
function editsPending(): boolean {
  return autosaveTimer !== null || heldBack;
}

/** Puts a note's new text into the editor, the caret kept as near as it was. */
function reloadOpenNote(note: Note): void {
  const before = content.value;
  const after = editableContent(note.content);
  const focused = document.activeElement instanceof HTMLTextAreaElement;
  const sel = editorSelection();
  batch(() => {
    currentNote.value = note;
    content.value = after;
    isEphemeral.value = note.is_ephemeral;
  });
  if (sel !== null && focused) {
    selectInEditor(caretAfterReload(before, after, sel.start), caretAfterReload(before, after, sel.end));
  }
  showSaveFeedback('Reloaded from disk');
}

/**
 * What other programs did to the notes folder: the rows they touched are updated, and the
 * open note follows its file (reloaded, kept beside theirs, saved again, or closed). Runs
 * after the writes already on their way, so it sees the editor as they left it.
 */
export function applyOutsideChanges(changes: NotesChanged): Promise<void> {
  return queued(async () => {
    noteList.value = mergeChanges(noteList.value, changes);
    if (changes.folder_missing) {
      showMessage('The notes folder was removed by another program. It is created again with the next save.');
    }
    const open = currentNote.value;
    if (open === null) return;
    const record = changedRecord(changes, open.filename);
    if (record !== undefined) {
      if (record.version === open.version) return;
      if (!editsPending()) {
        if (record.not_shown) clearEditor();
        else reloadOpenNote(record);
        return;
      }
      await keepBoth(open.filename, isEphemeral.value);
      return;
    }
    if (!changes.removed.includes(open.filename)) return;
    if (!editsPending()) {
      clearEditor();
      return;
    }
    // The file went away under unsaved text: written again under its name.
    cancelAutosave();
    if (await writeNow(false, false)) {
      showMessage(
        `${open.filename} was deleted or renamed by another program while you were editing it; ` +
          `your text was saved again as ${currentNote.value?.filename ?? open.filename}.`,
      );
    }
  });
}

/**
 * Takes the given edits into the editor and writes the note, once it has a title. Resolves to
 * whether it was written.
 */
export async function applyEdit(newContent?: string, newTitle?: string, saved?: boolean): Promise<boolean> {
  batch(() => {
    if (newContent !== undefined) content.value = newContent;
    if (newTitle !== undefined) title.value = newTitle;
    if (saved !== undefined) isEphemeral.value = !saved;
  });
  if (title.value.trim() === '') return false;
  if (activeTab.value === 'secrets') {
    heldBack = true;
    return false;
  }
  return saveNoteNow({ promoteToSaved: saved === true });
}

export function scheduleAutosave(newContent: string, newTitle: string): void {
  cancelAutosave();
  const fire = () => {
    // While the Unsaved-changes dialog is open the edit waits for the user's answer, so that
    // "Discard" can still leave it unwritten.
    if (showUnsavedDialog.value) {
      autosaveTimer = setTimeout(fire, AUTOSAVE_MS);
      return;
    }
    autosaveTimer = null;
    void applyEdit(newContent, newTitle);
  };
  autosaveTimer = setTimeout(fire, AUTOSAVE_MS);
}

export async function flushAutosave(): Promise<void> {
  if (autosaveTimer === null && !heldBack) return;
  cancelAutosave();
  await applyEdit();
}

export function editContent(text: string): void {
  content.value = text;
  scheduleAutosave(text, title.value);
}

export function editTitle(text: string): void {
  title.value = text;
  scheduleAutosave(content.value, text);
}

/** The toolbar's draft/saved switch: writes the note at once as the other kind. */
export function toggleDraft(): void {
  const draft = !isEphemeral.value;
  isEphemeral.value = draft;
  void applyEdit(content.value, title.value, !draft);
}

export function showSaveFeedback(text: string): void {
  saveFeedback.value = text;
  if (feedbackTimer !== null) clearTimeout(feedbackTimer);
  feedbackTimer = setTimeout(() => {
    feedbackTimer = null;
    saveFeedback.value = null;
  }, FEEDBACK_MS);
}

/**
 * The list follows the search text at every key: it filters only what the last query left
 * (or what it has not searched yet) and builds only the rows in view, so there is nothing to
 * wait out.
 */
export function setSearchText(text: string): void {
  batch(() => {
    searchText.value = text;
    searchQuery.value = text;
  });
}

/** One creation at a time, after the writes before it, so that two in a row make two notes. */
function createNote(draft: boolean): Promise<void> {
  cancelAutosave();
  return queued(async () => {
    // Written even from the secrets tab (the menu reaches here there): the editor is about to
    // take the new note, and an edit the secrets tab held back would be lost.
    await writeNow(false, true);
    activeTab.value = draft ? 'scratch' : 'vault';
    const now = new Date();
    const noteTitle = draft ? draftTitle(now) : savedNoteTitle(now);
    // Until the new note exists the editor holds no open note, so that no save in between (or
    // after a failure) renames or overwrites the note that was open before.
    batch(() => {
      currentNote.value = null;
      title.value = noteTitle;
      content.value = '';
      isEphemeral.value = draft;
      editorGeneration.value++;
    });
    const generation = editorGeneration.peek();
    try {
      const note = await invoke('write_note', {
        title: noteTitle,
        content: '',
        isEphemeral: draft,
        previousFilename: null,
        baseVersion: null,
      });
      batch(() => {
        noteList.value = withSaved(noteList.value, note, null);
        if (editorGeneration.peek() === generation) currentNote.value = note;
      });
    } catch (e) {
      console.error(draft ? 'Failed to create draft:' : 'Failed to create saved note:', errorText(e));
    }
  });
}

export function createNewDraft(): Promise<void> {
  return createNote(true);
}

export function createNewSavedNote(): Promise<void> {
  return createNote(false);
}

function clearEditor(): void {
  batch(() => {
    currentNote.value = null;
    title.value = '';
    content.value = '';
    editorGeneration.value++;
  });
}

/**
 * Deletes a note without asking. The open note's pending autosave goes with it, and the open
 * note is deleted under the name it has once the writes before have finished.
 */
export async function deleteNote(filename: string): Promise<void> {
  const open = currentNote.value?.filename === filename;
  if (open) cancelAutosave();
  const generation = editorGeneration.peek();
  await queued(async () => {
    const current = currentNote.value;
    const target = open && current !== null && editorGeneration.peek() === generation ? current.filename : filename;
    try {
      await invoke('delete_note', { filename: target });
    } catch (e) {
      console.error('Failed to delete note:', errorText(e));
      return;
    }
    noteList.value = noteList.value.filter((n) => n.filename !== target);
    if (currentNote.value?.filename === target) clearEditor();
  });
}

export async function deleteCurrentNote(): Promise<void> {
  const note = currentNote.value;
  if (note !== null) await deleteNote(note.filename);
}

/**
 * Writes the open note (unless discarding) and asks the back end to quit. The note is written
 * whatever the tab and whatever its title (blank: "Untitled note"), so that a quit never drops
 * an edit; when it cannot be written the quit stops and the Unsaved-changes dialog offers to
 * discard it.
 */
export async function requestQuit(options: { discard?: boolean } = {}): Promise<void> {
  if (quitInProgress.value || quitting) return;
  quitting = true;
  if (options.discard) cancelAutosave();
  const written = options.discard === true || (await writeNote(false, true));
  if (!written) {
    quitting = false;
    showUnsavedDialog.value = true;
    return;
  }
  if (isLinuxDesktop.value) {
    quitInProgress.value = true;
    try {
      await invoke('confirm_quit');
    } catch (e) {
      quitInProgress.value = false;
      quitting = false;
      console.error('Quit failed:', errorText(e));
    }
  } else {
    quitting = false;
    window.close();
  }
}

/**
 * Every way of ending the program: File > Close, Window > Close Window, the window's own
 * close button and "app-quit-requested". Closing the window quits rather than hides.
 */
export function handleQuit(): void {
  if (quitInProgress.value || quitting) return;
  if (autosavePending()) showUnsavedDialog.value = true;
  else void requestQuit();
}

export function answerUnsaved(answer: 'save' | 'discard' | 'cancel'): void {
  showUnsavedDialog.value = false;
  if (answer === 'save') void requestQuit();
  else if (answer === 'discard') void requestQuit({ discard: true });
}
