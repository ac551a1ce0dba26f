import type { ComponentChildren } from 'preact';
import { activeTab } from '../state';
import { noteList } from './state';

/** Search box, the tabs row (given by the frame) and the note list. */
export function NotesSidebar({ tabs }: { tabs: ComponentChildren }) {
  const wanted = activeTab.value === 'scratch' ? true : activeTab.value === 'vault' ? false : null;
  const notes = wanted === null ? [] : noteList.value.filter((n) => n.is_ephemeral === wanted);
  return (
    <>
      {tabs}
      <ul class="note-list">
        {notes.map((n) => (
          <li key={n.filename}>{n.title}</li>
        ))}
      </ul>
    </>
  );
}
