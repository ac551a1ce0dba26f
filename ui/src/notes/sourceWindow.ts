// The lined editor: lines one row high (no wrapping), line numbers beside them, and, for a
// large note, only a window of lines inside the text area.
//
// The engine lays out a text area's whole text again on every keystroke (about a second for
// 1 MiB here), so a large note keeps only the lines around the visible part in the text area,
// placed at their own height inside a scrolling canvas as tall as all the lines. The window
// follows scrolling and the caret; the note's full text is the text before the window, the
// area's text and the text after it. A small note has all its lines in the window, and then
// this is an ordinary text area with numbers beside it.
import { lineCount } from './model';
import { dom } from '../dom';

/** Notes up to this size keep all their lines in the text area. */
export const WHOLE_NOTE_CHARS = 32 * 1024;
/** Lines kept above and below the visible part of a large note. */
const MARGIN = 8;
/** The window moves once the caret comes this close to one of its inner edges. */
const EDGE = 4;
const OVERSCAN = 60;
export const PAD = 24;

export interface Selection {
  start: number;
  end: number;
}

function lineStart(text: string, line: number): number {
  let at = 0;
  for (let i = 0; i < line; i++) {
    const nl = text.indexOf('\n', at);
    if (nl < 0) return text.length;
    at = nl + 1;
  }
  return at;
}

export class SourceWindow {
  private text = '';
  private before = '';
  private after = '';
  private first = 0; // first line in the window
  private winLines = 1;
  private lines = 1;
  private whole = true;
  /** All lines shown for a select-all in a large note, until the selection collapses. */
  private forcedWhole = false;
  /** The selection in note offsets while the window does not hold it. */
  private away: Selection | null = null;
  private pitch = 0;
  private numFrom = 0;
  private numTo = 0;
  /**
   * Set while an edit is handed out: the same text comes straight back through `setText`, and
   * comparing it there would join the whole note into one string on every keystroke.
   */
  private handingOut = false;

  constructor(
    private readonly scroller: HTMLElement,
    private readonly canvas: HTMLElement,
    private readonly area: HTMLTextAreaElement,
    private readonly numbers: HTMLElement | null,
    private readonly onEdit: (text: string) => void,
  ) {
    this.measure();
  }

  get fullText(): string {
    return this.text;
  }

  /** A text from elsewhere (another note, a palette action): shown from the current scroll position. */
  setText(text: string): void {
    if (this.handingOut || text === this.text) return;
    this.text = text;
    this.lines = lineCount(text);
    this.whole = text.length <= WHOLE_NOTE_CHARS;
    this.forcedWhole = false;
    this.away = null;
    this.moveTo(this.visibleFirst(), null);
    this.area.setSelectionRange(0, 0);
  }

  /** The selection in offsets of the whole note. */
  selection(): Selection {
    if (this.away) return { ...this.away };
    const base = this.before.length;
    return { start: base + this.area.selectionStart, end: base + this.area.selectionEnd };
  }

  input(): void {
    const win = this.area.value;
    const after = this.lines - this.first - this.winLines;
    this.text = this.before + win + this.after;
    const n = lineCount(win);
    if (n !== this.winLines) {
      this.winLines = n;
      this.lines = this.first + n + after;
      this.place();
    }
    this.away = null;
    this.fitWidth();
    this.resize();
    this.handingOut = true;
    try {
      this.onEdit(this.text);
    } finally {
      this.handingOut = false;
    }
  }

  /** A note that grows past the limit (a large paste) gets a window; one that shrinks well below it is held whole. */
  private resize(): void {
    const n = this.text.length;
    if (this.forcedWhole && n <= WHOLE_NOTE_CHARS) this.forcedWhole = false;
    if (this.forcedWhole) this.leaveWhole();
    else if (this.whole && n > WHOLE_NOTE_CHARS) {
      this.whole = false;
      const sel = this.selection();
      this.moveAround(sel.end, sel);
      this.revealLine(this.lineOf(sel.end));
    } else if (!this.whole && n < WHOLE_NOTE_CHARS * 0.75) {
      this.whole = true;
      this.moveTo(0, this.selection());
    }
  }

  scroll(): void {
    this.renderNumbers();
    if (this.forcedWhole) this.leaveWhole();
    if (this.whole) return;
    const top = this.visibleFirst();
    const bottom = top + this.visibleLines();
    const last = this.first + this.winLines;
    if ((this.first > 0 && top < this.first + MARGIN / 2) || (last < this.lines && bottom > last - MARGIN / 2)) {
      this.moveTo(top, this.selection());
    }
  }

