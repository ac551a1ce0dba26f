import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Note } from '../commands';
import { activeTab } from '../state';
import { FALLBACK_PITCH, FALLBACK_VIEW, OVERSCAN } from './listWindow';
import { NoteList } from './NoteList';
import { currentNote, noteList, searchQuery } from './state';

// Without layout (happy-dom) the list takes rows of the fallback pitch in a view of the fallback height.
const IN_VIEW = Math.ceil(FALLBACK_VIEW / FALLBACK_PITCH);

const draft = (i: number, extra: Partial<Note> = {}): Note => ({
  filename: `temp_n${i}.md`,
  title: `n${i}`,
  content: `<!-- ephemeral -->\nbody of ${i}`,
  is_ephemeral: true,
  last_modified: 100000 - i,
  not_shown: false,
  not_shown_reason: '',
  version: '',
  ...extra,
});

const root = document.createElement('div');
document.body.append(root);
const list = () => root.querySelector<HTMLUListElement>('.note-list')!;
const built = () => [...root.querySelectorAll('.note-row')].map((r) => Number(r.getAttribute('aria-posinset')) - 1);
const rowAt = (i: number) => root.querySelector(`.note-row[aria-posinset="${i + 1}"]`);
const scrollTo = (top: number) =>
  act(() => {
    list().scrollTop = top;
    list().dispatchEvent(new Event('scroll'));
  });
const press = (key: string) =>
  act(() => {
    (document.activeElement ?? list()).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

beforeEach(() => {
  activeTab.value = 'scratch';
  searchQuery.value = '';
  currentNote.value = null;
  noteList.value = range(0, 2000).map((i) => draft(i));
  act(() => render(h(NoteList, null), root));
});

afterEach(() => act(() => render(null, root)));

describe('the note list of many notes', () => {
  it('builds the rows in view and a margin, each telling its place in the whole list', () => {
    expect(built()).toEqual(range(0, IN_VIEW + OVERSCAN));
    const first = rowAt(0)!;
    expect([first.getAttribute('data-filename'), first.getAttribute('aria-setsize')]).toEqual(['temp_n0.md', '2000']);
    expect(first.querySelector('.note-preview')?.textContent).toBe('body of 0');
  });

  it.each([
    ['the middle', 500, range(500 - OVERSCAN, 500 + IN_VIEW + OVERSCAN)],
    ['the end', 2000, range(2000 - IN_VIEW - OVERSCAN, 2000)],
    ['back to the top', 0, range(0, IN_VIEW + OVERSCAN)],
  ])('scrolled to %s, builds the rows there', (_, row, want) => {
    scrollTo(row * FALLBACK_PITCH);
    expect(built()).toEqual(want);
  });

  it('filters to the matching rows and counts them', () => {
    act(() => {
      searchQuery.value = 'N199';
    });
    expect(built().map((i) => rowAt(i)!.getAttribute('data-filename'))).toEqual(
      ['199', ...range(1990, 2000)].map((n) => `temp_n${n}.md`),
    );
    expect(rowAt(0)!.getAttribute('aria-setsize')).toBe('11');
    act(() => {
      searchQuery.value = 'nothing like it';
    });
    expect(list().textContent).toBe('No notes found. Click New Draft to start writing.');
  });

  it('marks the open note, wherever it is built', () => {
    act(() => {
      currentNote.value = noteList.value[700]!;
    });
    scrollTo(700 * FALLBACK_PITCH);
    expect(root.querySelectorAll('.note-row.open')).toHaveLength(1);
    expect(rowAt(700)!.classList.contains('open')).toBe(true);
  });
});

describe('keys in the note list', () => {
  const focusedRow = () => Number(document.activeElement?.closest('.note-row')?.getAttribute('aria-posinset')) - 1;

  it.each([
    ['ArrowDown from the last row built', IN_VIEW + OVERSCAN - 1, 'ArrowDown', IN_VIEW + OVERSCAN],
    ['ArrowUp', 5, 'ArrowUp', 4],
    ['ArrowUp at the top', 0, 'ArrowUp', 0],
    ['End', 3, 'End', 1999],
    ['Home after End', 1999, 'Home', 0],
  ])('%s moves the focus to its row and brings it into view', (_, from, key, to) => {
    act(() => rowAt(0)!.querySelector<HTMLElement>('.note-open')!.focus());
    if (from === 1999) press('End');
    else if (from !== 0) act(() => rowAt(from)!.querySelector<HTMLElement>('.note-open')!.focus());
    press(key);
    expect(focusedRow()).toBe(to);
    const top = to * FALLBACK_PITCH;
    expect(list().scrollTop).toBeLessThanOrEqual(top);
    expect(list().scrollTop + FALLBACK_VIEW).toBeGreaterThanOrEqual(top + FALLBACK_PITCH);
  });

  it('a row whose note cannot be opened takes the focus on its delete button', () => {
    noteList.value = noteList.value.map((n, i) => (i === 1 ? { ...n, not_shown: true, not_shown_reason: 'Not shown: not UTF-8 text' } : n));
    act(() => rowAt(0)!.querySelector<HTMLElement>('.note-open')!.focus());
    press('ArrowDown');
    expect(document.activeElement?.className).toBe('note-delete');
    expect(focusedRow()).toBe(1);
  });

  it('keeps the focused row built while the list scrolls far from it', () => {
    act(() => rowAt(2)!.querySelector<HTMLElement>('.note-open')!.focus());
    scrollTo(600 * FALLBACK_PITCH);
    expect(built()).toEqual([2, ...range(600 - OVERSCAN, 600 + IN_VIEW + OVERSCAN)]);
    expect(focusedRow()).toBe(2);
    press('ArrowDown');
    expect(focusedRow()).toBe(3);
  });
});
