import type { ComponentChildren } from 'preact';
import { shortcutLabel } from '../platform';
import { setSearchText } from './actions';
import { NoteList } from './NoteList';
import { searchText } from './state';
import './notes.css';

/** Search box, the tabs row (given by the frame) and the note list. */
export function NotesSidebar({ tabs }: { tabs: ComponentChildren }) {
  return (
    <>
      <div class="search-box">
        <input
          type="search"
          class="search-input"
          placeholder={`Search notes... (${shortcutLabel('P')})`}
          aria-label="Search notes"
          value={searchText.value}
          onInput={(e) => setSearchText(e.currentTarget.value)}
        />
      </div>
      {tabs}
      <NoteList />
    </>
  );
}
