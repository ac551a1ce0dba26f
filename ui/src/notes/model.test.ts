import { describe, expect, it } from 'vitest';
import type { Note } from '../commands';
import {
  draftTitle,
  editableContent,
  isExternalLink,
  lineCount,
  previewText,
  savedNoteTitle,
  visibleNotes,
  withSaved,
} from './model';

const note = (filename: string, content = '', title = filename.replace(/^(temp_|vault_)|\.md$/g, '')): Note => ({
  filename,
  title,
  content,
  is_ephemeral: filename.startsWith('temp_'),
  last_modified: 0,
  not_shown: false,
  not_shown_reason: '',
  version: '',
});

describe('marker handling', () => {
  it.each([
    ['<!-- ephemeral -->\nbody', 'body'],
    ['<!-- ephemeral -->body', '<!-- ephemeral -->body'],
    ['x\n<!-- ephemeral -->\nbody', 'x\n<!-- ephemeral -->\nbody'],
  ])('the editor shows %j as %j', (stored, shown) => {
    expect(editableContent(stored)).toBe(shown);
  });

  it.each([
    ['', 'Empty note'],
    ['<!-- ephemeral -->\n', 'Empty note'],
    ['<!-- ephemeral -->', 'Empty note'],
    ['a\n<!-- ephemeral -->\nb', 'a\nb'],
    ['x'.repeat(50), 'x'.repeat(40)],
    [`<!-- ephemeral -->\n${'y'.repeat(45)}`, 'y'.repeat(40)],
  ])('the row previews %j as %j', (stored, preview) => {
    expect(previewText(stored)).toBe(preview);
  });
});

describe('the note list', () => {
  const list = [
    note('temp_A.md', '<!-- ephemeral -->\nalpha'),
    note('vault_B.md', 'Beta text'),
    note('temp_C.md', '<!-- ephemeral -->\n'),
    note('vault_D.md', 'keeps <!-- ephemeral --> inside', 'D'),
  ];
  list[3].is_ephemeral = true;

  it.each([
    ['', 'scratch', ['temp_A.md', 'temp_C.md', 'vault_D.md']],
    ['', 'vault', ['vault_B.md']],
    ['EPHEMERAL', 'scratch', ['temp_A.md', 'temp_C.md', 'vault_D.md']],
    ['beta', 'vault', ['vault_B.md']],
    ['c', 'scratch', ['temp_C.md']],
    ['', 'secrets', []],
  ] as const)('query %j on %s lists %j', (query, tab, names) => {
    expect(visibleNotes(list, query, tab).map((n) => n.filename)).toEqual(names);
  });

  it('answers as a plain search of every note while it remembers earlier queries and the list changes', () => {
    // Records whose first place of a shorter query comes before or after the longer one's,
    // hits in the title only, in both, in neither, and upper case.
    const base = [
      note('temp_Abc.md', 'x'),
      note('temp_one.md', 'c then much later abcd'),
      note('temp_two.md', 'ABCD at once'),
      note('temp_three.md', 'bc cb dcba'),
      note('temp_cab.md', 'nothing here'),
      note('vault_kept.md', 'abcd too'),
    ];
    const plain = (list: Note[], q: string, tab: 'scratch' | 'vault') =>
      list
        .filter((n) => n.is_ephemeral === (tab === 'scratch'))
        .filter((n) => n.title.toLowerCase().includes(q.toLowerCase()) || n.content.toLowerCase().includes(q.toLowerCase()))
        .map((n) => n.filename);
    // Typing, deleting, a query found inside a remembered one, a save that replaces a record.
    const steps: [string, 'scratch' | 'vault', ((l: Note[]) => Note[])?][] = [
      ['c', 'scratch'],
      ['bc', 'scratch'],
      ['abc', 'scratch'],
      ['abcd', 'scratch'],
      ['abc', 'scratch'],
      ['abcd', 'vault'],
      ['ab', 'scratch', (l) => withSaved(l, note('temp_cab.md', 'now abcd'), null)],
      ['abcd', 'scratch'],
      ['CB', 'scratch'],
      ['dcb', 'scratch', (l) => withSaved(l, note('temp_three.md', 'gone'), null)],
      ['', 'scratch'],
    ];
    let list = base;
    for (const [query, tab, change] of steps) {
      if (change) list = change(list);
      expect(visibleNotes(list, query, tab).map((n) => n.filename), `${query} on ${tab}`).toEqual(plain(list, query, tab));
    }
  });

  it('puts a saved note first and drops its old entry and the file it replaced', () => {
    const saved = note('vault_A.md', 'alpha');
    expect(withSaved(list, saved, 'temp_A.md').map((n) => n.filename)).toEqual([
      'vault_A.md',
      'vault_B.md',
      'temp_C.md',
      'vault_D.md',
    ]);
    expect(withSaved(list, note('vault_B.md'), null).map((n) => n.filename)).toEqual([
      'vault_B.md',
      'temp_A.md',
      'temp_C.md',
      'vault_D.md',
    ]);
  });
});

describe('small rules', () => {
  it.each([
    ['', 1],
    ['a', 1],
    ['a\nb\n', 3],
    ['\n\n', 3],
  ])('%j has %i numbered lines', (text, n) => {
    expect(lineCount(text)).toBe(n);
  });

  it('names new notes after the local time of day and the UTC date', () => {
    const t = new Date(Date.UTC(2025, 2, 7, 23, 30, 5));
    expect(draftTitle(t)).toBe(`Note_${t.toLocaleTimeString().replace(/\s/g, '_')}`);
    expect(draftTitle(t)).not.toMatch(/\s/);
    expect(savedNoteTitle(t)).toBe('Note_2025-03-07');
  });

  it.each([
    ['https://example.org/x', true],
    ['http://example.org', true],
    ['mailto:a@b.c', true],
    ['tel:+123', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['app://main/index.html', false],
    ['not a url', false],
  ])('%s opens outside: %s', (href, external) => {
    expect(isExternalLink(href)).toBe(external);
  });
});
