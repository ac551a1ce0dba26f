// Notes written against the page, shown in the real app: HTML that names elements after the
// document's members, and links into the app's own files. The note file is put into the
// launch's data home before the start; the page opens it, as the only note, by itself.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, launchApp, makeTempHome, waitFor, BUILD } from './lib/harness.mjs';

let x;
before(async () => (x = await startXvfb()));
after(() => x?.stop());

/**
 * Starts the app with one note file in a fresh data home and shows it in Split view; returns
 * once the preview shows `shown` (a CSS selector).
 */
async function withNote(file, text, shown, env = {}) {
  const home = makeTempHome();
  const notesDir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
  fs.mkdirSync(notesDir, { recursive: true });
  fs.writeFileSync(path.join(notesDir, file), text);
  const app = await launchApp(x.display, { home, env });
  await waitFor(() => app.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
  await waitFor(() => app.exec(`return document.querySelector('.note-filename')?.textContent === arguments[0]`, file), {
    what: 'the note opened',
  });
  // The view button, as a user picks it: the page's own handlers, no script of the test's.
  await app.click(await app.find('.view-buttons .view-split'));
  await waitFor(() => app.exec(`return document.querySelector('.markdown-preview')?.querySelector(arguments[0]) != null`, shown), {
    what: 'the note in the preview',
  });
  return { app, home, read: () => fs.readFileSync(path.join(notesDir, file), 'utf8') };
}

const INDEX = 'app://main/index.html';
const xenv = () => ({ ...process.env, DISPLAY: x.display });
const xdotool = (...args) => execFileSync('xdotool', args, { env: xenv() });

const MEMBERS = ['dispatchEvent', 'addEventListener', 'createElement', 'getElementById', 'activeElement', 'body'];

describe('a note whose HTML names elements after document members', () => {
  let app;
  let home;
  let read;
  before(async () => {
    const markup = MEMBERS.map((m, i) => (i % 2 ? `<form name="${m}"><input name="submit"></form>` : `<img name="${m}" src="x.png">`));
    const note = ['# Clobber', '', ...markup, `<img id="${MEMBERS[0]}" name="pic">`, '', 'end of note'].join('\n');
    ({ app, home, read } = await withNote('vault_Clobber.md', note, 'img, form'));
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('replaces nothing on the document: every member is still its own', async () => {
    const shadowed = await app.exec(
      `return arguments[0].filter((name) => {
         let p = Object.getPrototypeOf(document), d;
         while (!(d = Object.getOwnPropertyDescriptor(p, name))) p = Object.getPrototypeOf(p);
         return document[name] !== (d.get ? d.get.call(document) : d.value);
       })`,
      MEMBERS,
    );
    assert.deepEqual(shadowed, []);
  });

  test('typing is still saved', async () => {
    // Real keys, as the driver's own typing reads the document's members too.
    await app.click(await app.find('.editor-textarea'));
    xdotool('key', 'ctrl+End');
    xdotool('type', '--delay', '30', ' typed');
    await waitFor(() => read().endsWith('end of note typed'), { what: 'the typed text in the note file' });
  });

  test('the close button still quits', async () => {
    // It reaches the page as a back-end event; the page answers with confirm_quit.
    execFileSync(path.join(BUILD, 'tests/x11_close_window'), [await app.windowId()], { env: xenv() });
    const { code } = await Promise.race([app.app.exited, sleep(15000).then(() => ({ code: 'still running' }))]);
    assert.equal(code, 0);
  });
});

describe('a note with links into the app itself', () => {
  let app;
  let home;
  before(async () => {
    const note = [
      '# Links',
      '',
      '<svg width="300" height="40"><a href="app.js"><rect class="svg-href" width="300" height="40" fill="#8b5cf6"></rect></a></svg>',
      '',
      '<svg width="300" height="40"><a xlink:href="app.js"><rect class="svg-xlink" width="300" height="40" fill="#06b6d4"></rect></a></svg>',
      '',
      'end of note',
    ].join('\n');
    // Refused navigations are logged at debug level.
    ({ app, home } = await withNote('vault_Links.md', note, 'rect', { SPDLOG_LEVEL: 'shell=debug,info' }));
    await app.exec(`window.__alive = true; window.__clicks = [];
      window.addEventListener('click', (e) => window.__clicks.push(e.defaultPrevented));`);
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  const stillTheApp = async () => {
    assert.equal(await app.url(), INDEX);
    assert.equal(await app.exec('return window.__alive === true'), true, 'the page was not replaced');
    assert.equal((await app.invoke('list_notes')).ok, true, 'the bridge answers');
  };

  test('a click on an SVG link is cancelled: the page stays and the bridge answers', async () => {
    for (const [i, css] of ['.markdown-preview .svg-href', '.markdown-preview .svg-xlink'].entries()) {
      await app.click(await app.find(css));
      // The page's handler has run once the click reaches the window, unless the page is gone.
      await waitFor(
        async () => (await app.url()) !== INDEX || (await app.exec('return window.__clicks.length === arguments[0]', i + 1)),
        { what: `click ${i + 1}` },
      );
      assert.equal(await app.url(), INDEX, `the page stayed after the click on ${css}`);
    }
    assert.deepEqual(await app.exec('return window.__clicks'), [true, true], 'both clicks were cancelled');
    await stillTheApp();
  });

  test('the shell lets the page go nowhere but its own document', async () => {
    await app.exec(`location.href = 'app://main/app.js'`);
    // Either the shell refuses it (and says so), or the page is replaced.
    await waitFor(
      async () => app.stdout.includes('navigation refused: app://main/app.js') || (await app.url()) !== INDEX,
      { what: 'the navigation decided' },
    );
    await stillTheApp();
  });
});
