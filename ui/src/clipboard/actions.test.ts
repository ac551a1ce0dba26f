import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { TestBackend, versionOf } from '../notes/testBackend';
import { dailyEntry } from './transforms';

type Actions = typeof import('./actions');
type NotesState = typeof import('../notes/state');
type PageState = typeof import('../state');

let backend: TestBackend;
let a: Actions;
let notes: NotesState;
let page: PageState;
let stopExtra: () => void;
/** Replies of the clipboard commands; a thrown error becomes the command's error text. */
let extra: Record<string, (args: Record<string, unknown>) => unknown>;
let copied: string[];

/**
 * Answers the commands the notes test double does not know. It listens before the double, so
 * its reply comes first and the double's "not found" reply to the same call is dropped.
 */
function listenForExtraCommands(): () => void {
  const onInvoke = (e: Event) => {
    const { id, cmd, args } = JSON.parse((e as CustomEvent<string>).detail);
    const answer = extra[cmd];
    if (!answer) return;
    let reply;
    try {
      reply = { ok: true, value: JSON.stringify(answer(args) ?? null) };
    } catch (err) {
      reply = { ok: false, value: (err as Error).message };
    }
    queueMicrotask(() => document.dispatchEvent(new CustomEvent('quobe-reply', { detail: JSON.stringify({ id, ...reply }) })));
  };
  document.addEventListener('quobe-invoke', onInvoke);
  return () => document.removeEventListener('quobe-invoke', onInvoke);
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2025-03-07T22:30:00Z'));
  vi.resetModules();
  copied = [];
  extra = {
    read_note: ({ filename }) => {
      const body = backend.files.get(filename as string);
      if (body === undefined) throw new Error(`Note does not exist: ${filename}`);
      return { content: body, version: versionOf(body) };
    },
    copy_text_to_clipboard: ({ text }) => void copied.push(text as string),
    get_clipboard_history: () => [{ text: 'first', timestamp: 2 }],
  };
  stopExtra = listenForExtraCommands();
  backend = new TestBackend();
  page = await import('../state');
  notes = await import('../notes/state');
  a = await import('./actions');
  page.isLinuxDesktop.value = true;
});

