// Note files the app cannot take as they are, in the real app with real files in its data home:
// a file that is not UTF-8 text, and a title too long for a file name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, launchApp, makeTempHome, waitFor, quitThroughPage } from './lib/harness.mjs';

let x;

before(async () => {
  x = await startXvfb();
});

after(() => {
  x?.stop();
});

/** Page helpers bound to one running app. */
function page(app) {
  const textOf = (css) => app.exec(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  return {
    textOf,
    value: (css) => app.exec(`return document.querySelector(${JSON.stringify(css)})?.value ?? null`),
    rows: () => app.exec(`return [...document.querySelectorAll('.note-row')].map((r) => r.dataset.filename)`),
    ready: () => waitFor(() => app.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' }),
    setField: (css, text) =>
      app.exec(
        `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1];
         el.dispatchEvent(new InputEvent('input', {bubbles: true}));`,
        css,
        text,
      ),
    clickText: async (css, text) => {
      const el = await waitFor(
        async () => {
          for (const e of await app.findAll(css)) if ((await app.text(e)).trim() === text) return e;
          return null;
        },
        { what: `${css} with text ${text}` },
      );
      return app.click(el);
    },
    /**
     * Asks for a quit the way the menu does and waits for the process to end. The process may
     * be gone before the driver answers the script that asked, so that answer is not awaited.
     */
    quit: () => quitThroughPage(app),
  };
}

test('a note file that is not UTF-8 is listed with the reason, never opened, and keeps its bytes through a start and a quit', async () => {
  const home = makeTempHome();
  const notesDir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
  fs.mkdirSync(notesDir, { recursive: true });
  // "Déjà vu: café, crème brûlée, naïve." in Latin-1: 36 bytes, newer than the other note.
  const latin = Buffer.from('Déjà vu: café, crème brûlée, naïve.\n', 'latin1');
  assert.equal(latin.length, 36);
  const latinFile = path.join(notesDir, 'vault_Latin.md');
  const plainFile = path.join(notesDir, 'vault_Plain.md');
  fs.writeFileSync(plainFile, 'plain words');
  const old = new Date('2024-01-01T00:00:00Z');
  fs.utimesSync(plainFile, old, old);
  fs.writeFileSync(latinFile, latin);

  const app = await launchApp(x.display, { home });
  try {
    const p = page(app);
    await p.ready();
    await p.clickText('.tab', 'Saved');
    await waitFor(async () => (await p.rows()).join() === 'vault_Latin.md,vault_Plain.md', { what: 'both rows' });
    const row = '.note-row[data-filename="vault_Latin.md"]';
    await waitFor(async () => (await p.textOf('.note-filename')) !== 'unsaved.md', { what: 'a note opened' });
    const seen = {
      reason: await p.textOf(`${row} .note-preview`),
      disabled: await app.exec(`return document.querySelector('${row} .note-open').disabled`),
      opened: await p.textOf('.note-filename'),
    };
    await app.click(await app.find(`${row} .note-open`)).catch(() => {});
    await sleep(300);
    seen.afterClick = await p.textOf('.note-filename');
    seen.editor = await p.value('.editor-textarea');

    assert.equal(await p.quit(), 0);
    assert.deepEqual(fs.readFileSync(latinFile), latin, 'the file keeps its bytes');
    assert.equal(fs.readFileSync(plainFile, 'utf8'), 'plain words');
    assert.deepEqual(seen, {
      reason: 'Not shown: not UTF-8 text',
      disabled: true,
      opened: 'vault_Plain.md',
      afterClick: 'vault_Plain.md',
      editor: 'plain words',
    });
  } finally {
    await app.stop();
    home.remove();
  }
});

test('a title too long for a file name is cut to fit; the title field follows the file and the page says so', async () => {
  const app = await launchApp(x.display);
  try {
    const p = page(app);
    const notesDir = path.join(app.home.dataHome, 'tovrin-quobe', 'notes');
    await p.ready();
    // 100 CJK characters are 300 bytes; the name keeps room for `temp_`, a clash suffix and `.md`.
    await p.setField('.title-input', '漢'.repeat(100));
    const kept = '漢'.repeat(80);
    const file = `temp_${kept}.md`;
    assert.ok(Buffer.byteLength(`temp_${kept}_100000.md`) <= 255);
    await waitFor(() => fs.existsSync(path.join(notesDir, file)), { what: 'the note under the cut name' });
    await waitFor(async () => (await p.value('.title-input')) === kept, { what: 'the cut title in the field' });
    await waitFor(
      async () =>
        (await p.textOf('#app-message-text')) === `The title was too long for a file name and has been shortened to: ${kept}`,
      { what: 'the message' },
    );
    assert.equal(await p.textOf('.note-filename'), file);
    assert.deepEqual(await p.rows(), [file]);
    await p.clickText('#app-message-dialog button', 'OK');

    // The note goes on in the same file.
    await p.setField('.editor-textarea', 'nothing lost');
    await waitFor(() => fs.readFileSync(path.join(notesDir, file), 'utf8') === '<!-- ephemeral -->\nnothing lost', {
      what: 'the text saved',
    });
    assert.equal(await p.quit(), 0);
    assert.deepEqual(fs.readdirSync(notesDir), [file]);
  } finally {
    await app.stop();
  }
});
