import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MARKER } from './model';
import { TestBackend, versionOf } from './testBackend';

type Actions = typeof import('./actions');
type NotesState = typeof import('./state');
type PageState = typeof import('../state');

let backend: TestBackend;
let a: Actions;
let s: NotesState;
let page: PageState;

// Fresh module state for every case: the workspace keeps its state in module-level signals.
beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  backend = new TestBackend();
  page = await import('../state');
  s = await import('./state');
  a = await import('./actions');
  page.isLinuxDesktop.value = true;
});

afterEach(() => {
  backend.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

async function openExisting(filename: string, body: string) {
  backend.files.set(filename, body);
  await a.openNote(backend.record(filename));
}

describe('autosave', () => {
  it('writes once, 400 ms after the last change, with the draft marker added by the store', async () => {
    a.editTitle('Ideas');
    await vi.advanceTimersByTimeAsync(300);
    a.editContent('one');
    a.editContent('one two');
    await vi.advanceTimersByTimeAsync(399);
    expect(backend.writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.saveFeedback.value).toBe('Draft saved');
    await vi.advanceTimersByTimeAsync(1500);
    expect(s.saveFeedback.value).toBeNull();
    expect(backend.writes()).toEqual([{ title: 'Ideas', content: 'one two', isEphemeral: true, previousFilename: null, baseVersion: null }]);
    expect(backend.files.get('temp_Ideas.md')).toBe('<!-- ephemeral -->\none two');
    expect(s.currentNote.value?.filename).toBe('temp_Ideas.md');
    expect(s.content.value).toBe('one two');
  });

  it('never autosaves a blank title; an explicit save names the note "Untitled note"', async () => {
    a.editTitle('   ');
    a.editContent('text');
    await vi.advanceTimersByTimeAsync(2000);
    expect(backend.writes()).toEqual([]);
    await a.saveNoteNow({ promoteToSaved: s.isEphemeral.value });
    expect(backend.writes()).toEqual([{ title: 'Untitled note', content: 'text', isEphemeral: false, previousFilename: null, baseVersion: null }]);
    expect(s.title.value).toBe('Untitled note');
    expect([...backend.files.keys()]).toEqual(['vault_Untitled_note.md']);
    expect(s.saveFeedback.value).toBe('Saved');
  });

  it('writes the title without surrounding spaces and leaves the field as typed', async () => {
    a.editTitle('  Spaced  ');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.writes()[0].title).toBe('Spaced');
    expect(s.title.value).toBe('  Spaced  ');
  });

  it('renames the note when its title changes: old file and row gone, new row first', async () => {
    backend.files.set('temp_Other.md', 'x');
    s.noteList.value = [backend.record('temp_Other.md')];
    await openExisting('temp_Old.md', '<!-- ephemeral -->\nbody');
    s.noteList.value = [backend.record('temp_Other.md'), backend.record('temp_Old.md')];
    a.editTitle('New');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.writes()[0]).toMatchObject({ title: 'New', content: 'body', previousFilename: 'temp_Old.md' });
    expect([...backend.files.keys()].sort()).toEqual(['temp_New.md', 'temp_Other.md']);
    expect(s.noteList.value.map((n) => n.filename)).toEqual(['temp_New.md', 'temp_Other.md']);
  });

  it.each([
    ['the next save', () => a.saveNoteNow()],
    [
      'opening another note',
      () => {
        backend.files.set('temp_B.md', 'b');
        return a.openNote(backend.record('temp_B.md'));
      },
    ],
  ])('falling due on the secrets tab, it writes nothing and is written by %s', async (_, next) => {
    a.editTitle('Kept');
    page.activeTab.value = 'secrets';
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.writes()).toEqual([]);
    expect(s.title.value).toBe('Kept');
    page.activeTab.value = 'scratch';
    await next();
    expect(backend.writes().map((w) => w.title)).toEqual(['Kept']);
    expect(backend.files.has('temp_Kept.md')).toBe(true);
  });

  it('is written before another note is opened', async () => {
    await openExisting('temp_A.md', '<!-- ephemeral -->\na');
    backend.files.set('temp_B.md', '<!-- ephemeral -->\nb');
    a.editContent('a changed');
    await a.openNote(backend.record('temp_B.md'));
    expect(backend.files.get('temp_A.md')).toBe('<!-- ephemeral -->\na changed');
    expect([s.title.value, s.content.value]).toEqual(['B', 'b']);
  });

  it('keeps the editor as it is when the open note is opened again', async () => {
    await openExisting('temp_A.md', 'old');
    const listed = backend.record('temp_A.md');
    a.editContent('newer');
    await a.openNote(listed);
    expect(s.content.value).toBe('newer');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.files.get('temp_A.md')).toBe('<!-- ephemeral -->\nnewer');
  });
});

