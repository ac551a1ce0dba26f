// The page's frame in the real app: the settings file, the themes (the desktop's colour
// scheme included), the start-up order and the archive call at start. The page's console
// does not reach the app's output, so the order of work is read from the app's debug log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startXvfb, launchApp, makeTempHome, problemLines, waitFor, BUILD } from './lib/harness.mjs';

const APP_DIR = 'com.tovrinstudio.tovrin-quobe';
// The brightness checks need the screenshots; they are kept in QUOBE_SCREENSHOTS when it is set.
const SHOTS = process.env.QUOBE_SCREENSHOTS ?? fs.mkdtempSync(path.join(os.tmpdir(), 'quobe-shots-'));
const DAY = 24 * 3600;

let x;
const cleanups = [];

before(async () => {
  x = await startXvfb();
});

after(async () => {
  for (const fn of cleanups.reverse()) await fn();
  x?.stop();
});

function home() {
  const h = makeTempHome();
  cleanups.push(() => h.remove());
  return h;
}

const settingsPath = (h) => path.join(h.dataHome, APP_DIR, 'settings.json');

function writeSettings(h, content) {
  fs.mkdirSync(path.dirname(settingsPath(h)), { recursive: true });
  fs.writeFileSync(settingsPath(h), typeof content === 'string' ? content : JSON.stringify(content, null, 2));
}

const readSettings = (h) => JSON.parse(fs.readFileSync(settingsPath(h), 'utf8'));

/** Starts the app for one test; it is stopped when the test ends, whatever the outcome. */
async function launch(t, h, env = {}, bus = undefined) {
  const app = await launchApp(x.display, { home: h, bus, env: { SPDLOG_LEVEL: 'debug', ...env } });
  t.after(() => app.stop());
  // The page has read its settings once the filter switch reflects them; wait for start-up to settle.
  await waitFor(() => app.exec('return document.querySelector(".sidebar-footer input[type=checkbox]") !== null'), {
    what: 'the frame',
  });
  return app;
}

async function button(app, css) {
  return app.find(css);
}

const themeButton = (app, n) => button(app, `.theme-row .tooltip-wrap:nth-child(${n}) button`);
const LIGHT = 1;
const DARK = 2;
const SYSTEM = 3;

const dataTheme = (app) => app.exec('return document.documentElement.getAttribute("data-theme")');
const filterChecked = (app) => app.exec('return document.querySelector(".sidebar-footer input[type=checkbox]").checked');

/** Brightness (0-255) of the real window's pixel in the middle of the main area. */
async function windowBrightness(app, file) {
  await app.screenshot(file);
  const hex = execFileSync('convert', [file, '-format', '%[hex:p{700,320}]', 'info:']).toString().trim();
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return Math.round((r + g + b) / 3);
}

/** Log lines of the app at warn or error level, and GTK's own complaints. */
const warnLines = (app) => [
  ...new Set([...problemLines(app), ...`${app.stdout}\n${app.stderr}`.split('\n').filter((l) => / error \S+: /.test(l))]),
];

/** How many times the page called a command (the bridge logs each call at debug level). */
const calls = (app, name) => app.stdout.split('\n').filter((l) => l.endsWith(`call ${name}`)).length;

/** Whether a command is in the back end's table yet (another part may not have landed). */
async function hasCommand(app, name) {
  const r = await app.invoke(name);
  return r.ok || !/not found/.test(r.error);
}

