import { describe, expect, it } from 'vitest';
import { PALETTE_ENTRIES, filterPalette, moveSelection } from './palette';
import { dailyEntry, dailyNoteFilename, dailyNoteHeader, dailyNoteTitle, formatJson, prettifyMarkdown, spliceText } from './transforms';

describe('palette filter', () => {
  it.each([
    ['', PALETTE_ENTRIES.map((e) => e.name)],
    ['theme', ['Switch to Light Theme', 'Switch to Dark Theme', 'Switch to System Theme']],
    // words of the descriptions only, in the other case
    ['JOURNAL', ['Create Daily Note']],
    ["TODAY'S", ['Append to Daily Note']],
    ['no such action', []],
  ])('%j lists the matching rows in table order', (query, names) => {
    expect(filterPalette(query).map((e) => e.name)).toEqual(names);
  });

  it('labels the shortcuts of the first seven rows only', () => {
    expect(PALETTE_ENTRIES.map((e) => e.shortcut)).toEqual([
      'Ctrl+F',
      'Ctrl+L',
      'Ctrl+Shift+H',
      'Ctrl+D',
      'Ctrl+Alt+D',
      'Ctrl+G',
      'Ctrl+Alt+L',
      null,
      null,
      null,
      null,
    ]);
  });

  it('keeps the highlighted row within the listed rows', () => {
    expect([moveSelection(0, -1, 3), moveSelection(2, 1, 3), moveSelection(1, 1, 3), moveSelection(5, 1, 0)]).toEqual([0, 2, 2, 0]);
  });
});

describe('formatJson', () => {
  it.each(['', '   ', '{"a":1,}', '[1,]', '{"a":1} // note', "{'a':1}", 'undefined'])('refuses %j', (text) => {
    expect(formatJson(text)).toBeNull();
  });

  it('puts index keys first in numeric order and keeps the order of the others', () => {
    expect(formatJson('{"b":1,"2":true,"a":[],"1":{}}')).toBe('{\n  "1": {},\n  "2": true,\n  "b": 1,\n  "a": []\n}');
  });

  it.each([
    // last duplicate wins, at the place of the first
    ['{"x":1,"y":2,"x":3}', '{\n  "x": 3,\n  "y": 2\n}'],
    // shortest number forms
    ['[1.0, 1e2, -0, 1e21, 1e-7, 0.000001, 9007199254740993]', '[\n  1,\n  100,\n  0,\n  1e+21,\n  1e-7,\n  0.000001,\n  9007199254740992\n]'],
    // only the quotation mark, backslash and control characters are escaped
    ['"é\\u0041\\"\\\\\\u0001\\t\\n\\b\\f\\r/"', '"éA\\"\\\\\\u0001\\t\\n\\b\\f\\r/"'],
    ['  null \n', 'null'],
    ['{"a":{"b":[1,{"c":null}]}}', '{\n  "a": {\n    "b": [\n      1,\n      {\n        "c": null\n      }\n    ]\n  }\n}'],
    // a key beyond the largest array index keeps its place
    ['{"z":0,"4294967295":1,"4294967294":2}', '{\n  "4294967294": 2,\n  "z": 0,\n  "4294967295": 1\n}'],
  ])('%s', (text, expected) => {
    expect(formatJson(text)).toBe(expected);
  });
});

describe('prettifyMarkdown', () => {
  it('spaces a hyphen that starts a line, and nothing else', () => {
    expect(prettifyMarkdown('-item\n---\n -x\n- ok\n-\n# Head\n*star')).toBe('- item\n- --\n -x\n- ok\n- \n# Head\n*star');
  });
});

describe('daily note', () => {
  // 00:30 on 8 March in UTC+2 is still 7 March in UTC.
  const now = new Date('2025-03-07T22:30:00Z');

  it('is named after the UTC date', () => {
    expect(dailyNoteTitle(now)).toBe('Daily_Note_2025-03-07');
    expect(dailyNoteFilename(dailyNoteTitle(now))).toBe('vault_Daily_Note_2025-03-07.md');
    expect(dailyNoteHeader(now)).toBe('## Log: 2025-03-07\n*   Active drafting logs...');
  });

  it('logs an entry with the local time, ending in "]: " when the editor is empty', () => {
    const time = now.toLocaleTimeString();
    expect(dailyEntry(now, 'did a thing\nand more')).toBe(`\n*   [Logged at ${time}]: did a thing\nand more`);
    expect(dailyEntry(now, '')).toBe(`\n*   [Logged at ${time}]: `);
  });
});

it('spliceText replaces the selection or inserts at the caret', () => {
  expect([spliceText('hello world', 6, 11, 'there'), spliceText('ab', 1, 1, 'X'), spliceText('', 0, 0, 'x')]).toEqual([
    'hello there',
    'aXb',
    'x',
  ]);
});
