import { computed } from '@preact/signals';
import { Component, type JSX, type TargetedKeyboardEvent } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Note } from '../commands';
import { activeTab } from '../state';
import { deleteNote, openNote } from './actions';
import { rowWindow, scrollToShow } from './listWindow';
import { canOpen, previewText, visibleNotes } from './model';
import { isConflictCopy, withConflictsBeside } from './outside';
import { currentNote, noteList, searchQuery } from './state';

/** The rows the list shows, in order; worked out again only when the notes, query or tab change. */
export const listedNotes = computed(() =>
  withConflictsBeside(visibleNotes(noteList.value, searchQuery.value, activeTab.value)),
);

interface RowProps {
  note: Note;
  open: boolean;
  index: number;
  total: number;
}

// A row is drawn again only when what it shows changes, not each time the list scrolls.
class NoteRow extends Component<RowProps> {
  override shouldComponentUpdate(next: RowProps): boolean {
    const p = this.props;
    return next.note !== p.note || next.open !== p.open || next.index !== p.index || next.total !== p.total;
  }

  render({ note, open, index, total }: RowProps) {
    const kind = note.is_ephemeral ? 'draft' : 'saved';
    const shown = canOpen(note);
    const conflict = isConflictCopy(note.filename);
    return (
      <li
        class={`note-row ${kind}${open ? ' open' : ''}${shown ? '' : ' not-shown'}${conflict ? ' conflict' : ''}`}
        data-filename={note.filename}
        aria-setsize={total}
        aria-posinset={index + 1}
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
}

const MOVES: Record<string, (at: number, count: number) => number> = {
  ArrowDown: (at) => at + 1,
  ArrowUp: (at) => at - 1,
  Home: () => 0,
  End: (_, count) => count - 1,
};

/** The row's open button, or its delete button when the note cannot be opened. */
function focusTarget(row: Element): HTMLElement | null {
  const open = row.querySelector<HTMLButtonElement>('.note-open');
  return open && !open.disabled ? open : row.querySelector<HTMLElement>('.note-delete');
}

const posOf = (row: Element) => Number(row.getAttribute('aria-posinset')) - 1;

function Rows() {
  const notes = listedNotes.value;
  const openFile = currentNote.value?.filename;
  const list = useRef<HTMLUListElement>(null);
  // Measured from the list as laid out: scroll position, view height, row pitch (row + gap).
  const box = useRef({ top: 0, view: 0, pitch: 0 });
  const [, redraw] = useState(0);
  // The row that has the keyboard focus stays built wherever the list scrolls, so the focus
  // is not dropped; a row moved to by key gets it once built.
  const focused = useRef<string | null>(null);
  const focusWanted = useRef<number | null>(null);

  const { top, view, pitch } = box.current;
  const win = rowWindow(notes.length, pitch, top, view);
  const built = useRef(win);
  built.current = win;
  const count = useRef(notes.length);
  count.current = notes.length;

  /** Builds other rows when the view has moved beyond the ones built. */
  const follow = () => {
    const b = box.current;
    const w = rowWindow(count.current, b.pitch, b.top, b.view);
    if (w.first !== built.current.first || w.end !== built.current.end) redraw((n) => n + 1);
  };

  const measure = () => {
    const el = list.current;
    if (!el) return;
    const b = box.current;
    let pitch = b.pitch;
    for (let r = el.querySelector('.note-row'); r; r = r.nextElementSibling) {
      const next = r.nextElementSibling;
      if (next?.classList.contains('note-row') && posOf(next) === posOf(r) + 1) {
        pitch = (next as HTMLElement).offsetTop - (r as HTMLElement).offsetTop;
        break;
      }
    }
    if (pitch !== b.pitch || el.clientHeight !== b.view || el.scrollTop !== b.top) {
      Object.assign(b, { pitch, view: el.clientHeight, top: el.scrollTop });
      follow();
    }
  };

  useLayoutEffect(() => {
    // Rows are all one height, and the view's size comes with the resize watch: laying the
    // list out here for them at every change would only add a layout to every key press.
    if (box.current.pitch <= 0) measure();
    const want = focusWanted.current;
    if (want === null) return;
    const row = list.current?.querySelector(`.note-row[aria-posinset="${want + 1}"]`);
    if (!row) return;
    focusWanted.current = null;
    focusTarget(row)?.focus({ preventScroll: true });
  });

  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const watch = new ResizeObserver(() => measure());
    watch.observe(el);
    // Row heights follow the faces once they have loaded.
    document.fonts?.addEventListener?.('loadingdone', measure);
    return () => {
      watch.disconnect();
      document.fonts?.removeEventListener?.('loadingdone', measure);
    };
  }, []);

  const onKeyDown = (e: TargetedKeyboardEvent<HTMLUListElement>) => {
    const move = MOVES[e.key];
    const row = (e.target as Element).closest?.('.note-row');
    if (!move || !row || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    e.preventDefault();
    const to = Math.max(0, Math.min(count.current - 1, move(posOf(row), count.current)));
    if (to === posOf(row)) return;
    const el = e.currentTarget;
    const b = box.current;
    const scroll = scrollToShow(to, b.pitch, el.scrollTop, b.view);
    if (scroll !== null) el.scrollTop = b.top = scroll;
    focusWanted.current = to;
    redraw((n) => n + 1);
  };

  const focusIndex = focused.current === null ? -1 : notes.findIndex((n) => n.filename === focused.current);
  const ranges: [number, number][] = [];
  if (focusIndex >= 0 && focusIndex < win.first) ranges.push([focusIndex, focusIndex + 1]);
  ranges.push([win.first, win.end]);
  if (focusIndex >= win.end) ranges.push([focusIndex, focusIndex + 1]);
  const rowPitch = pitch > 0 ? pitch : 0;
  const children: JSX.Element[] = [];
  let at = 0;
  for (const [from, to] of ranges) {
    if (from > at && rowPitch > 0) children.push(<li key={`gap${at}`} class="note-list-gap" aria-hidden="true" style={{ height: `${(from - at) * rowPitch}px` }} />);
    for (let i = from; i < to; i++) {
      const n = notes[i]!;
      children.push(<NoteRow key={i} note={n} open={n.filename === openFile} index={i} total={notes.length} />);
    }
    at = to;
  }
  if (notes.length > at && rowPitch > 0) {
    children.push(<li key="gap-end" class="note-list-gap" aria-hidden="true" style={{ height: `${(notes.length - at) * rowPitch}px` }} />);
  }

  return (
    <ul
      ref={list}
      class="note-list"
      aria-label="Notes"
      onScroll={(e) => {
        box.current.top = e.currentTarget.scrollTop;
        follow();
      }}
      onKeyDown={onKeyDown}
      onFocusIn={(e) => {
        const row = (e.target as Element).closest?.('.note-row');
        focused.current = row?.getAttribute('data-filename') ?? null;
      }}
      onFocusOut={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focused.current = null;
      }}
    >
      {notes.length === 0 ? <li class="note-list-empty">No notes found. Click New Draft to start writing.</li> : children}
    </ul>
  );
}

export function NoteList() {
  if (activeTab.value === 'secrets') return <div class="note-list-spacer" />;
  return <Rows />;
}