describe('titles too long for a file name', () => {
  it('the title field takes the title the store cut the note to, and the page says so', async () => {
    backend.maxTitleChars = 5;
    a.editTitle('abcdefgh');
    await vi.advanceTimersByTimeAsync(400);
    expect([s.title.value, s.currentNote.value?.filename, s.noteList.value[0]?.title]).toEqual(['abcde', 'temp_abcde.md', 'abcde']);
    expect(page.messageText.value).toBe('The title was too long for a file name and has been shortened to: abcde');

    // Saved again under that title, the note stays where it is and nothing more is said.
    page.messageText.value = null;
    a.editContent('more');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.writes()[1]).toEqual({
      title: 'abcde',
      content: 'more',
      isEphemeral: true,
      previousFilename: 'temp_abcde.md',
      baseVersion: versionOf(`${MARKER}\n`),
    });
    expect([...backend.files.keys()]).toEqual(['temp_abcde.md']);
    expect(page.messageText.value).toBeNull();
  });

  it('text typed while the save was on its way stays in the field for the next save', async () => {
    backend.maxTitleChars = 5;
    backend.hold = true;
    a.editTitle('abcdefgh');
    await vi.advanceTimersByTimeAsync(400);
    a.editTitle('abcdefgh ij');
    backend.release();
    await settle();
    expect(s.title.value).toBe('abcdefgh ij');
    expect(s.currentNote.value?.filename).toBe('temp_abcde.md');
    await vi.advanceTimersByTimeAsync(400);
    expect(s.title.value).toBe('abcde');
  });
});

describe('writes on their way', () => {
  it('a reply that comes back after another note was opened leaves the editor on that note', async () => {
    backend.files.set('temp_B.md', 'b');
    await openExisting('temp_A.md', 'a');
    backend.hold = true;
    a.editTitle('A2');
    const save = a.saveNoteNow();
    await settle(); // written; the reply is on its way
    await a.openNote(backend.record('temp_B.md'));
    expect(s.currentNote.value?.filename).toBe('temp_B.md');
    backend.release();
    await save;
    await settle();
    expect(s.currentNote.value?.filename).toBe('temp_B.md');
    a.editContent('b edited');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.writes().at(-1)?.previousFilename).toBe('temp_B.md');
    expect(backend.files.get('temp_A2.md')).toBe('<!-- ephemeral -->\na');
  });

  it('a save started while another is on its way renames the note once, not twice', async () => {
    await openExisting('temp_A.md', 'a');
    backend.hold = true;
    a.editTitle('X1');
    const first = a.saveNoteNow();
    await settle();
    a.editTitle('X2');
    const second = a.saveNoteNow();
    await settle();
    expect(backend.count('write_note')).toBe(1); // the second waits for the first
    backend.release();
    await first;
    await settle();
    backend.release();
    await second;
    expect([...backend.files.keys()]).toEqual(['temp_X2.md']);
    expect(s.noteList.value.map((n) => n.filename)).toEqual(['temp_X2.md']);
  });

  it('a delete right after a rename deletes the note under its new name', async () => {
    await openExisting('temp_A.md', 'a');
    s.noteList.value = [backend.record('temp_A.md')];
    backend.hold = true;
    a.editTitle('Renamed');
    const save = a.saveNoteNow();
    const del = a.deleteCurrentNote();
    await settle();
    backend.release();
    await save;
    await settle();
    backend.release();
    await del;
    expect(backend.files.size).toBe(0);
    expect(s.currentNote.value).toBeNull();
  });
});

describe('draft and saved', () => {
  it.each([
    ['Ctrl+S promotes a draft', 'temp_N.md', true, 'vault_N.md', 'Saved'],
    ['menu Save keeps a draft', 'temp_N.md', false, 'temp_N.md', 'Draft saved'],
    ['Ctrl+S keeps a saved note saved', 'vault_N.md', false, 'vault_N.md', 'Saved'],
  ])('%s', async (_what, file, promote, written, feedback) => {
    await openExisting(file, 'n');
    await a.saveNoteNow({ promoteToSaved: promote });
    expect([...backend.files.keys()]).toEqual([written]);
    expect(s.isEphemeral.value).toBe(written.startsWith('temp_'));
    expect(s.saveFeedback.value).toBe(feedback);
  });

  it('the switch writes the note as the other kind at once', async () => {
    await openExisting('temp_N.md', 'n');
    a.toggleDraft();
    await settle();
    expect([...backend.files.keys()]).toEqual(['vault_N.md']);
    expect(s.saveFeedback.value).toBe('Saved');
    a.toggleDraft();
    await settle();
    expect([...backend.files.keys()]).toEqual(['temp_N.md']);
    expect(s.saveFeedback.value).toBe('Draft saved');
  });

  it('a failed save keeps the text and says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openExisting('temp_N.md', 'n');
    backend.failing.set('write_note', 'Failed to write note content: No space left on device');
    a.editContent('precious');
    await vi.advanceTimersByTimeAsync(400);
    expect(s.saveFeedback.value).toBe('Save failed');
    expect(s.content.value).toBe('precious');
    expect(console.error).toHaveBeenCalledWith('Save failed:', 'Failed to write note content: No space left on device');
  });
});

