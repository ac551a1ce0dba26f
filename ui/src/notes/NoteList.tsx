import type { Note } from '../commands';
import { activeTab } from '../state';
import { deleteNote, openNote } from './actions';
import { canOpen, previewText, visibleNotes } from './model';
import { isConflictCopy, withConflictsBeside } from './outside';
import { currentNote, noteList, searchQuery } from './state';

function NoteRow({ note, open }: { note: Note; open: boolean }) {
  const kind = note.is_ephemeral ? 'draft' : 'saved';
  const shown = canOpen(note);
  const conflict = isConflictCopy(note.filename);
  return (
    <li
      class={`note-row ${kind}${open ? ' open' : ''}${shown ? '' : ' not-shown'}${conflict ? ' conflict' : ''}`}
      data-filename={note.filename}
    >
      <button
        type="button"
        class="note-open"
        aria-current={open ? 'true' : undefined}
        disabled={!shown}
        onClick={() => void openNote(note)}
      >
        <span class="note-row-head">
          <span class="note-title">{note.title}</span>
          {conflict && (
            <span class="badge conflict" title="A second version of a note, kept by a sync tool or by this app">
              Conflict
            </span>
          )}
          <span class={`badge ${kind}`}>{note.is_ephemeral ? 'Scratch' : 'Saved'}</span>
        </span>
        <span class="note-preview">{shown ? previewText(note.content) : note.not_shown_reason}</span>
      </button>
      <span class="tooltip-wrap note-delete-wrap">
        <button
          type="button"
          class="note-delete"
          aria-label={`Delete ${note.title}`}
          onClick={() => void deleteNote(note.filename)}
        >
          ✕
        </button>
        <span class="tooltip" role="tooltip">
          Delete this note permanently
        </span>
      </span>
    </li>
  );
}

export function NoteList() {
  if (activeTab.value === 'secrets') return <div class="note-list-spacer" />;
  const notes = withConflictsBeside(visibleNotes(noteList.value, searchQuery.value, activeTab.value));
  const openFile = currentNote.value?.filename;
  return (
    <ul class="note-list" aria-label="Notes">
      {notes.length === 0 ? (
        <li class="note-list-empty">No notes found. Click New Draft to start writing.</li>
      ) : (
        notes.map((n) => <NoteRow key={n.filename} note={n} open={n.filename === openFile} />)
      )}
    </ul>
  );
}
