// The notes workspace in the real app, with real note files in the launch's data home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, launchApp, waitFor, BUILD } from './lib/harness.mjs';
import { holdConfirmQuit, heldConfirmQuits, releaseConfirmQuit } from './lib/hold-quit.mjs';

const CTRL = '\uE009';
// Screenshots of the three views are kept only when asked for, in the folder this names.
const SHOTS = process.env.QUOBE_SCREENSHOTS;

let x;
let app;
let notesDir;

const files = () => (fs.existsSync(notesDir) ? fs.readdirSync(notesDir).filter((f) => f.endsWith('.md')).sort() : []);
const read = (f) => fs.readFileSync(path.join(notesDir, f), 'utf8');
const waitFile = (f, what = f) => waitFor(() => fs.existsSync(path.join(notesDir, f)), { what });
const value = (css) => app.exec(`return document.querySelector(${JSON.stringify(css)})?.value ?? null`);
const textOf = (css) => app.exec(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
const rows = () => app.exec(`return [...document.querySelectorAll('.note-row')].map((r) => r.dataset.filename)`);
const emit = (event) =>
  app.exec(
    `document.dispatchEvent(new CustomEvent('quobe-event', {detail: JSON.stringify({event: arguments[0], payload: null})}))`,
    event,
  );
const ctrl = (key) =>
  app.keys([
    {
      type: 'key',
      id: 'kb',
      actions: [
        { type: 'keyDown', value: CTRL },
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        { type: 'keyUp', value: CTRL },
      ],
    },
  ]);
/** Puts text into a field the way typing does, for texts with line breaks. */
const setField = (css, text) =>
  app.exec(
    `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1];
     el.dispatchEvent(new InputEvent('input', {bubbles: true}));`,
    css,
    text,
  );
const clickRow = async (filename) => app.click(await app.find(`.note-row[data-filename="${filename}"] .note-open`));
// The driver reads no text from an element still fading in, so a dialog's buttons are looked
// for again until their text shows.
const clickText = async (css, text) => {
  const el = await waitFor(
    async () => {
      for (const e of await app.findAll(css)) if ((await app.text(e)).trim() === text) return e;
      return null;
    },
    { what: `${css} with text ${text}` },
  );
  return app.click(el);
};
/** Records every command the page sends, with the page's clock, in window.__calls. */
const recordCalls = () =>
  app.exec(`window.__calls = []; if (!window.__recording) { window.__recording = true;
    window.addEventListener('quobe-invoke', (e) => { const d = JSON.parse(e.detail);
      window.__calls.push({cmd: d.cmd, args: d.args, at: performance.now()}); }, true); }`);
const calls = () => app.exec('return window.__calls');
const shot = async (name) => {
  if (SHOTS) await app.screenshot(path.join(SHOTS, name));
};
const closeButton = async () =>
  execFileSync(path.join(BUILD, 'tests/x11_close_window'), [await app.windowId()], {
    env: { ...process.env, DISPLAY: x.display },
  });

before(async () => {
  x = await startXvfb();
  app = await launchApp(x.display);
  notesDir = path.join(app.home.dataHome, 'tovrin-quobe', 'notes');
  await waitFor(() => app.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
  await recordCalls();
});

after(async () => {
  await app?.stop();
  x?.stop();
});

test('typing autosaves once, 400 ms after the last key, as a draft with its marker; spaces around the title are dropped', async () => {
  assert.deepEqual(files(), []);
  assert.equal(await textOf('.note-filename'), 'unsaved.md');
  // Taken before the page's own handler starts its timer.
  await app.exec(`window.__lastInput = 0;
    document.addEventListener('input', () => (window.__lastInput = performance.now()), true);`);
  // The text first: while the title is blank nothing is written, so the title's last key
  // starts the one write.
  await app.type(await app.find('.editor-textarea'), 'first line');
  await app.type(await app.find('.title-input'), 'Plan ');
  await waitFile('temp_Plan.md');
  assert.equal(read('temp_Plan.md'), '<!-- ephemeral -->\nfirst line');
  await sleep(600);
  const writes = (await calls()).filter((c) => c.cmd === 'write_note');
  assert.equal(writes.length, 1, 'one write for the whole burst of typing');
  assert.deepEqual(writes[0].args, { title: 'Plan', content: 'first line', isEphemeral: true, previousFilename: null, baseVersion: null });
  const last = await app.exec('return window.__lastInput');
  assert.ok(writes[0].at - last >= 399, `written ${writes[0].at - last} ms after the last key`);
  assert.equal(await value('.title-input'), 'Plan ', 'the field keeps what was typed');
  assert.equal(await textOf('.note-filename'), 'temp_Plan.md');
  assert.deepEqual(await rows(), ['temp_Plan.md']);
  assert.equal(await textOf('.save-feedback'), 'Draft saved');
});

test('a title change renames the note file and moves its row first', async () => {
  await app.click(await app.find('.new-draft'));
  await waitFor(async () => (await rows()).length === 2, { what: 'new draft row' });
  const draft = (await rows())[0];
  assert.match(draft, /^temp_Note_.+\.md$/);
  await clickRow('temp_Plan.md');
  await waitFor(async () => (await value('.title-input')) === 'Plan', { what: 'Plan open' });
  await app.type(await app.find('.title-input'), ' B');
  await waitFile('temp_Plan_B.md');
  // The new file is written before the old one is removed.
  await waitFor(() => !fs.existsSync(path.join(notesDir, 'temp_Plan.md')), { what: 'the old file gone' });
  assert.deepEqual(await rows(), ['temp_Plan_B.md', draft]);
});

test('opening another note writes a pending edit first', async () => {
  const draft = (await rows())[1];
  await app.type(await app.find('.editor-textarea'), '!');
  await clickRow(draft);
  await waitFor(async () => (await textOf('.note-filename')) === draft, { what: 'other note open' });
  assert.equal(read('temp_Plan_B.md'), '<!-- ephemeral -->\nfirst line!');
});

test('Ctrl+S promotes a draft; the menu Save keeps a draft a draft', async () => {
  const draft = await textOf('.note-filename');
  await app.type(await app.find('.editor-textarea'), 'draft text');
  await emit('menu-save');
  await waitFor(() => read(draft).endsWith('draft text'), { what: 'menu save' });
  assert.equal(await textOf('.save-feedback'), 'Draft saved');
  assert.equal(await textOf('.kind-toggle'), '✧ Scratchpad Draft');

  await clickRow('temp_Plan_B.md');
  await waitFor(async () => (await value('.title-input')) === 'Plan B', { what: 'Plan B open' });
  await ctrl('s');
  await waitFile('vault_Plan_B.md');
  assert.equal(fs.existsSync(path.join(notesDir, 'temp_Plan_B.md')), false);
  assert.equal(read('vault_Plan_B.md'), 'first line!', 'a saved note has no marker');
  await waitFor(async () => (await textOf('.save-feedback')) === 'Saved', { what: 'Saved' });
  assert.equal(await textOf('.kind-toggle'), '🔒 Saved Note');
  assert.equal(await value('.title-input'), 'Plan B', 'still open');
  assert.deepEqual(await rows(), [draft], 'gone from the Scratchpad list');
});

test('a blank title is never autosaved; Ctrl+S saves it as "Untitled note"', async () => {
  const [draft] = await rows();
  await clickRow(draft);
  await waitFor(async () => (await textOf('.note-filename')) === draft, { what: 'draft open' });
  await app.click(await app.find(`.note-row[data-filename="${draft}"] .note-delete`));
  await waitFor(async () => (await rows()).length === 0, { what: 'row deleted' });
  assert.equal(fs.existsSync(path.join(notesDir, draft)), false);
  assert.equal(await textOf('.note-filename'), 'unsaved.md');
  assert.equal(await value('.title-input'), '');
  const before = files();
  await app.type(await app.find('.editor-textarea'), 'no title yet');
  await sleep(900);
  assert.deepEqual(files(), before, 'nothing written without a title');
  await ctrl('s');
  await waitFile('vault_Untitled_note.md');
  assert.equal(read('vault_Untitled_note.md'), 'no title yet');
  assert.equal(await value('.title-input'), 'Untitled note');
});

test('an autosave due on the Secrets tab writes nothing; the text stays for the next save', async () => {
  await app.type(await app.find('.editor-textarea'), ' + secret-tab edit');
  await clickText('.tab', 'Secrets');
  await sleep(900);
  assert.equal(read('vault_Untitled_note.md'), 'no title yet');
  await clickText('.tab', 'Saved');
  await waitFor(async () => (await value('.editor-textarea')) === 'no title yet + secret-tab edit', { what: 'text kept' });
  await emit('menu-save');
  await waitFor(() => read('vault_Untitled_note.md') === 'no title yet + secret-tab edit', { what: 'next save' });
});

test('two New Draft commands in the same second keep both notes', async () => {
  // The page's clock stands still until both drafts exist, so both get the same name.
  await app.exec(`const Real = Date, fixed = Real.now();
    window.__realDate = Real;
    window.Date = class extends Real {
      constructor(...a) { super(...(a.length ? a : [fixed])); }
      static now() { return fixed; }
    };
    for (let i = 0; i < 2; i++) document.dispatchEvent(new CustomEvent('quobe-event',
      {detail: JSON.stringify({event: 'menu-new-draft', payload: null})}));`);
  try {
    await waitFor(() => files().filter((f) => /^temp_Note_.+_2\.md$/.test(f)).length === 1, { what: 'second draft' });
  } finally {
    await app.exec('window.Date = window.__realDate');
  }
  const second = files().find((f) => /_2\.md$/.test(f));
  const first = second.replace(/_2\.md$/, '.md');
  assert.ok(files().includes(first));
  assert.equal(read(first), '<!-- ephemeral -->\n');
  await waitFor(async () => (await rows()).join() === [second, first].join(), { what: 'both rows' });
  assert.equal(await textOf('.note-filename'), second);
});

test('searching for "ephemeral" lists every draft and no saved note', async () => {
  await app.type(await app.find('.search-input'), 'EPHEMERAL');
  const drafts = files().filter((f) => f.startsWith('temp_'));
  assert.equal(drafts.length, 2);
  await waitFor(async () => (await rows()).sort().join() === drafts.join(), { what: 'every draft listed' });
  await clickText('.tab', 'Saved');
  await waitFor(async () => (await textOf('.note-list')) === 'No notes found. Click New Draft to start writing.', {
    what: 'empty list text',
  });
  await setField('.search-input', '');
  await waitFor(async () => (await rows()).length === 2, { what: 'saved notes again' });
  await clickText('.tab', 'Scratchpad');
});

test('the gutter numbers the lines and follows the scrolling of the text', async () => {
  for (const [text, numbers] of [
    ['', '1'],
    ['a\nb\n', '1\n2\n3'],
  ]) {
    await setField('.editor-textarea', text);
    await waitFor(async () => (await textOf('.gutter-numbers')) === numbers, { what: `numbers for ${JSON.stringify(text)}` });
  }
  const long = Array.from({ length: 400 }, (_, i) => `line ${i + 1}`).join('\n');
  await setField('.editor-textarea', long);
  const pos = await app.execAsync(`const done = arguments[0];
    const pane = document.querySelector('.source-pane'), ta = document.querySelector('.editor-textarea');
    // The engine's own line pitch in the text area: its text's height with no room to spare.
    const h = ta.style.height; ta.style.height = '0px'; const pitch = ta.scrollHeight / 400; ta.style.height = h;
    pane.scrollTop = 5000;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const top = ta.getBoundingClientRect().top, view = pane.getBoundingClientRect().top;
      const line = Math.ceil((view - top) / pitch) + 1; // first line fully in view, counted from 1
      const y = top + (line - 1) * pitch + pitch / 2;
      const t = document.querySelector('.gutter-numbers').firstChild;
      const range = document.createRange();
      let at = null;
      for (let i = 0, n = Number(t.data.split('\\n')[0]); i < t.data.length; n++) {
        const end = t.data.indexOf('\\n', i); const stop = end < 0 ? t.data.length : end;
        range.setStart(t, i); range.setEnd(t, stop);
        const r = range.getBoundingClientRect();
        if (r.top <= y && y <= r.bottom) { at = n; break; }
        i = stop + 1;
      }
      done({scrolled: pane.scrollTop, line, at});
    }));`);
  assert.ok(pos.scrolled > 4000, 'the text scrolled');
  assert.equal(pos.at, pos.line, 'the number beside a line is its own');

  // "# Lines" takes the gutter away and brings it back; the text stays.
  await app.click(await app.find('.lines-toggle'));
  await waitFor(async () => (await app.findAll('.line-gutter')).length === 0, { what: 'gutter hidden' });
  assert.equal(await value('.editor-textarea'), long);
  await app.click(await app.find('.lines-toggle'));
  await waitFor(async () => (await app.findAll('.line-gutter')).length === 1, { what: 'gutter back' });
  assert.equal(await value('.editor-textarea'), long);
});

test('the preview renders Markdown without scripts or event handlers, and its links never navigate', async () => {
  await app.exec('window.__alive = true');
  await emit('menu-view-split');
  await setField(
    '.editor-textarea',
    '# Head\n\n<script>window.__ran = 1</script>\n\n<img src="x" onerror="window.__ran = 2">\n\nsay onward=now\n\n' +
      '<meta http-equiv="refresh" content="0">\n\n[rel](other.md)',
  );
  await waitFor(async () => (await textOf('.markdown-preview h1')) === 'Head', { what: 'preview' });
  const html = await app.exec(`return document.querySelector('.markdown-preview').innerHTML`);
  assert.doesNotMatch(html, /<script|onerror|onward/i);
  assert.equal(await app.exec('return document.querySelector(".markdown-preview img") !== null'), true);
  await shot('notes-split.png');
  await app.click(await app.find('.markdown-preview a'));
  await sleep(300);
  assert.equal(await app.url(), 'app://main/index.html');
  assert.equal(await app.exec('return window.__ran ?? null'), null);
  assert.equal(await app.exec('return window.__alive === true'), true, 'a meta refresh in a note does not reload the page');
  await emit('menu-view-preview');
  await waitFor(async () => (await app.findAll('.editor-textarea')).length === 0, { what: 'preview only' });
  assert.equal(await textOf('.markdown-preview h1'), 'Head');
  await shot('notes-preview.png');
  await emit('menu-view-edit');
  await waitFor(async () => (await app.findAll('.markdown-preview')).length === 0, { what: 'edit view' });
  await shot('notes-edit.png');
});

test('a large note: only lines near the view are in the text area, and every edit lands in its place', async () => {
  // The note open before may be a draft named like the new one: the file name tells them apart.
  const before = await textOf('.note-filename');
  await app.click(await app.find('.new-draft'));
  await waitFor(
    async () => {
      const open = await textOf('.note-filename');
      return open !== before && /^temp_Note_/.test(open ?? '');
    },
    { what: 'new draft' },
  );
  await setField('.title-input', 'Large');
  const lines = Array.from({ length: 3000 }, (_, i) => `row ${i + 1} ${'='.repeat(30)}`);
  const big = lines.join('\n');
  await setField('.editor-textarea', big); // as a paste would
  const file = () => read('temp_Large.md').replace('<!-- ephemeral -->\n', '');
  await waitFor(() => fs.existsSync(path.join(notesDir, 'temp_Large.md')) && file() === big, { what: 'large note saved' });
  assert.ok((await value('.editor-textarea')).length < big.length / 10, 'the text area holds a window');

  // Scroll to the middle, click into the text, type.
  await app.exec(`const p = document.querySelector('.source-pane'); p.scrollTop = p.scrollHeight / 2;`);
  await waitFor(async () => (await value('.editor-textarea')).includes('row 1500 '), { what: 'window follows the view' });
  await app.click(await app.find('.editor-textarea'));
  await app.type(await app.find('.editor-textarea'), 'XYZ');
  await waitFor(() => file().includes('XYZ'), { what: 'edit saved' });
  const edited = file();
  assert.equal(edited.replace('XYZ', ''), big, 'nothing but the typed text changed');
  const row = edited.split('\n').findIndex((l) => l.includes('XYZ')) + 1;
  assert.ok(row > 1300 && row < 1700, `typed on row ${row}, in view`);

  // Ctrl+End and Ctrl+A reach beyond the window.
  await ctrl('\uE010');
  await app.type(await app.find('.editor-textarea'), 'END');
  await waitFor(() => file().endsWith('END'), { what: 'typed at the end' });
  assert.equal(file(), `${edited}END`);
  await ctrl('a');
  await app.type(await app.find('.editor-textarea'), 'short');
  await waitFor(() => file() === 'short', { what: 'whole note replaced' });
  assert.equal(await value('.editor-textarea'), 'short');
});

/**
 * Keeps the page's autosave timers from firing until released, so that an edit stays "younger
 * than 400 ms" however long the driver and the window manager take on a loaded machine.
 */
const holdAutosave = (target = app) =>
  target.exec(`const realSet = window.setTimeout, realClear = window.clearTimeout, held = new Map();
    window.setTimeout = function (fn, ms, ...rest) {
      if (ms !== 400) return realSet.call(window, fn, ms, ...rest);
      const id = realSet.call(window, () => {}, 2147483647);
      held.set(id, fn);
      return id;
    };
    window.clearTimeout = function (id) { held.delete(id); return realClear.call(window, id); };
    window.__releaseAutosave = () => {
      window.setTimeout = realSet;
      window.clearTimeout = realClear;
      for (const [id, fn] of held) { realClear.call(window, id); realSet.call(window, fn, 0); }
      held.clear();
    };`);

test('closing with an edit younger than 400 ms asks first; Cancel keeps working', async () => {
  await waitFor(async () => (await app.findAll('.editor-textarea')).length === 1, { what: 'edit view' });
  const open = await textOf('.note-filename');
  await holdAutosave();
  await app.type(await app.find('.editor-textarea'), ' young');
  await closeButton();
  await waitFor(() => app.exec('return !!document.getElementById("unsaved-dialog")'), { what: 'dialog' });
  assert.equal(await textOf('#unsaved-dialog p'), 'Save changes to Large before closing?');
  await clickText('#unsaved-dialog button', 'Cancel');
  assert.ok(!read(open).endsWith(' young'), 'the young edit was not written before the answer');
  await app.exec('window.__releaseAutosave()');
  await waitFor(() => read(open).endsWith(' young'), { what: 'autosave after Cancel' });
  assert.equal(app.app.exitCode, null);
});

test('with nothing pending a quit writes the note and ends with status 0; a second request is ignored', async () => {
  const open = await textOf('.note-filename');
  await setField('.editor-textarea', 'final words');
  await waitFor(() => read(open) === '<!-- ephemeral -->\nfinal words', { what: 'autosave' });
  // confirm_quit waits in the page until the calls have been counted.
  await app.exec('window.__calls = []');
  await holdConfirmQuit(app);
  await emit('app-quit-requested');
  await emit('app-quit-requested');
  await closeButton();
  await waitFor(async () => (await heldConfirmQuits(app)) > 0, { what: 'confirm_quit' });
  await sleep(300);
  assert.deepEqual((await calls()).map((c) => c.cmd), ['write_note', 'confirm_quit']);
  assert.equal(await heldConfirmQuits(app), 1);
  assert.equal(await app.exec('return !!document.getElementById("unsaved-dialog")'), false);
  await releaseConfirmQuit(app);
  const { code } = await Promise.race([app.app.exited, sleep(10000).then(() => ({ code: 'still running' }))]);
  assert.equal(code, 0);
  assert.equal(read(open), '<!-- ephemeral -->\nfinal words');
  assert.match(app.stdout, /application exit confirmed/);
});

test('Discard in the Unsaved-changes dialog quits without writing the young edit', async () => {
  const second = await launchApp(x.display);
  try {
    const dir = path.join(second.home.dataHome, 'tovrin-quobe', 'notes');
    await waitFor(() => second.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
    await second.type(await second.find('.title-input'), 'Kept');
    await waitFor(() => fs.existsSync(path.join(dir, 'temp_Kept.md')), { what: 'first autosave' });
    await holdAutosave(second);
    await second.type(await second.find('.editor-textarea'), 'dropped');
    await second.exec(
      `document.dispatchEvent(new CustomEvent('quobe-event', {detail: JSON.stringify({event: 'app-quit-requested', payload: null})}))`,
    );
    await waitFor(() => second.exec('return !!document.getElementById("unsaved-dialog")'), { what: 'dialog' });
    await second.exec('window.__releaseAutosave()');
    await sleep(600); // longer than the autosave delay: the edit waits for the answer
    await second.click(await second.find('#unsaved-dialog .btn.discard')).catch(() => {});
    const { code } = await Promise.race([second.app.exited, sleep(10000).then(() => ({ code: 'still running' }))]);
    assert.equal(code, 0);
    assert.equal(fs.readFileSync(path.join(dir, 'temp_Kept.md'), 'utf8'), '<!-- ephemeral -->\n');
  } finally {
    await second.stop();
  }
});
