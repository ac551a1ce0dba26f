import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Note, NotesChanged } from '../commands';
import { caretAfterReload, conflictOriginal, conflictTitle, mergeChanges, withConflictsBeside } from './outside';
import { TestBackend, versionOf } from './testBackend';

const note = (filename: string, last_modified = 0, content = ''): Note => ({
  filename,
  title: filename.replace(/^(temp_|vault_)|\.md$/g, ''),
  content,
  is_ephemeral: filename.startsWith('temp_'),
  last_modified,
  not_shown: false,
  not_shown_reason: '',
  version: versionOf(content),
});
const changes = (c: Partial<NotesChanged>): NotesChanged => ({
  added: [],
  changed: [],
  removed: [],
  folder_missing: false,
  ...c,
});

describe('conflict copies', () => {
  it.each([
    ['vault_Plan.sync-conflict-20240101-120000-ABCDEFG.md', 'vault_Plan.md'],
    ['vault_Plan (conflicted copy 2024-01-01 120000).md', 'vault_Plan.md'],
    ["vault_Plan (Ann's conflicted copy 2024-01-01).md", 'vault_Plan.md'],
    ['vault_Plan (conflict 2024-01-01).md', 'vault_Plan.md'],
    ['vault_Plan(conflict).md', 'vault_Plan.md'],
    ['vault_Plan (conflict copy 1).md', 'vault_Plan.md'],
    // our own: the title "Plan (conflict 2026-12-16 09-05)" as a file name, and with a clash suffix
    ['vault_Plan__conflict_2026-12-16_09-05_.md', 'vault_Plan.md'],
    ['temp_Plan__conflict_2026-12-16_09-05__2.md', 'temp_Plan.md'],
    ['vault_Plan.md', null],
    ['vault_conflict.md', null],
    ['vault_Conflicts (notes).md', null],
  ])('%s belongs to %s', (copy, original) => {
    expect(conflictOriginal(copy)).toBe(original);
  });

  it('names our conflict notes after the title and the local time', () => {
    expect(conflictTitle('Plan', new Date(2026, 11, 6, 9, 5))).toBe('Plan (conflict 2026-12-06 09-05)');
  });

  it('lists each copy right after its original, and a copy without one where it was', () => {
    const list = [
      note('vault_b.md'),
      note('vault_a.sync-conflict-1-2-X.md'),
      note('vault_orphan (conflict copy 1).md'),
      note('vault_a.md'),
      note('vault_b (conflict copy 1).md'),
    ];
    expect(withConflictsBeside(list).map((n) => n.filename)).toEqual([
      'vault_b.md',
      'vault_b (conflict copy 1).md',
      'vault_orphan (conflict copy 1).md',
      'vault_a.md',
      'vault_a.sync-conflict-1-2-X.md',
    ]);
  });
});

describe('merging a change set', () => {
  it('touches only the named rows and places new records by time', () => {
    const list = [note('vault_c.md', 30), note('vault_b.md', 20), note('vault_a.md', 10)];
    const merged = mergeChanges(
      list,
      changes({ added: [note('vault_new.md', 25)], changed: [note('vault_a.md', 40, 'x')], removed: ['vault_c.md'] }),
    );
    expect(merged.map((n) => n.filename)).toEqual(['vault_a.md', 'vault_new.md', 'vault_b.md']);
    expect(merged[2]).toBe(list[1]);
    expect(merged[0].content).toBe('x');
  });

  it('keeps the caret by the text before it, else by the text after it', () => {
    expect(caretAfterReload('hello world', 'hello world, again', 5)).toBe(5);
    expect(caretAfterReload('hello world', 'oh, hello world', 6)).toBe(10);
    expect(caretAfterReload('abc', 'xyz', 2)).toBe(2);
    expect(caretAfterReload('abcdef', 'x', 5)).toBe(1);
  });
});

type Actions = typeof import('./actions');
type NotesState = typeof import('./state');

describe('the open note changed by another program', () => {
  let backend: TestBackend;
  let a: Actions;
  let s: NotesState;
  let page: typeof import('../state');

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2026, 11, 16, 22, 10));
    vi.resetModules();
    backend = new TestBackend();
    page = await import('../state');
    page.isLinuxDesktop.value = true;
    s = await import('./state');
    a = await import('./actions');
    backend.files.set('vault_Plan.md', 'ours');
    backend.files.set('vault_Other.md', 'other');
    await a.loadNotes();
    await a.openNote(backend.record('vault_Plan.md'));
  });
  afterEach(() => {
    backend.stop();
    vi.useRealTimers();
  });

  // Another program writes the file; the watch then tells the page.
  async function outside(body: string) {
    backend.files.set('vault_Plan.md', body);
    await a.applyOutsideChanges(changes({ changed: [backend.record('vault_Plan.md')] }));
  }

  it('without unsaved edits shows the new text and says it was reloaded', async () => {
    await outside('theirs');
    expect(s.content.value).toBe('theirs');
    expect(s.currentNote.value?.version).toBe(versionOf('theirs'));
    expect(s.saveFeedback.value).toBe('Reloaded from disk');
    expect(backend.writes()).toEqual([]);
    // The next save is based on their version and goes through.
    a.editContent('theirs, edited');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.files.get('vault_Plan.md')).toBe('theirs, edited');
  });

  it('with unsaved edits keeps both: theirs in the file, the edits as a conflict note that is opened', async () => {
    a.editContent('ours, edited');
    await outside('theirs');
    const copy = 'vault_Plan__conflict_2026-12-16_22-10_.md';
    expect(backend.files.get('vault_Plan.md')).toBe('theirs');
    expect(backend.files.get(copy)).toBe('ours, edited');
    expect(s.currentNote.value?.filename).toBe(copy);
    expect(s.title.value).toBe('Plan (conflict 2026-12-16 22-10)');
    expect(page.messageText.value).toContain(copy);
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.writes()).toHaveLength(1);
  });

  it('a save that meets another version on disk keeps both the same way', async () => {
    backend.files.set('vault_Plan.md', 'theirs'); // the watch has not told the page yet
    a.editContent('ours, edited');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.files.get('vault_Plan.md')).toBe('theirs');
    expect(backend.files.get('vault_Plan__conflict_2026-12-16_22-10_.md')).toBe('ours, edited');
    expect(s.noteList.value.find((n) => n.filename === 'vault_Plan.md')?.content).toBe('theirs');
    // The event arriving afterwards changes nothing more.
    await a.applyOutsideChanges(changes({ changed: [backend.record('vault_Plan.md')] }));
    expect(s.content.value).toBe('ours, edited');
  });

  it('deleted outside: closed without edits, written again with them', async () => {
    backend.files.delete('vault_Plan.md');
    await a.applyOutsideChanges(changes({ removed: ['vault_Plan.md'] }));
    expect(s.currentNote.value).toBeNull();
    expect(s.noteList.value.map((n) => n.filename)).toEqual(['vault_Other.md']);

    await a.openNote(backend.record('vault_Other.md'));
    a.editContent('other, edited');
    backend.files.delete('vault_Other.md');
    await a.applyOutsideChanges(changes({ removed: ['vault_Other.md'], folder_missing: true }));
    expect(backend.files.get('vault_Other.md')).toBe('other, edited');
    expect(s.currentNote.value?.filename).toBe('vault_Other.md');
    expect(page.messageText.value).toContain('saved again as vault_Other.md');
  });
});