async function startPortal(t, scheme) {
  const portal = spawn(path.join(BUILD, 'tests/fake_settings_portal'), [String(scheme)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  portal.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready'), { what: 'fake settings portal' });
  const stop = () => {
    if (portal.exitCode === null) portal.kill('SIGKILL');
  };
  t.after(stop);
  return {
    async set(value) {
      const n = out.split('changed').length;
      portal.stdin.write(`${value}\n`);
      await waitFor(() => out.split('changed').length > n, { what: 'portal change' });
    },
  };
}

// One data home shared by the first two launches: what the first one stores, the second reads.
const shared = home();

test('stored settings: dark first frame, stored theme once read, reading rules, nothing written back', async (t) => {
  writeSettings(shared, { 'tovrin-theme': 'light', 'tovrin-clipboard-filter': false, 'tovrin-line-numbers': 'false' });
  const before = fs.readFileSync(settingsPath(shared), 'utf8');
  const portal = await startPortal(t, 2);
  const app = await launch(t, shared, {}, process.env.DBUS_SESSION_BUS_ADDRESS);  // the portal's bus

  await waitFor(async () => (await dataTheme(app)) === 'light', { what: 'stored light theme' });
  // The page painted dark before its first settings read, and light only after it.
  const log = app.stdout.split('\n');
  const firstDark = log.findIndex((l) => l.includes('window background #0d0d10'));
  const firstRead = log.findIndex((l) => l.includes('read tovrin-theme'));
  const firstLight = log.findIndex((l) => l.includes('window background #f3f4f6'));
  assert.ok(firstDark >= 0 && firstRead > firstDark && firstLight > firstRead, log.join('\n'));
  assert.ok((await windowBrightness(app, path.join(SHOTS, 'pageshell-light.png'))) > 220, 'the window is light');

  assert.equal(await filterChecked(app), true, 'a JSON false is not the text "false": the filter stays on');
  assert.equal(fs.readFileSync(settingsPath(shared), 'utf8'), before, 'reading the settings writes nothing');

  // Changes are stored at once, leaving the other values as they were.
  await app.click(await themeButton(app, DARK));
  await waitFor(async () => (await dataTheme(app)) === null, { what: 'dark theme' });
  await waitFor(() => readSettings(shared)['tovrin-theme'] === 'dark', { what: 'theme stored' });
  assert.ok((await windowBrightness(app, path.join(SHOTS, 'pageshell-dark.png'))) < 40, 'the window is dark');
  await app.click(await app.find('.sidebar-footer input[type=checkbox]'));
  await waitFor(() => readSettings(shared)['tovrin-clipboard-filter'] === 'false', { what: 'filter stored' });
  assert.deepEqual(readSettings(shared), {
    'tovrin-theme': 'dark',
    'tovrin-clipboard-filter': 'false',
    'tovrin-line-numbers': 'false',
  });
  assert.deepEqual(fs.readdirSync(path.dirname(settingsPath(shared))), ['settings.json']);

  // "System" follows the desktop's colour scheme at once, and only while it is chosen.
  await app.click(await themeButton(app, SYSTEM));
  await waitFor(async () => (await dataTheme(app)) === 'light', { what: 'system theme, desktop light' });
  await portal.set(1);
  await waitFor(async () => (await dataTheme(app)) === null, { what: 'desktop switched to dark' });
  await portal.set(2);
  await waitFor(async () => (await dataTheme(app)) === 'light', { what: 'desktop switched to light' });
  await app.click(await themeButton(app, DARK));
  await waitFor(async () => (await dataTheme(app)) === null, { what: 'dark theme again' });
  await portal.set(1);
  await portal.set(2);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await dataTheme(app), null, 'an explicit theme ignores the desktop');
  assert.equal(readSettings(shared)['tovrin-theme'], 'dark');
  assert.deepEqual(warnLines(app), []);
});

test('the next run reads what the last one stored; without a settings portal nothing is logged', async (t) => {
  const notes = path.join(shared.dataHome, 'tovrin-quobe', 'notes');
  fs.mkdirSync(notes, { recursive: true });
  const stale = path.join(notes, 'temp_Note_09:00:00.md');
  fs.writeFileSync(stale, '<!-- ephemeral -->\nold');
  const old = Date.now() / 1000 - 3 * DAY;
  fs.utimesSync(stale, old, old);

  const app = await launch(t, shared);
  await waitFor(async () => (await filterChecked(app)) === false, { what: 'the stored "false" turning the filter off' });
  assert.equal(await dataTheme(app), null);
  if (await hasCommand(app, 'get_clipboard_filter_enabled')) {
    await waitFor(async () => (await app.invoke('get_clipboard_filter_enabled')).value === false, {
      what: 'the filter value pushed to the back end',
    });
  }
  if (await hasCommand(app, 'archive_notes')) {
    // One draft archived at start: the page lists the notes a second time.
    await waitFor(() => calls(app, 'list_notes') === 2, { what: 'the notes listed again' });
    assert.ok(fs.existsSync(path.join(shared.dataHome, 'tovrin-quobe', 'archive', path.basename(stale))));
  }
  assert.deepEqual(warnLines(app), []);
});

test('the typefaces come from the compiled-in assets under the content security policy', async (t) => {
  const app = await launch(t, home());
  const faces = await app.execAsync(`const done = arguments[0];
    Promise.all(['14px Inter', '600 18px Inter', '700 16px Inter', 'italic 10px Inter', '11px "JetBrains Mono"']
      .map((f) => document.fonts.load(f)))
      .then((r) => done(r.map((list) => list.map((face) => face.family + ' ' + face.status))), (e) => done(String(e)));`);
  assert.deepEqual(faces, [['Inter loaded'], ['Inter loaded'], ['Inter loaded'], ['Inter loaded'], ['JetBrains Mono loaded']]);
  const served = await app.execAsync(`const done = arguments[0];
    fetch('app://main/fonts/inter-latin-400-normal.woff2').then((r) => done(r.headers.get('content-type')), (e) => done(String(e)));`);
  assert.equal(served, 'font/woff2');
  // Keyboard focus shows: tab to the first theme button.
  const light = await themeButton(app, LIGHT);
  await app.exec('arguments[0].focus()', { 'element-6066-11e4-a52e-4f735466cecf': light });
  await app.keys([{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }]);
  const outline = await app.exec('return getComputedStyle(document.activeElement).outlineStyle');
  assert.equal(outline, 'solid');
  // The focused button's help text fades in too.
  await waitFor(
    () => app.exec('return getComputedStyle(document.activeElement.nextElementSibling).opacity === "1"'),
    { what: 'the tooltip' },
  );
  await app.screenshot(path.join(SHOTS, 'pageshell-focus.png'));
});

test('archive_notes answering 0 at start logs nothing', async (t) => {
  const app = await launch(t, home());
  const archived = await app.invoke('archive_notes');
  if (!archived.ok && /not found/.test(archived.error)) {
    t.skip('archive_notes is not in the command table yet');
    return;
  }
  assert.deepEqual(archived, { ok: true, value: 0 });
  // The page's own request at start may come after the test's on a slow start.
  await waitFor(() => calls(app, 'archive_notes') >= 2, { what: "the page's archive request" });
  assert.equal(calls(app, 'archive_notes'), 2, 'the page asked once at start (and the test once)');
  assert.equal(calls(app, 'list_notes'), 1, 'nothing archived: the notes are not listed again');
  assert.deepEqual(warnLines(app), []);
});

test('a damaged settings file is moved aside with one warning and the page starts with the defaults', async (t) => {
  const h = home();
  writeSettings(h, '{"tovrin-theme": "light",');
  const app = await launch(t, h);
  const bak = `${settingsPath(h)}.bak`;
  await waitFor(() => fs.existsSync(bak), { what: 'settings.json.bak' });
  assert.equal(fs.readFileSync(bak, 'utf8'), '{"tovrin-theme": "light",');
  assert.equal(fs.existsSync(settingsPath(h)), false);
  const warnings = warnLines(app);
  assert.equal(warnings.length, 1, warnings.join('\n'));
  assert.match(warnings[0], /settings\.json\.bak/);
  assert.equal(await dataTheme(app), null);
  assert.equal(await filterChecked(app), true);

  await app.click(await themeButton(app, LIGHT));
  await waitFor(() => fs.existsSync(settingsPath(h)) && readSettings(h)['tovrin-theme'] === 'light', {
    what: 'a fresh settings file',
  });
});

test('a settings store that cannot open leaves the settings unread and writes nothing', async (t) => {
  const h = home();
  // A regular file where the settings directory belongs.
  fs.writeFileSync(path.join(h.dataHome, APP_DIR), 'not a directory');
  const app = await launch(t, h);
  await waitFor(() => /Failed to open settings/.test(app.stdout), { what: 'the store failing' });
  await app.click(await themeButton(app, LIGHT));
  await waitFor(async () => (await dataTheme(app)) === 'light', { what: 'light theme' });
  await app.click(await app.find('.sidebar-footer input[type=checkbox]'));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(fs.readFileSync(path.join(h.dataHome, APP_DIR), 'utf8'), 'not a directory');
  const calls = app.stdout.split('\n').filter((l) => / debug settings_store: (read|wrote) /.test(l));
  assert.deepEqual(calls, [], 'nothing read or written after the failed open');
  if (await hasCommand(app, 'get_clipboard_filter_enabled')) {
    assert.equal((await app.invoke('get_clipboard_filter_enabled')).value, true, 'the back end keeps its default');
  }
});
