// The editor with a large note, in the real app: a 1 MiB, 20,000-line Markdown note in split
// view with line numbers. Prints, from the page's own performance timeline:
//   - open: click on the note's row to the first frame painted with the note in it;
//   - key: key press (the key event's time stamp) to the end of the next frame painted after
//     it, for real key presses sent through the driver, with the same typing into a short
//     note as the floor that the engine's frame pacing sets;
//   - preview: key press to the preview showing the change.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, launchApp, makeTempHome, waitFor } from '../e2e/lib/harness.mjs';

const SIZE = 1 << 20;
const LINES = 20000;
const OPENS = Number(process.env.OPENS ?? 7);
const KEYS = Number(process.env.KEYS ?? 160);
const KEY_GAP_MS = 90;
const VIEW = process.env.VIEW ?? 'split';

/** Mixed Markdown (headings, paragraphs, lists, code, quotes, tables) of exactly SIZE bytes and LINES lines. */
function bigNote() {
  const words = 'alpha beta gamma delta epsilon zeta theta kappa lambda sigma omega quick brown fox jumps'.split(' ');
  const text = (n, seed) => Array.from({ length: n }, (_, i) => words[(seed * 7 + i * 3) % words.length]).join(' ');
  const lines = [];
  for (let i = 0; lines.length < LINES; i++) {
    const k = i % 50;
    if ([1, 8, 14, 23, 28, 35, 42, 49].includes(k)) lines.push('');
    else if (k === 0) lines.push(`## Section ${i / 50 + 1}`);
    else if (k < 8) lines.push(text(8 + (i % 5), i) + (k === 4 ? ' **bold** and `code`' : ''));
    else if (k < 14) lines.push(`- ${text(6 + (i % 4), i)} [link](https://example.org/${i})`);
    else if (k === 15) lines.push('```js');
    else if (k < 22) lines.push(`const v${i} = ${i}; // ${text(5, i)}`);
    else if (k === 22) lines.push('```');
    else if (k < 28) lines.push(`> ${text(9, i)}`);
    else if (k === 29) lines.push('| a | b | c |');
    else if (k === 30) lines.push('|---|---|---|');
    else if (k < 35) lines.push(`| ${i} | ${text(2, i)} | *${text(1, i)}* |`);
    else lines.push(text(9 + (i % 6), i) + '.');
  }
  let body = lines.join('\n');
  if (body.length > SIZE) throw new Error(`generated note too large: ${body.length}`);
  // Pad the paragraph lines evenly up to the exact size.
  let missing = SIZE - body.length;
  for (let i = 0; missing > 0; i = (i + 1) % lines.length) {
    if (!/^[a-z]/.test(lines[i])) continue;
    const add = Math.min(missing, 24);
    lines[i] += ` ${'x'.repeat(add - 1)}`;
    missing -= add;
  }
  body = lines.join('\n');
  return body;
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const fmt = (v) => `${v.toFixed(1)} ms`;

const big = bigNote();
if (big.length !== SIZE || big.split('\n').length !== LINES) throw new Error('note size');

const x = await startXvfb();
const home = makeTempHome('quobe-bench-');
const dir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
fs.mkdirSync(dir, { recursive: true });
fs.writeFileSync(path.join(dir, 'temp_Big.md'), `<!-- ephemeral -->\n${big}`);
fs.writeFileSync(path.join(dir, 'temp_Small.md'), '<!-- ephemeral -->\n# Small\n\nA short note.\n');
const old = new Date(Date.now() - 60_000);
fs.utimesSync(path.join(dir, 'temp_Big.md'), old, old);

const app = await launchApp(x.display, { home });
try {
  await waitFor(async () => (await app.exec(`return document.querySelector('.title-input')?.value`)) === 'Small', {
    what: 'first note open',
  });
  await app.exec(`document.dispatchEvent(new CustomEvent('quobe-event',
    {detail: JSON.stringify({event: arguments[0], payload: null})}))`, `menu-view-${VIEW}`);
  await waitFor(() => app.exec(`return !!document.querySelector('.markdown-preview') === arguments[0] && !!document.querySelector('.line-gutter')`, VIEW !== 'edit'), {
    what: 'split view with line numbers',
  });

  // Probes: every measure goes onto the page's performance timeline.
  await app.exec(`
    const B = (window.__bench = { typing: false, keys: [], preview: [], opens: [], pendingKeys: [] });
    const afterNextFrame = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
    document.addEventListener('keydown', (e) => {
      if (!B.typing) return;
      const start = e.timeStamp;
      B.pendingKeys.push(start);
      afterNextFrame(() => {
        const m = performance.measure('key-to-frame', { start, end: performance.now() });
        B.keys.push(m.duration);
      });
    }, true);
    new MutationObserver(() => {
      const now = performance.now();
      for (const start of B.pendingKeys.splice(0)) {
        B.preview.push(performance.measure('key-to-preview', { start, end: now }).duration);
      }
    }).observe(document.querySelector('.markdown-preview') || document.body, { childList: true, subtree: true, characterData: true });
    document.addEventListener('click', (e) => {
      if (!e.target.closest || !e.target.closest('.note-row[data-filename="temp_Big.md"]')) return;
      const start = e.timeStamp;
      const check = () => {
        const ta = document.querySelector('.editor-textarea');
        if (ta && ta.value.startsWith('## Section 1\\n')) afterNextFrame(() =>
          B.opens.push(performance.measure('open-note', { start, end: performance.now() }).duration));
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, true);
  `);

  const clickRow = async (name) => app.click(await app.find(`.note-row[data-filename="${name}"] .note-open`));
  const previewSettled = async () => {
    // The rest of a long preview fills in after the open; wait until it has.
    let last = -1;
    await waitFor(
      async () => {
        const empty = await app.exec(`return document.querySelectorAll('.md-piece:empty').length`);
        const done = empty === last;
        last = empty;
        return done;
      },
      { timeout: 60000, interval: 700, what: 'preview filled in' },
    );
  };

  for (let i = 0; i < OPENS; i++) {
    await clickRow('temp_Small.md');
    await waitFor(async () => (await app.exec(`return document.querySelector('.title-input').value`)) === 'Small');
    await sleep(300);
    await clickRow('temp_Big.md');
    await waitFor(async () => (await app.exec('return __bench.opens.length')) === i + 1, { what: 'open measured' });
    await previewSettled();
  }
  const opens = await app.exec('return __bench.opens');

  /** Types KEYS real key presses into the middle of the open note, one every KEY_GAP_MS. */
  async function type() {
    // Scroll to the middle of the note and put the caret at the end of a line on screen.
    await app.exec(`const sc = document.querySelector('.source-pane');
      sc.scrollTop = (sc.scrollHeight - sc.clientHeight) / 2; sc.dispatchEvent(new Event('scroll'));`);
    await sleep(300);
    await app.exec(`const sc = document.querySelector('.source-pane'), ta = document.querySelector('.editor-textarea');
      ta.focus({preventScroll: true});
      const top = parseFloat(ta.style.top || '0'), lh = 22, line = Math.max(0, Math.floor((sc.scrollTop - top) / lh) + 10);
      let at = 0; for (let i = 0; i < line && at >= 0; i++) at = ta.value.indexOf('\\n', at) + 1;
      const end = ta.value.indexOf('\\n', at); ta.setSelectionRange(end < 0 ? ta.value.length : end, end < 0 ? ta.value.length : end);
      Object.assign(__bench, { typing: true, keys: [], preview: [], pendingKeys: [] });`);
    const letters = 'the quick brown fox jumps over the lazy dog ';
    for (let done = 0; done < KEYS; ) {
      const actions = [];
      for (let i = 0; i < 40 && done < KEYS; i++, done++) {
        const key = done % 40 === 39 ? '\uE007' : letters[done % letters.length];
        actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'pause', duration: KEY_GAP_MS });
      }
      await app.keys([{ type: 'key', id: 'kb', actions }]);
    }
    await sleep(500);
    return app.exec('__bench.typing = false; return {keys: __bench.keys, preview: __bench.preview}');
  }

  const bigRun = await type();
  await clickRow('temp_Small.md');
  await waitFor(async () => (await app.exec(`return document.querySelector('.title-input').value`)) === 'Small');
  const smallRun = await type();

  const k95 = pct(bigRun.keys, 95);
  const floor95 = pct(smallRun.keys, 95);
  console.log(`notes editor: ${SIZE} bytes, ${LINES} lines, split view, line numbers on`);
  console.log(`  open note (click to painted)    median ${fmt(pct(opens, 50))}  max ${fmt(Math.max(...opens))}  (target <= 150 ms, ${opens.length} opens)`);
  console.log(`  key to next painted frame       p50 ${fmt(pct(bigRun.keys, 50))}  p95 ${fmt(k95)}  (target p95 <= 16 ms, ${bigRun.keys.length} keys)`);
  console.log(`    same typing in a short note   p50 ${fmt(pct(smallRun.keys, 50))}  p95 ${fmt(floor95)}  (frame pacing floor)`);
  console.log(`    ratio large / short note p95  ${(k95 / floor95).toFixed(2)}`);
  console.log(`  key to preview updated          p50 ${fmt(pct(bigRun.preview, 50))}  p95 ${fmt(pct(bigRun.preview, 95))}  (target <= 250 ms)`);
} finally {
  await app.stop();
  x.stop();
  home.remove();
}