describe('creating and deleting', () => {
  it('a new draft from an empty editor writes nothing else', async () => {
    await a.createNewDraft();
    expect([...backend.files.keys()]).toEqual([expect.stringMatching(/^temp_Note_/)]);
  });

  it('two new drafts in the same second keep both notes', async () => {
    vi.setSystemTime(new Date(2025, 2, 7, 14, 5, 9));
    await a.createNewDraft();
    await a.createNewDraft();
    const names = [...backend.files.keys()].sort();
    expect(names).toHaveLength(2);
    expect(names[0]).toMatch(/^temp_Note_.*\.md$/);
    expect(names[1]).toBe(names[0].replace(/\.md$/, '_2.md'));
    expect(s.currentNote.value?.filename).toBe(names[1]);
    expect(s.noteList.value.map((n) => n.filename)).toEqual([names[1], names[0]]);
  });

  it('a new saved note takes the UTC date and the Saved tab', async () => {
    vi.setSystemTime(new Date(Date.UTC(2025, 2, 7, 23, 30)));
    await openExisting('temp_A.md', 'a');
    page.activeTab.value = 'secrets';
    await a.createNewSavedNote();
    expect(page.activeTab.value).toBe('vault');
    expect(backend.files.has('vault_Note_2025-03-07.md')).toBe(true);
    expect(s.isEphemeral.value).toBe(false);
  });

  it('after a failed creation no save can touch the note that was open before', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openExisting('temp_Keep.md', '<!-- ephemeral -->\nkeep me');
    backend.failIf = (cmd, args) =>
      cmd === 'write_note' && args.previousFilename === null ? 'Failed to create note: Permission denied' : undefined;
    await a.createNewDraft();
    expect(s.currentNote.value).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Failed to create draft:', 'Failed to create note: Permission denied');
    backend.failIf = () => undefined;
    a.editContent('other text');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.files.get('temp_Keep.md')).toBe('<!-- ephemeral -->\nkeep me');
    expect(backend.writes().at(-1)?.previousFilename).toBeNull();
  });

  it('deleting the open note drops its pending autosave, so it does not come back', async () => {
    await openExisting('temp_A.md', 'a');
    s.noteList.value = [backend.record('temp_A.md')];
    a.editContent('late edit');
    await a.deleteCurrentNote();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.files.size).toBe(0);
    expect(backend.writes()).toEqual([]);
    expect([s.currentNote.value, s.title.value, s.content.value, s.noteList.value]).toEqual([null, '', '', []]);
  });

  it('deleting another row leaves the editor alone', async () => {
    backend.files.set('temp_B.md', 'b');
    await openExisting('temp_A.md', 'a');
    s.noteList.value = [backend.record('temp_A.md'), backend.record('temp_B.md')];
    await a.deleteNote('temp_B.md');
    expect(s.noteList.value.map((n) => n.filename)).toEqual(['temp_A.md']);
    expect(s.currentNote.value?.filename).toBe('temp_A.md');
  });
});