afterEach(() => {
  render(null, document.body);
  backend.stop();
  stopExtra();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const DAILY = 'vault_Daily_Note_2025-03-07.md';
const PREV = expect.stringMatching(/^temp_/);
/** The version of the open note's file that the write was based on. */
const BASE = expect.stringMatching(/^v:/);

/** A draft of that title, open in the editor with the given text. */
function openNote(titleText: string, text: string) {
  const filename = `temp_${titleText}.md`;
  backend.files.set(filename, text);
  notes.currentNote.value = backend.record(filename);
  notes.title.value = titleText;
  notes.content.value = text;
}

describe('palette actions on the open note', () => {
  it('closes the palette first and reports invalid JSON without writing', async () => {
    page.showPalette.value = true;
    openNote('Data', '');
    await a.runPaletteAction('Format JSON');
    expect(page.showPalette.value).toBe(false);
    expect(page.messageText.value).toBe('Error: Active note content does not contain valid JSON.');
    expect(notes.content.value).toBe('');
    expect(backend.writes()).toEqual([]);
  });

  it.each([
    ['Format JSON', '{"b":1,"2":true,"a":[],"1":{}}', '{\n  "1": {},\n  "2": true,\n  "b": 1,\n  "a": []\n}'],
    ['Prettify Markdown', '-item\n---\n -x\n- ok', '- item\n- --\n -x\n- ok'],
  ])('%s writes the note at once and says nothing', async (name, before, after) => {
    openNote('Data', before);
    await a.runPaletteAction(name);
    expect(notes.content.value).toBe(after);
    expect(backend.writes()).toEqual([{ title: 'Data', content: after, isEphemeral: true, previousFilename: PREV, baseVersion: BASE }]);
    expect(page.messageText.value).toBeNull();
  });

  it('copies the sanitised HTML of the note', async () => {
    openNote('Page', '# Hi\n<script>alert(1)</script><img src=x onerror="boom()">');
    await a.runPaletteAction('Copy as Raw HTML');
    expect(copied).toEqual(['<h1>Hi</h1>\n<img src="x">']);
    expect(page.messageText.value).toBe('Markdown compiled to HTML and copied to clipboard.');

    extra.copy_text_to_clipboard = () => {
      throw new Error('Clipboard unavailable: no display');
    };
    await a.runPaletteAction('Copy as Raw HTML');
    expect(page.messageText.value).toBe('Could not copy HTML to clipboard.');
  });

  it.each([
    ['Switch to Light Theme', () => page.theme.value, 'light'],
    ['Switch to System Theme', () => page.theme.value, 'system'],
    ['Lock / Unlock Secret Vault', () => page.activeTab.value, 'secrets'],
    ['Security Settings', () => page.showSecurity.value, true],
    ['Export selection to GitHub Gist', () => page.messageText.value, 'Mock action: selection uploaded securely to your GitHub private Gists!'],
  ])('%s', async (name, read, expected) => {
    await a.runPaletteAction(name);
    expect(read()).toBe(expected);
    expect(backend.calls.filter((c) => c.cmd !== 'list_notes')).toEqual([]);
  });
});

describe('daily note', () => {
  const entry = (text: string) => dailyEntry(new Date(), text);

  it('collects appends in one note, in order, and names the daily note as the previous file once it exists', async () => {
    openNote('Scratch', 'first thought');
    await a.runPaletteAction('Append to Daily Note');
    openNote('Scratch', '');
    await a.runPaletteAction('Append to Daily Note');
    expect([...backend.files.keys()]).toEqual(['temp_Scratch.md', DAILY]);
    expect(backend.files.get(DAILY)).toBe(`${entry('first thought')}${entry('')}`);
    expect(backend.files.get(DAILY)!.endsWith(']: ')).toBe(true);
    expect(backend.writes().map((w) => w.previousFilename)).toEqual([null, DAILY]);
    expect(page.messageText.value).toBe('Appended to Daily_Note_2025-03-07!');
    // The editor keeps its note; the list is reloaded with the daily note in it.
    expect(notes.title.value).toBe('Scratch');
    expect(notes.noteList.value.map((n) => n.filename)).toContain(DAILY);
  });

  it('keeps both entries when two appends are started together', async () => {
    openNote('Scratch', 'one');
    const first = a.runPaletteAction('Append to Daily Note');
    openNote('Scratch', 'two');
    await Promise.all([first, a.runPaletteAction('Append to Daily Note')]);
    expect(backend.files.get(DAILY)).toBe(`${entry('one')}${entry('two')}`);
  });

  it('creates the note with its header, and leaves an existing one unchanged', async () => {
    await a.runPaletteAction('Create Daily Note');
    expect(backend.files.get(DAILY)).toBe('## Log: 2025-03-07\n*   Active drafting logs...');
    backend.files.set(DAILY, 'kept');
    await a.runPaletteAction('Create Daily Note');
    expect(backend.files.get(DAILY)).toBe('kept');
    expect(backend.writes()).toHaveLength(1);
    expect(page.messageText.value).toBe('Appended to Daily_Note_2025-03-07!');
  });

  it('appends through the editor when the daily note is the open note', async () => {
    backend.files.set(DAILY, 'old');
    const record = backend.record(DAILY);
    notes.currentNote.value = record;
    notes.isEphemeral.value = false;
    notes.title.value = record.title;
    notes.content.value = 'old and edited';
    await a.runPaletteAction('Append to Daily Note');
    const expected = `old and edited${entry('old and edited')}`;
    expect(notes.content.value).toBe(expected);
    expect(backend.files.get(DAILY)).toBe(expected);
    expect([...backend.files.keys()]).toEqual([DAILY]);
  });

  it('says nothing when the write fails; only the open daily note keeps the entry in its editor', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.failing.set('write_note', 'Failed to create note: disk full');
    openNote('Scratch', 'text');
    await a.runPaletteAction('Append to Daily Note');
    expect(page.messageText.value).toBeNull();
    expect(notes.content.value).toBe('text');
    expect(error).toHaveBeenCalledWith('Daily note write failed:', 'Failed to create note: disk full');

    // The daily note open in the editor: the entry stays there for the next save.
    backend.files.set(DAILY, 'old');
    const record = backend.record(DAILY);
    notes.currentNote.value = record;
    notes.isEphemeral.value = false;
    notes.title.value = record.title;
    notes.content.value = 'old';
    await a.runPaletteAction('Append to Daily Note');
    expect(page.messageText.value).toBeNull();
    expect(notes.saveFeedback.value).toBe('Save failed');
    expect(backend.files.get(DAILY)).toBe('old');
    expect(notes.content.value).toBe(`old${entry('old')}`);
  });
});

it('loadClipboardHistory shows the history, and keeps the list shown when the fetch fails', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  await a.loadClipboardHistory();
  expect(a.clipboardHistory.value).toEqual([{ text: 'first', timestamp: 2 }]);
  extra.get_clipboard_history = () => {
    throw new Error('boom');
  };
  await a.loadClipboardHistory();
  expect(a.clipboardHistory.value).toEqual([{ text: 'first', timestamp: 2 }]);
  expect(error).toHaveBeenCalledWith('Failed to load clipboard history:', 'boom');
});

