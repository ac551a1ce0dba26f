// The clipboard panel and the command palette in the real app: the X clipboard through xclip,
// note files in the launch's data home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startXvfb, launchApp, waitFor } from './lib/harness.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ESCAPE = '\uE00C';

let x;
let app;
let notesDir;

const xenv = () => ({ ...process.env, DISPLAY: x.display });
/** xclip takes the selection and stays in the background to serve it. */
const xclipIn = (text) =>
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: text, env: xenv(), stdio: ['pipe', 'ignore', 'ignore'] });
const xclipOut = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env: xenv(), timeout: 5000 }).toString();

const read = (f) => fs.readFileSync(path.join(notesDir, f), 'utf8');
const readIf = (f) => (fs.existsSync(path.join(notesDir, f)) ? read(f) : null);
const exists = (css) => app.exec(`return document.querySelector(arguments[0]) !== null`, css);
const textOf = (css) => app.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, css);
const emit = (event) =>
  app.exec(
    `document.dispatchEvent(new CustomEvent('quobe-event', {detail: JSON.stringify({event: arguments[0], payload: null})}))`,
    event,
  );
const press = (...keys) =>
  app.keys([
    {
      type: 'key',
      id: 'kb',
      actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))],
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
/** Clicks the element whose text is that text (found by its content: panels fade in). */
const clickText = async (css, text) => {
  const texts = await app.exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, css);
  const at = texts.indexOf(text);
  if (at < 0) throw new Error(`no ${css} with text ${text}: ${JSON.stringify(texts)}`);
  return app.click((await app.findAll(css))[at]);
};
const message = () => textOf('#app-message-dialog .message-text');
async function closeMessage() {
  await waitFor(() => exists('#app-message-dialog .btn'), { what: 'message' });
  await app.click(await app.find('#app-message-dialog .btn'));
  await waitFor(async () => !(await exists('#app-message-dialog')), { what: 'message closed' });
}
/** Opens the palette from the menu (Ctrl+P in the editor is left to the editor) and runs a row. */
async function runAction(name) {
  await emit('menu-command-palette');
  await waitFor(() => exists('#command-palette'), { what: 'palette' });
  await clickText('.palette-name', name);
}
/** A note of that title whose editor holds the text (written by the autosave). */
async function editNote(title, text) {
  await setField('.title-input', title);
  await setField('.editor-textarea', text);
}
const clipItems = () => app.exec(`return [...document.querySelectorAll('.clip-item')].map((e) => e.textContent)`);
/** The panel is fetched as it opens; the monitor records a copy within about a second. */
async function openPanelWith(text) {
  await waitFor(
    async () => {
      await emit('menu-clipboard-history');
      return (await clipItems()).includes(text);
    },
    { timeout: 8000, interval: 400, what: `${text} in the panel` },
  );
}

