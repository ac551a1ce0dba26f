// Notes workspace state.
import { signal } from '@preact/signals';
import type { Note } from '../commands';

export type EditorView = 'edit' | 'split' | 'preview';

export const noteList = signal<Note[]>([]);
export const currentNote = signal<Note | null>(null);
export const title = signal('');
/** Editor text, without the draft marker. */
export const content = signal('');
export const isEphemeral = signal(true);
export const searchText = signal('');
export const searchQuery = signal('');
export const editorView = signal<EditorView>('edit');
export const saveFeedback = signal<string | null>(null);
export const showUnsavedDialog = signal(false);
export const quitInProgress = signal(false);
/** Counts the times the editor took another note (or none), so that views start at its top. */
export const editorGeneration = signal(0);