describe('loading', () => {
  it('opens the first listed note without its marker line', async () => {
    backend.files.set('vault_Old.md', 'old');
    backend.files.set('temp_New.md', '<!-- ephemeral -->\nfresh\n<!-- ephemeral -->');
    await a.loadNotes();
    expect(s.noteList.value.map((n) => n.filename)).toEqual(['temp_New.md', 'vault_Old.md']);
    expect([s.title.value, s.content.value, s.isEphemeral.value]).toEqual(['New', 'fresh\n<!-- ephemeral -->', true]);
  });

  it('never opens a note the back end cannot show: the newest note it can show opens instead', async () => {
    backend.files.set('vault_Plain.md', 'plain');
    backend.files.set('temp_Big.md', '');
    backend.files.set('vault_Latin.md', '');
    backend.notShown.set('temp_Big.md', 'Not shown: larger than 8 MiB');
    backend.notShown.set('vault_Latin.md', 'Not shown: not UTF-8 text');
    await a.loadNotes();
    expect(s.noteList.value.map((n) => n.filename)).toEqual(['vault_Latin.md', 'temp_Big.md', 'vault_Plain.md']);
    expect(s.currentNote.value?.filename).toBe('vault_Plain.md');
    await a.openNote(s.noteList.value[0]!);
    expect([s.currentNote.value?.filename, s.content.value]).toEqual(['vault_Plain.md', 'plain']);
  });

  it('with only notes it cannot show, opens none and a quit writes nothing', async () => {
    backend.files.set('vault_Latin.md', '');
    backend.notShown.set('vault_Latin.md', 'Not shown: not UTF-8 text');
    await a.loadNotes();
    await a.openNote(s.noteList.value[0]!);
    expect([s.currentNote.value, s.title.value, s.content.value]).toEqual([null, '', '']);
    await a.requestQuit();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['list_notes', 'confirm_quit']);
  });

  it('leaves a new note that is still being typed in the editor, and saves it as usual', async () => {
    backend.files.set('vault_Daily.md', 'log');
    a.editTitle('Journal');
    a.editContent('first words');
    await a.loadNotes();
    expect([s.title.value, s.content.value]).toEqual(['Journal', 'first words']);
    await vi.advanceTimersByTimeAsync(400);
    expect(s.currentNote.value?.filename).toBe('temp_Journal.md');
    expect(backend.files.get('vault_Daily.md')).toBe('log');
  });

  it('keeps the list shown when listing fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    s.noteList.value = [
      { filename: 'temp_x.md', title: 'x', content: '', is_ephemeral: true, last_modified: 0, not_shown: false, not_shown_reason: '', version: '' },
    ];
    backend.failing.set('list_notes', 'Failed to read notes directory: Permission denied');
    await a.loadNotes();
    expect(s.noteList.value).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith('Failed to load notes:', 'Failed to read notes directory: Permission denied');
  });

  it('the search query follows the search text at every change', () => {
    a.setSearchText('ep');
    expect(s.searchQuery.value).toBe('ep');
    a.setSearchText('ephemeral');
    expect([s.searchText.value, s.searchQuery.value]).toEqual(['ephemeral', 'ephemeral']);
  });
});

describe('close and quit', () => {
  const order = () => backend.calls.map((c) => c.cmd);

  it('with no pending edit writes the note and confirms the quit, once for two requests', async () => {
    await openExisting('temp_A.md', 'a');
    a.handleQuit();
    a.handleQuit();
    await settle();
    a.handleQuit();
    await settle();
    expect(order()).toEqual(['write_note', 'confirm_quit']);
    expect(s.quitInProgress.value).toBe(true);
  });

  it('with a pending edit asks first; Discard quits without writing it', async () => {
    await openExisting('temp_A.md', 'a');
    a.editContent('unsaved');
    a.handleQuit();
    expect(s.showUnsavedDialog.value).toBe(true);
    await vi.advanceTimersByTimeAsync(2000); // the edit waits for the answer
    expect(order()).toEqual([]);
    a.answerUnsaved('discard');
    await settle();
    expect(order()).toEqual(['confirm_quit']);
    expect(backend.files.get('temp_A.md')).toBe('a');
  });

  it('Save writes the pending edit, then quits', async () => {
    await openExisting('temp_A.md', 'a');
    a.editContent('unsaved');
    a.handleQuit();
    a.answerUnsaved('save');
    await settle();
    expect(order()).toEqual(['write_note', 'confirm_quit']);
    expect(backend.files.get('temp_A.md')).toBe('<!-- ephemeral -->\nunsaved');
  });

  it('Cancel closes the dialog and the edit is autosaved as usual', async () => {
    await openExisting('temp_A.md', 'a');
    a.editContent('unsaved');
    a.handleQuit();
    a.answerUnsaved('cancel');
    expect(s.showUnsavedDialog.value).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(order()).toEqual(['write_note']);
  });

  it('a quit on the secrets tab, or with a blank title, still writes the open text', async () => {
    a.editContent('typed just now');
    page.activeTab.value = 'secrets';
    a.answerUnsaved('save');
    await settle();
    expect(backend.files.get('temp_Untitled_note.md')).toBe('<!-- ephemeral -->\ntyped just now');
    expect(order()).toEqual(['write_note', 'confirm_quit']);
  });

  it('does not quit when the note cannot be written, and offers to discard it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openExisting('temp_A.md', 'a');
    backend.failing.set('write_note', 'Failed to create note: Read-only file system');
    a.handleQuit();
    await settle();
    expect(order()).toEqual(['write_note']);
    expect([s.quitInProgress.value, s.showUnsavedDialog.value]).toEqual([false, true]);
    a.answerUnsaved('discard');
    await settle();
    expect(order()).toEqual(['write_note', 'confirm_quit']);
  });

  it('a failed confirm_quit leaves the page usable for another try', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openExisting('temp_A.md', 'a');
    backend.failing.set('confirm_quit', 'boom');
    a.handleQuit();
    await settle();
    expect(s.quitInProgress.value).toBe(false);
    expect(log).toHaveBeenCalledWith('Quit failed:', 'boom');
    backend.failing.clear();
    a.handleQuit();
    await settle();
    expect(backend.count('confirm_quit')).toBe(2);
  });
});