describe('inserting a clipboard entry', () => {
  it('replaces the selection of the text area and writes at once', async () => {
    const { SourcePane } = await import('../notes/SourcePane');
    openNote('Clip', 'hello world');
    act(() => render(h(SourcePane, { gutter: false }), document.body));
    const area = document.querySelector('textarea')!;
    area.setSelectionRange(6, 11);
    page.showClipboard.value = true;
    a.insertClipboardText('there');
    await settle();
    expect(area.value).toBe('hello there');
    expect(backend.writes()).toEqual([{ title: 'Clip', content: 'hello there', isEphemeral: true, previousFilename: PREV, baseVersion: BASE }]);
    expect(page.showClipboard.value).toBe(false);
  });

  it('without the text area on screen, adds a line at the end and writes only as an edit would', async () => {
    openNote('Clip', 'hello');
    page.showClipboard.value = true;
    a.insertClipboardText('entry');
    await settle();
    expect(notes.content.value).toBe('hello\nentry');
    expect(page.showClipboard.value).toBe(false);
    expect(backend.writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.writes()).toEqual([{ title: 'Clip', content: 'hello\nentry', isEphemeral: true, previousFilename: PREV, baseVersion: BASE }]);
  });
});

describe('overlays from the keyboard', () => {
  const key = (k: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));

  it('palette: the field has the focus, typing filters, arrows move within the rows, Enter runs one', async () => {
    const { ClipboardOverlays } = await import('./Overlays');
    act(() => {
      page.showPalette.value = true;
      render(h(ClipboardOverlays, {}), document.body);
    });
    const field = document.querySelector<HTMLInputElement>('.palette-search')!;
    expect(document.activeElement).toBe(field);
    expect(document.querySelectorAll('.palette-row')).toHaveLength(11);
    act(() => {
      field.value = 'theme';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const rows = () => [...document.querySelectorAll('.palette-row')].map((r) => r.querySelector('.palette-name')!.textContent);
    expect(rows()).toEqual(['Switch to Light Theme', 'Switch to Dark Theme', 'Switch to System Theme']);
    for (const k of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) key(k);
    expect(a.selectedPaletteIdx.value).toBe(1);
    expect(document.querySelector('.palette-row.selected .palette-name')!.textContent).toBe('Switch to Dark Theme');
    page.theme.value = 'light';
    key('Enter');
    await settle();
    expect(page.theme.value).toBe('dark');
    expect(page.showPalette.value).toBe(false);
  });

  it('clipboard panel: the empty text, then arrows and Enter insert the highlighted entry', async () => {
    const { ClipboardOverlays } = await import('./Overlays');
    act(() => {
      page.showClipboard.value = true;
      render(h(ClipboardOverlays, {}), document.body);
    });
    expect(document.querySelector('#clipboard-panel')!.textContent).toContain(
      'Clipboard history is empty. Copy text anywhere in your desktop!',
    );
    act(() => void (a.clipboardHistory.value = [{ text: 'newest', timestamp: 2 }, { text: 'older', timestamp: 1 }]));
    openNote('Clip', 'x');
    key('ArrowDown');
    key('ArrowDown');
    key('Enter');
    expect(notes.content.value).toBe('x\nolder');
    expect(page.showClipboard.value).toBe(false);
  });
});
