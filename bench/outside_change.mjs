// One outside change in a folder of 10,000 notes, in the real app: another program renames a
// new version over one note, and the page paints that note's updated row. Printed as a ratio
// to what the page could not do faster by asking itself: one read_note round trip plus one
// frame. Most of the time is the watch's wait for the folder to be quiet (a sync writes many
// files at once), so the ratio says how much that wait and the event cost beyond it.
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, launchApp, makeTempHome, waitFor } from '../e2e/lib/harness.mjs';

const NOTES = 10000;
const CHANGES = Number(process.env.CHANGES ?? 9);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

const x = await startXvfb();
const home = makeTempHome('quobe-bench-');
const dir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
fs.mkdirSync(dir, { recursive: true });
let body = '';
while (body.length < 2048) body += 'Some words of a note, with a list:\n- one\n- two\n';
for (let i = 0; i < NOTES; i++) fs.writeFileSync(path.join(dir, `vault_n${i}.md`), body.slice(0, 2048));
const target = 'vault_n4321.md';

const app = await launchApp(x.display, { home });
try {
  await waitFor(() => app.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
  await app.click(
    await waitFor(async () => {
      for (const e of await app.findAll('.tab')) if ((await app.text(e)).trim() === 'Saved') return e;
      return null;
    }),
  );
  // The target row is put on screen by searching for its text; the rest of the list stays.
  await app.exec(
    `const s = document.querySelector('.search-input'); s.value = 'marker-'; s.dispatchEvent(new InputEvent('input', {bubbles: true}));`,
  );
  fs.writeFileSync(path.join(dir, target), 'marker-0');
  await waitFor(() => app.exec(`return !!document.querySelector('.note-row[data-filename="${target}"]')`), {
    what: 'the target row',
    timeout: 60000,
  });

  // The floor: one read_note round trip and the frame after it.
  const floor = await app.execAsync(`const done = arguments[arguments.length - 1]; const out = [];
    const one = (left) => {
      const t0 = performance.now();
      const id = Math.random();
      const onReply = (e) => {
        if (JSON.parse(e.detail).id !== id) return;
        document.removeEventListener('quobe-reply', onReply);
        requestAnimationFrame(() => setTimeout(() => {
          out.push(performance.now() - t0);
          left > 1 ? one(left - 1) : done(out);
        }, 0));
      };
      document.addEventListener('quobe-reply', onReply);
      document.dispatchEvent(new CustomEvent('quobe-invoke',
        {detail: JSON.stringify({id, cmd: 'read_note', args: {filename: '${target}'}})}));
    };
    one(${CHANGES});`);

  const changes = [];
  for (let i = 1; i <= CHANGES; i++) {
    const text = `marker-${i}`;
    await app.exec(`const text = arguments[0], file = arguments[1];
      window.__painted = null;
      const check = () => {
        const row = document.querySelector('.note-row[data-filename="' + file + '"] .note-preview');
        if (row && row.textContent === text) requestAnimationFrame(() => setTimeout(() => {
          window.__painted = performance.timeOrigin + performance.now();
        }, 0));
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);`, text, target);
    const tmp = path.join(dir, `.sync-${i}.tmp`);
    fs.writeFileSync(tmp, text);
    const renamed = performance.timeOrigin + performance.now();
    fs.renameSync(tmp, path.join(dir, target));
    const painted = await waitFor(() => app.exec('return window.__painted'), { what: 'the row painted' });
    changes.push(painted - renamed);
  }

  const f = pct(floor, 50);
  const c = pct(changes, 50);
  console.log(`outside change in ${NOTES} notes: rename -> updated row painted`);
  console.log(`  median ${c.toFixed(1)} ms  max ${Math.max(...changes).toFixed(1)} ms  (${changes.length} changes)`);
  console.log(`  read_note round trip + one frame: median ${f.toFixed(1)} ms`);
  console.log(`  ratio ${(c / f).toFixed(1)}  (the watch waits ~200 ms for the folder to be quiet)`);
} finally {
  await app.stop();
  x.stop();
  home.remove();
}