  /** Before a key acts, the window holds the caret with room around it. */
  keydown(e: KeyboardEvent): void {
    if (this.forcedWhole) this.leaveWhole();
    if (this.whole) return;
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      this.showAll();
      return;
    }
    if (ctrl && (e.key === 'Home' || e.key === 'End')) {
      e.preventDefault();
      const sel = this.selection();
      const at = e.key === 'Home' ? 0 : this.text.length;
      const anchor = e.shiftKey ? (e.key === 'Home' ? sel.end : sel.start) : at;
      const range = { start: Math.min(anchor, at), end: Math.max(anchor, at) };
      this.moveAround(at, range);
      this.revealLine(this.lineOf(at));
      return;
    }
    if (['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'].includes(e.key)) return;
    const sel = this.selection();
    const caretLine = this.lineOf(sel.end);
    if (this.away || this.nearEdge(caretLine)) {
      this.moveAround(sel.end, sel);
      this.revealLine(caretLine);
    }
  }

  /** Places the selection (in note offsets), moving the window only when it must. */
  restore(sel: Selection): void {
    const start = this.before.length;
    const inside = sel.start >= start && sel.end <= start + this.area.value.length;
    if (inside && (this.whole || !this.nearEdge(this.lineOf(sel.end)))) {
      this.away = null;
      this.area.setSelectionRange(sel.start - start, sel.end - start);
    } else {
      this.moveAround(sel.end, sel);
    }
    this.revealLine(this.lineOf(sel.end));
  }

  private nearEdge(line: number): boolean {
    const last = this.first + this.winLines;
    return (this.first > 0 && line - this.first < EDGE) || (last < this.lines && last - line <= EDGE);
  }

  /** A click puts the caret where it lands, inside the window. */
  pointerdown(): void {
    this.away = null;
  }

  private showAll(): void {
    const top = this.scroller.scrollTop;
    this.whole = this.forcedWhole = true;
    this.moveTo(0, null);
    this.area.setSelectionRange(0, this.area.value.length);
    this.scroller.scrollTop = top;
  }

  private leaveWhole(): void {
    if (this.area.selectionStart !== this.area.selectionEnd) return;
    this.forcedWhole = false;
    this.whole = false;
    this.moveTo(this.visibleFirst(), this.selection());
  }

  private moveAround(offset: number, sel: Selection): void {
    const line = this.lineOf(offset);
    this.moveTo(line - Math.floor(this.visibleLines() / 2), sel);
  }

  /** Rebuilds the window from the given first visible line, keeping the selection if it fits. */
  private moveTo(visibleFirst: number, sel: Selection | null): void {
    const text = this.text;
    let from = 0;
    let to = this.lines;
    if (!this.whole) {
      from = Math.max(0, visibleFirst - MARGIN);
      to = Math.min(this.lines, visibleFirst + this.visibleLines() + MARGIN);
    }
    const start = lineStart(text, from);
    let end = to >= this.lines ? text.length : lineStart(text, to) - 1;
    if (end < start) end = start;
    this.before = text.slice(0, start);
    this.after = text.slice(end);
    this.first = from;
    const win = text.slice(start, end);
    this.winLines = lineCount(win);
    this.area.value = win;
    this.place();
    this.fitWidth();
    if (sel && sel.start >= start && sel.end <= end) {
      this.away = null;
      this.area.setSelectionRange(sel.start - start, sel.end - start);
    } else {
      this.away = sel;
    }
  }

  private lineOf(offset: number): number {
    if (offset >= this.before.length && offset <= this.before.length + this.area.value.length) {
      return this.first + lineCount(this.area.value.slice(0, offset - this.before.length)) - 1;
    }
    return lineCount(this.text.slice(0, offset)) - 1;
  }

  private revealLine(line: number): void {
    const y = PAD + line * this.pitch;
    const view = this.scroller.clientHeight;
    if (y < this.scroller.scrollTop || y + this.pitch > this.scroller.scrollTop + view) {
      this.scroller.scrollTop = Math.max(0, y - view / 2);
    }
  }

  private place(): void {
    this.canvas.style.height = `${PAD * 2 + this.lines * this.pitch}px`;
    this.area.style.top = `${PAD + this.first * this.pitch}px`;
    // One spare row, so that the area never has anything of its own to scroll.
    this.area.style.height = `${(this.winLines + 1) * this.pitch}px`;
    this.numTo = 0;
    if (this.numbers?.parentElement) {
      const digits = String(this.lines).length;
      this.numbers.parentElement.style.width = `max(44px, calc(${digits}ch + 22px))`;
    }
    this.renderNumbers();
  }

  /**
   * The area is as wide as its longest line, so that the canvas scrolls sideways instead. It
   * grows in large steps: each change of its width lays out all its lines again.
   */
  private fitWidth(): void {
    const a = this.area;
    if (a.scrollWidth > a.clientWidth) a.style.width = `${a.scrollWidth + 400}px`;
  }

  private visibleFirst(): number {
    return Math.max(0, Math.floor((this.scroller.scrollTop - PAD) / this.pitch));
  }

  private visibleLines(): number {
    return Math.ceil((this.scroller.clientHeight || 800) / this.pitch) + 1;
  }

  private renderNumbers(): void {
    const el = this.numbers;
    if (!el) return;
    const first = this.visibleFirst();
    const last = Math.min(this.lines, first + this.visibleLines());
    if (this.numTo > 0 && first >= this.numFrom && last <= this.numTo && this.numTo <= this.lines) return;
    this.numFrom = Math.max(0, first - OVERSCAN);
    this.numTo = Math.min(this.lines, last + OVERSCAN);
    let out = '';
    for (let i = this.numFrom + 1; i <= this.numTo; i++) out += i === this.numTo ? `${i}` : `${i}\n`;
    el.style.top = `${PAD + this.numFrom * this.pitch}px`;
    el.textContent = out;
  }

  /**
   * The distance between two lines as the engine lays them out, which may differ from the
   * style's line height (WebKit rounds 22.4 px down to 22 px); numbers and window take it.
   */
  private measure(): void {
    const style = getComputedStyle(this.area);
    const probe = dom.createElement('div');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;padding:0;border:0';
    probe.style.fontFamily = style.fontFamily;
    probe.style.fontSize = style.fontSize;
    probe.style.lineHeight = style.lineHeight;
    probe.textContent = `${'0\n'.repeat(99)}0`;
    this.canvas.appendChild(probe);
    this.pitch = probe.getBoundingClientRect().height / 100 || parseFloat(style.lineHeight) || 22;
    probe.remove();
    if (this.numbers) this.numbers.style.lineHeight = `${this.pitch}px`;
  }
}
