// Other programs changing the notes folder under the running app: an editor writing in place, a
// sync tool renaming over a note, files appearing and going away, a burst of a whole folder.
// The rows follow without a restart, the open note follows its file, and no text of either
// side is ever lost: every file's bytes are checked at the end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, launchApp, makeTempHome, waitFor, quitThroughPage } from './lib/harness.mjs';

let x;

before(async () => {
  x = await startXvfb();
});

after(() => {
  x?.stop();
});

test('outside changes reach the rows and the open note, and both versions survive a conflict', async () => {
  const home = makeTempHome();
  const notesDir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
  fs.mkdirSync(notesDir, { recursive: true });
  const file = (name) => path.join(notesDir, name);
  const expected = new Map(); // every note file and the exact text it must end with
  const put = (name, text) => {
    fs.writeFileSync(file(name), text);
    expected.set(name, text);
  };
  const old = new Date('2024-01-01T00:00:00Z');
  put('vault_Bravo.md', 'bravo');
  put('vault_Bravo.sync-conflict-20240101-120000-ABCDEFG.md', 'bravo, other machine');
  put('vault_Charlie.md', 'charlie');
  for (const n of ['vault_Bravo.md', 'vault_Bravo.sync-conflict-20240101-120000-ABCDEFG.md', 'vault_Charlie.md']) {
    fs.utimesSync(file(n), old, old);
  }
  put('vault_Alpha.md', 'alpha\nsecond line');

  const app = await launchApp(x.display, { home });
  try {
    const exec = (script, ...args) => app.exec(script, ...args);
    const rows = () => exec(`return [...document.querySelectorAll('.note-row')].map((r) => r.dataset.filename)`);
    const editor = () => exec(`return document.querySelector('.editor-textarea')?.value ?? null`);
    const openFile = () => exec(`return document.querySelector('.note-filename')?.textContent ?? null`);
    await waitFor(() => exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
    await app.click(
      await waitFor(async () => {
        for (const e of await app.findAll('.tab')) if ((await app.text(e)).trim() === 'Saved') return e;
        return null;
      }),
    );
    await waitFor(async () => (await openFile()) === 'vault_Alpha.md', { what: 'the newest note open' });
    await app.recordEvents();

    // A sync tool's conflict copy sits right after its original, with its badge.
    const listed = await rows();
    const at = listed.indexOf('vault_Bravo.md');
    assert.equal(listed[at + 1], 'vault_Bravo.sync-conflict-20240101-120000-ABCDEFG.md');
    assert.equal(
      await exec(`return document.querySelector('.note-row.conflict .badge.conflict')?.textContent ?? null`),
      'Conflict',
    );

    // The search text and the caret stay while the open note is rewritten in place.
    await exec(
      `const s = document.querySelector('.search-input'); s.value = 'a'; s.dispatchEvent(new InputEvent('input', {bubbles: true}));
       const t = document.querySelector('.editor-textarea'); t.focus(); t.setSelectionRange(3, 3);`,
    );
    put('vault_Alpha.md', 'alpha\nsecond line\nthird line from another editor');
    await waitFor(async () => (await editor()) === 'alpha\nsecond line\nthird line from another editor', {
      what: 'the in-place write in the editor',
    });
    assert.deepEqual(
      await exec(`const t = document.querySelector('.editor-textarea');
                  return [t.selectionStart, document.querySelector('.search-input').value]`),
      [3, 'a'],
    );
    await waitFor(
      async () => (await exec(`return document.querySelector('.save-feedback').textContent`)) === 'Reloaded from disk',
      { what: 'the reload note' },
    );

    // Renamed over it, as sync tools write.
    fs.writeFileSync(file('.syncthing.vault_Alpha.md.tmp'), 'alpha as synced');
    fs.renameSync(file('.syncthing.vault_Alpha.md.tmp'), file('vault_Alpha.md'));
    expected.set('vault_Alpha.md', 'alpha as synced');
    await waitFor(async () => (await editor()) === 'alpha as synced', { what: 'the renamed-over note in the editor' });

    // Rows come and go without a restart; the search text stays.
    put('vault_Delta.md', 'a new note');
    fs.unlinkSync(file('vault_Charlie.md'));
    expected.delete('vault_Charlie.md');
    await waitFor(
      async () => {
        const r = await rows();
        return r.includes('vault_Delta.md') && !r.includes('vault_Charlie.md');
      },
      { what: 'rows added and removed' },
    );
    assert.equal(await exec(`return document.querySelector('.search-input').value`), 'a');
    await exec(
      `const s = document.querySelector('.search-input'); s.value = ''; s.dispatchEvent(new InputEvent('input', {bubbles: true}));`,
    );

    // An edit not yet saved meets another version on disk: both are kept.
    await exec(
      `const t = document.querySelector('.editor-textarea'); t.value = arguments[0];
       t.dispatchEvent(new InputEvent('input', {bubbles: true}));`,
      'alpha, edited here',
    );
    put('vault_Alpha.md', 'alpha, edited elsewhere');
    const conflictNote = await waitFor(
      () => fs.readdirSync(notesDir).find((n) => /^vault_Alpha__conflict_\d{4}-\d\d-\d\d_\d\d-\d\d_\.md$/.test(n)),
      { what: 'the conflict note' },
    );
    expected.set(conflictNote, 'alpha, edited here');
    await waitFor(async () => (await openFile()) === conflictNote, { what: 'the conflict note open' });
    const message = await waitFor(() => exec(`return document.querySelector('#app-message-text')?.textContent`), {
      what: 'the message',
    });
    assert.match(message, new RegExp(`vault_Alpha\\.md.*${conflictNote.replace(/[.()]/g, '\\$&')}`));
    await app.click(await app.find('#app-message-dialog button'));
    await waitFor(async () => (await rows()).includes(conflictNote), { what: 'the conflict note listed' });
    assert.ok(
      await exec(`return !!document.querySelector('.note-row[data-filename="${conflictNote}"] .badge.conflict')`),
    );

    // A whole folder arrives at once.
    const before = (await app.events()).filter((e) => e === 'notes-changed').length;
    for (let i = 0; i < 500; i++) put(`vault_Burst_${String(i).padStart(3, '0')}.md`, `burst note ${i}`);
    // A long list builds only the rows in view: every row is reached by scrolling it.
    const reachable = () =>
      app.execAsync(`const done = arguments[0]; const list = document.querySelector('.note-list'); const seen = new Set();
        const settle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        (async () => {
          for (let top = 0; ; top += list.clientHeight) {
            list.scrollTop = top;
            await settle();
            document.querySelectorAll('.note-row').forEach((r) => seen.add(r.dataset.filename));
            if (top >= list.scrollHeight) break;
          }
          list.scrollTop = 0;
          await settle();
          done([...seen]);
        })();`);
    await waitFor(async () => (await reachable()).filter((r) => r.startsWith('vault_Burst_')).length === 500, {
      what: 'all 500 rows',
      timeout: 30000,
    });
    const updates = (await app.events()).filter((e) => e === 'notes-changed').length - before;
    assert.ok(updates >= 1 && updates <= 10, `500 changes came as ${updates} updates`);
    assert.equal(await openFile(), conflictNote, 'the open note stays through the burst');

    // Quit through the page, then every file holds exactly its text.
    const code = await quitThroughPage(app);
    assert.equal(code, 0);
    const onDisk = new Map(fs.readdirSync(notesDir).map((n) => [n, fs.readFileSync(file(n), 'utf8')]));
    assert.deepEqual(onDisk, expected);
  } finally {
    await app.stop();
    home.remove();
  }
});