before(async () => {
  x = await startXvfb();
  app = await launchApp(x.display);
  notesDir = path.join(app.home.dataHome, 'tovrin-quobe', 'notes');
  await waitFor(() => app.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
});

after(async () => {
  await app?.stop();
  x?.stop();
});

test('panel and palette: opening one closes the other; the palette field takes the focus and filters', async () => {
  await press(CTRL, SHIFT, 'v');
  await waitFor(() => exists('#clipboard-panel'), { what: 'panel' });
  assert.equal(await textOf('#clipboard-panel h2'), '📋 Clipboard History Capsule');
  assert.equal(await textOf('#clipboard-panel .overlay-badge'), 'Esc to close');
  assert.equal(await textOf('.clip-empty'), 'Clipboard history is empty. Copy text anywhere in your desktop!');

  await press(CTRL, 'p');
  await waitFor(() => exists('#command-palette'), { what: 'palette' });
  assert.equal(await exists('#clipboard-panel'), false);
  assert.equal(await app.exec(`return document.activeElement.className`), 'palette-search');
  await app.type(await app.find('.palette-search'), 'theme');
  assert.deepEqual(await app.exec(`return [...document.querySelectorAll('.palette-name')].map((e) => e.textContent)`), [
    'Switch to Light Theme',
    'Switch to Dark Theme',
    'Switch to System Theme',
  ]);

  // From the palette's own field: the panel's key is not a text-field key.
  await press(CTRL, SHIFT, 'v');
  await waitFor(() => exists('#clipboard-panel'), { what: 'panel again' });
  assert.equal(await exists('#command-palette'), false);
  await press(ESCAPE);
  await waitFor(async () => !(await exists('#clipboard-panel')), { what: 'panel closed' });
});

test('Copy as Raw HTML puts the sanitised HTML on the system clipboard', async () => {
  await editNote('Html', '# Title\n\n<img src="x" onerror="boom()">\n\n<script>alert(1)</script>\n\n*done*');
  await runAction('Copy as Raw HTML');
  await waitFor(async () => (await message()) === 'Markdown compiled to HTML and copied to clipboard.', { what: 'message' });
  await closeMessage();
  const html = xclipOut();
  assert.match(html, /^<h1>Title<\/h1>\n/);
  assert.match(html, /<img src="x">/);
  assert.match(html, /<p><em>done<\/em><\/p>/);
  assert.doesNotMatch(html, /script|onerror|alert/);
});

test('the daily note collects appends in order; an empty editor gives an entry ending in "]: "', async () => {
  const day = new Date().toISOString().slice(0, 10);
  const daily = `vault_Daily_Note_${day}.md`;
  const entry = (text) => `\\n\\*   \\[Logged at [^\\]\\n]+\\]: ${text}`;
  await editNote('Journal', 'first entry');
  await runAction('Append to Daily Note');
  await waitFor(async () => (await message()) === `Appended to Daily_Note_${day}!`, { what: 'first append' });
  await closeMessage();
  await setField('.editor-textarea', 'second\nentry');
  await runAction('Append to Daily Note');
  await waitFor(() => /second/.test(readIf(daily) ?? ''), { what: 'second append' });
  await closeMessage();
  await setField('.editor-textarea', '');
  await runAction('Append to Daily Note');
  await waitFor(() => (readIf(daily) ?? '').endsWith(']: '), { what: 'empty append' });
  await closeMessage();

  assert.match(read(daily), new RegExp(`^${entry('first entry')}${entry('second\\nentry')}${entry('')}$`));
  assert.deepEqual(
    fs.readdirSync(notesDir).filter((f) => f.includes('Daily')),
    [daily],
  );
  // The editor kept its own note all along.
  assert.equal(await app.exec(`return document.querySelector('.title-input').value`), 'Journal');
});

test('a copied text appears in the panel; it goes in at the caret in the edit view, at the end in the preview', async () => {
  const copied = `clip ${process.pid}`;
  xclipIn(`  ${copied}\n`);
  await editNote('Caret', 'hello world');
  await waitFor(() => readIf('temp_Caret.md')?.endsWith('hello world'), { what: 'Caret written' });
  await app.exec(`const ta = document.querySelector('.editor-textarea'); ta.focus(); ta.setSelectionRange(6, 11);`);
  await openPanelWith(copied);
  await clickText('.clip-item', copied);
  await waitFor(async () => !(await exists('#clipboard-panel')), { what: 'panel closed' });
  // The click leaves the focus in the editor, where the text went.
  const area = await app.exec(`const ta = document.querySelector('.editor-textarea');
    return {value: ta.value, focused: document.activeElement === ta}`);
  assert.deepEqual(area, { value: `hello ${copied}`, focused: true });
  await waitFor(() => readIf('temp_Caret.md')?.endsWith(`hello ${copied}`), { what: 'written at once' });

  await emit('menu-view-preview');
  await waitFor(async () => !(await exists('.editor-textarea')), { what: 'preview view' });
  await openPanelWith(copied);
  await clickText('.clip-item', copied);
  const preview = () => app.exec(`return document.querySelector('.markdown-preview')?.innerText ?? ''`);
  await waitFor(async () => (await preview()).includes(`hello ${copied}\n${copied}`), {
    what: 'appended in the preview',
  });
  await waitFor(() => readIf('temp_Caret.md')?.endsWith(`hello ${copied}\n${copied}`), { what: 'written by the autosave' });
  await emit('menu-view-edit');
});
