import { describe, expect, it } from 'vitest';
import { SourceWindow } from './sourceWindow';

// Without layout (happy-dom) the window takes a 22 px line and an 800 px view.
const LINE = 22;
const bigText = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1} ${'·'.repeat(20)}`).join('\n');

function setup(text: string) {
  const scroller = document.createElement('div');
  const canvas = document.createElement('div');
  const area = document.createElement('textarea');
  const numbers = document.createElement('div');
  canvas.append(numbers, area);
  scroller.append(canvas);
  document.body.append(scroller);
  const edits: string[] = [];
  const w = new SourceWindow(scroller, canvas, area, numbers, (t) => edits.push(t));
  w.setText(text);
  /** Types at the area's caret, as the browser would. */
  const type = (s: string) => {
    const { selectionStart: a, selectionEnd: b, value } = area;
    area.value = value.slice(0, a) + s + value.slice(b);
    area.setSelectionRange(a + s.length, a + s.length);
    w.input();
  };
  const key = (k: string, mods: Partial<KeyboardEventInit> = {}) => w.keydown(new KeyboardEvent('keydown', { key: k, ...mods }));
  const scrollToLine = (line: number) => {
    scroller.scrollTop = 24 + line * LINE;
    w.scroll();
  };
  return { w, area, scroller, numbers, edits, type, key, scrollToLine };
}

describe('SourceWindow', () => {
  it('holds a small note whole, numbered', () => {
    const { area, numbers, edits, type } = setup('a\nb\n');
    expect(area.value).toBe('a\nb\n');
    expect(numbers.textContent).toBe('1\n2\n3');
    area.setSelectionRange(1, 1);
    type('!');
    expect(edits).toEqual(['a!\nb\n']);
  });

  it('holds only lines around the view of a large note; edits land at their place in the whole', () => {
    const text = bigText(3000);
    const { w, area, edits, type, scrollToLine } = setup(text);
    expect(area.value.startsWith('line 1 ')).toBe(true);
    expect(area.value.length).toBeLessThan(text.length / 20);
    scrollToLine(1500);
    expect(area.value).toMatch(/^line 14\d\d /);
    const at = area.value.indexOf('line 1510 ');
    area.setSelectionRange(at, at);
    type('X');
    const expected = text.replace('line 1510 ', 'Xline 1510 ');
    expect(edits.at(-1)).toBe(expected);
    expect(w.fullText).toBe(expected);
    expect(w.selection()).toEqual({ start: expected.indexOf('Xline 1510') + 1, end: expected.indexOf('Xline 1510') + 1 });
  });

  it('brings the caret back before a key acts when the view scrolled away from it', () => {
    const text = bigText(3000);
    const { area, edits, type, key, scrollToLine } = setup(text);
    const at = area.value.indexOf('line 5 ');
    area.setSelectionRange(at, at);
    scrollToLine(2000);
    expect(area.value.includes('line 5 ')).toBe(false);
    key('y');
    type('y');
    expect(edits.at(-1)).toBe(text.replace('line 5 ', 'yline 5 '));
  });

  it('moves the window before the caret reaches its edge, so Backspace joins across it', () => {
    const text = bigText(3000);
    const { w, area, edits, type, key, scrollToLine } = setup(text);
    scrollToLine(1000);
    // A click at the start of the window's first line: nothing above it in the area.
    w.pointerdown();
    area.setSelectionRange(0, 0);
    const label = area.value.split(' ').slice(0, 2).join(' '); // "line N"
    key('Backspace');
    const i = area.selectionStart;
    expect(area.value.slice(i - 1, i + label.length)).toBe(`\n${label}`);
    area.value = area.value.slice(0, i - 1) + area.value.slice(i);
    area.setSelectionRange(i - 1, i - 1);
    type('');
    expect(edits.at(-1)).toBe(text.replace(`\n${label} `, `${label} `));
  });

  it('takes a window when a paste makes the note large, and holds it whole again when it shrinks', () => {
    const { w, area, edits, type } = setup('start\n');
    area.setSelectionRange(6, 6);
    const big = bigText(3000);
    type(big);
    expect(edits.at(-1)).toBe(`start\n${big}`);
    expect(area.value.length).toBeLessThan(big.length / 20);
    expect(w.selection()).toEqual({ start: big.length + 6, end: big.length + 6 });
    expect(area.value.endsWith('line 3000 ' + '·'.repeat(20))).toBe(true);
    area.setSelectionRange(0, area.value.length);
    w.keydown(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true }));
    type('x');
    expect(edits.at(-1)).toBe('x');
    expect(area.value).toBe('x');
  });

  it('selects the whole note with Ctrl+A and goes to its ends with Ctrl+Home and Ctrl+End', () => {
    const text = bigText(3000);
    const { w, area, edits, type, key, scrollToLine } = setup(text);
    scrollToLine(1200);
    key('a', { ctrlKey: true });
    expect(area.value).toBe(text);
    expect(w.selection()).toEqual({ start: 0, end: text.length });
    area.setSelectionRange(5, 5);
    key('End', { ctrlKey: true });
    expect(w.selection()).toEqual({ start: text.length, end: text.length });
    expect(area.value.length).toBeLessThan(text.length / 20);
    type('!');
    expect(edits.at(-1)).toBe(`${text}!`);
    key('Home', { ctrlKey: true });
    expect(w.selection()).toEqual({ start: 0, end: 0 });
    expect(area.value.startsWith('line 1 ')).toBe(true);
  });

  it('keeps the gutter numbers level with the window', () => {
    const { numbers, scrollToLine } = setup(bigText(3000));
    scrollToLine(2000);
    const first = Number(numbers.textContent!.split('\n')[0]);
    expect(parseFloat(numbers.style.top)).toBe(24 + (first - 1) * LINE);
    expect(first).toBeLessThanOrEqual(2001);
    expect(numbers.textContent!.split('\n')).toContain('2001');
  });
});
