// The line-number gutter. Only the numbers near the visible part of the text are in the
// document; a spacer as tall as all the lines keeps the gutter's scroll range equal to the
// text area's, whose scroll position it copies.
import { lineCount } from './model';

const OVERSCAN = 60;

export class Gutter {
  private readonly spacer: HTMLDivElement;
  private readonly numbers: HTMLDivElement;
  private lines = 0;
  private from = 0;
  private to = 0;
  private lineHeight = 0;
  private padTop = 0;

  constructor(
    private readonly el: HTMLElement,
    private readonly area: HTMLTextAreaElement,
  ) {
    this.spacer = document.createElement('div');
    this.spacer.className = 'gutter-spacer';
    this.numbers = document.createElement('div');
    this.numbers.className = 'gutter-numbers';
    this.spacer.appendChild(this.numbers);
    el.replaceChildren(this.spacer);
  }

  /** The gutter follows the text's line count. */
  setText(text: string): void {
    const n = lineCount(text);
    if (n === this.lines) return;
    this.lines = n;
    this.measure();
    // The spacer also covers the area's bottom padding and a horizontal scroll bar.
    this.spacer.style.height = `${this.padTop * 2 + n * this.lineHeight + 32}px`;
    this.from = this.to = 0;
    this.sync();
  }

  /** Takes the text area's scroll position and renders the numbers around it. */
  sync(): void {
    const top = this.area.scrollTop;
    this.el.scrollTop = top;
    if (this.lineHeight === 0) return;
    const first = Math.max(0, Math.floor((top - this.padTop) / this.lineHeight));
    const visible = Math.ceil((this.area.clientHeight || 800) / this.lineHeight) + 1;
    const last = Math.min(this.lines, first + visible);
    if (first >= this.from && last <= this.to && this.to > 0) return;
    this.from = Math.max(0, first - OVERSCAN);
    this.to = Math.min(this.lines, last + OVERSCAN);
    let out = '';
    for (let i = this.from + 1; i <= this.to; i++) out += i === this.to ? `${i}` : `${i}\n`;
    this.numbers.style.top = `${this.padTop + this.from * this.lineHeight}px`;
    this.numbers.textContent = out;
  }

  /**
   * The distance between two lines as the engine lays them out, which may differ from the
   * style's line height (WebKit rounds 22.4 px down to 22 px); the numbers take the same.
   */
  private measure(): void {
    if (this.lineHeight !== 0) return;
    const style = getComputedStyle(this.area);
    const probe = document.createElement('div');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;padding:0;border:0';
    probe.style.fontFamily = style.fontFamily;
    probe.style.fontSize = style.fontSize;
    probe.style.lineHeight = style.lineHeight;
    probe.textContent = `${'0\n'.repeat(99)}0`;
    this.el.appendChild(probe);
    this.lineHeight = probe.getBoundingClientRect().height / 100 || parseFloat(style.lineHeight) || 22;
    probe.remove();
    this.padTop = parseFloat(style.paddingTop) || 0;
    this.numbers.style.lineHeight = `${this.lineHeight}px`;
  }
}
