// Notes workspace operations (list, open, save, create, delete, close and quit).
import { invoke } from '../commands';
import { errorText } from '../platform';
import { currentNote, noteList } from './state';

export async function loadNotes(): Promise<void> {
  try {
    noteList.value = await invoke('list_notes');
  } catch (e) {
    console.error('Failed to load notes:', errorText(e));
  }
}

export async function saveNoteNow(_options: { promoteToSaved?: boolean } = {}): Promise<void> {}
export async function createNewDraft(): Promise<void> {}
export async function createNewSavedNote(): Promise<void> {}
export async function deleteCurrentNote(): Promise<void> {}
export function handleClose(): void {}
export function handleQuit(): void {}
export function hasOpenNote(): boolean {
  return currentNote.value !== null;
}
