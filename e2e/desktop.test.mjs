// Desktop integration with the real executable: the summon key, the menu bar, the tray
// (through a stand-in status-area host on the private session bus), the quit flow, and
// start-up when the shortcut or the tray library is not available.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, launchApp, problemLines, waitFor, BUILD } from './lib/harness.mjs';

let x;
let app;
let host; // stand-in tray host
let iconifier; // stand-in window manager for minimising

/** A helper program under build/tests, with its stdout collected line by line. */
function startTool(name, env) {
  const child = spawn(path.join(BUILD, 'tests', name), [], { env, detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
  const tool = { child, lines: [] };
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    const parts = buf.split('\n');
    buf = parts.pop();
    tool.lines.push(...parts);
  });
  child.stderr.on('data', (d) => process.stderr.write(`${name}: ${d}`));
  tool.line = (re, what = String(re)) =>
    waitFor(() => tool.lines.find((l) => re.test(l)), { what: `${name} to print ${what}` });
  tool.send = (line) => child.stdin.write(`${line}\n`);
  tool.stop = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  };
  return tool;
}

const xenv = () => ({ ...process.env, DISPLAY: x.display });
const xdotool = (...args) => execFileSync('xdotool', args, { env: xenv() }).toString();

function visibleWindows(handle) {
  try {
    return xdotool('search', '--onlyvisible', '--pid', String(handle.app.pid)).trim().split('\n');
  } catch {
    return []; // xdotool exits 1 when it finds nothing
  }
}
const isVisible = (handle, win) => visibleWindows(handle).includes(win);

/** How many of the app's menus are open: its mapped windows of a menu type. */
function openMenus() {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--class', 'tovrin-quobe').trim().split('\n');
  } catch {
    return 0;
  }
  return ids.filter((id) => {
    try {
      const type = execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env: xenv() }).toString();
      return /_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(type);
    } catch {
      return false;
    }
  }).length;
}
/** Opens a menu of the menu bar with its Alt key and waits until it is on screen. */
async function openMenu(keys) {
  await waitFor(() => openMenus() === 0, { what: 'no menu open' });
  xdotool('key', keys);
  await waitFor(() => openMenus() > 0, { what: `the menu of ${keys} to open` });
}
const waitVisible = (handle, win, want) =>
  waitFor(() => isVisible(handle, win) === want, { what: want ? 'the window to show' : 'the window to hide' });

/** Clears and (once per page) starts recording back-end events, key presses and visibility
 * changes in the page. Quit and close events stop here, so that the page's own quit step
 * cannot end the run half-way. */
const record = (handle) =>
  handle.exec(`window.__seen = []; window.__keys = []; window.__visibility = [];
    if (window.__recording) return;
    window.__recording = true;
    window.addEventListener('quobe-event', (e) => {
      const name = JSON.parse(e.detail).event;
      window.__seen.push(name);
      if (['app-quit-requested', 'window-close-requested', 'shell-close-requested'].includes(name)) {
        e.stopImmediatePropagation();
      }
    }, {capture: true});
    window.addEventListener('keydown', (e) => {
      if (['Control', 'Shift', 'Alt', 'Meta', 'Super'].includes(e.key)) return;
      window.__keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
    }, {capture: true});
    document.addEventListener('visibilitychange', () => window.__visibility.push(document.visibilityState));`);
const seen = (handle) => handle.exec('return {events: window.__seen, keys: window.__keys, visibility: window.__visibility}');

before(async () => {
  x = await startXvfb();
  host = startTool('sni_watcher', process.env);
  await host.line(/^ready$/);
  iconifier = startTool('x11_iconify_watcher', xenv());
  await iconifier.line(/^ready$/);
  // The stand-in tray host listens on the run's own bus; the other copies get buses of their own.
  app = await launchApp(x.display, { bus: process.env.DBUS_SESSION_BUS_ADDRESS });
});

after(async () => {
  await app?.stop();
  host?.stop();
  iconifier?.stop();
  x?.stop();
});

test('Super+Shift+Space hides the window and brings it back, once per physical press', async () => {
  const win = await app.windowId();
  await waitFor(() => app.stdout.includes('registered global shortcut Super+Shift+Space'), { what: 'the info line' });
  assert.ok(isVisible(app, win));
  await app.exec('window.__marker = 42');
  await record(app);

  xdotool('key', 'super+shift+space');
  await waitVisible(app, win, false);
  xdotool('key', 'super+shift+space');
  await waitVisible(app, win, true);
  await waitFor(() => xdotool('getwindowfocus').trim() === win, { what: 'the shown window to have the focus' });
  assert.equal(await app.exec('return window.__marker'), 42, 'the page survives a hide and show');

  // Held for 1.5 s the server repeats the press some twenty times: still one toggle. The
  // next press is handled after every repeat, so once it has shown the window the page has
  // seen all the visibility changes there were.
  xdotool('keydown', 'super+shift+space');
  await sleep(1500);
  xdotool('keyup', 'super+shift+space');
  await waitVisible(app, win, false);
  xdotool('key', 'super+shift+space');
  await waitVisible(app, win, true);
  await waitFor(async () => (await seen(app)).visibility.length >= 4, { what: 'the page to see the last change' });
  assert.deepEqual((await seen(app)).visibility, ['hidden', 'visible', 'hidden', 'visible']);
});

test('keys the page handles reach it once; the other accelerators act through the menu', async () => {
  const win = await app.windowId();
  xdotool('windowfocus', '--sync', win);
  await record(app);
  for (const k of ['ctrl+s', 'ctrl+n', 'ctrl+p', 'ctrl+shift+v', 'F1']) xdotool('key', k);
  await waitFor(async () => (await seen(app)).keys.length >= 5, { what: 'the page to see its keys' });
  xdotool('key', 'ctrl+shift+n');
  xdotool('key', 'ctrl+shift+s');
  xdotool('key', 'ctrl+w');
  xdotool('key', 'ctrl+q');
  await waitFor(async () => (await seen(app)).events.includes('app-quit-requested'), { what: 'the quit request' });
  await sleep(300);
  const { events, keys } = await seen(app);
  assert.deepEqual(keys, ['ctrl+s', 'ctrl+n', 'ctrl+p', 'ctrl+shift+v', 'f1']);
  assert.deepEqual(events, ['menu-new-saved-note', 'menu-save-permanent', 'window-close-requested', 'app-quit-requested']);
  assert.equal(app.app.exitCode, null, 'a quit request alone ends nothing');
});

test('Edit > Select All and Edit > Copy act on the web view', async () => {
  const win = await app.windowId();
  xdotool('windowfocus', '--sync', win);
  await app.exec(`const t = document.createElement('textarea'); t.id = 'e2e-edit'; t.value = 'copied through the menu';
    document.body.appendChild(t); t.focus(); t.setSelectionRange(0, 0);`);
  // Alt+E opens the Edit menu on its first item (Cut); Up wraps round to Select All.
  await openMenu('alt+e');
  xdotool('key', 'Up', 'Return');
  await waitFor(() => app.exec("const t = document.getElementById('e2e-edit'); return t.selectionEnd - t.selectionStart === t.value.length"), {
    what: 'the text to be selected',
  });
  await openMenu('alt+e');
  xdotool('key', 'Down', 'Return');
  const clip = await waitFor(
    () => {
      try {
        return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env: xenv(), timeout: 2000 }).toString();
      } catch {
        return null;
      }
    },
    { what: 'the clipboard' },
  );
  assert.equal(clip, 'copied through the menu');
  await app.exec("document.getElementById('e2e-edit').remove()");
});

test('Window > Minimize minimises without focusing; the summon key brings it back', async () => {
  const win = await app.windowId();
  xdotool('windowfocus', '--sync', win);
  await record(app);
  await openMenu('alt+w');
  xdotool('key', 'Return'); // the first item: Minimize
  await waitVisible(app, win, false);
  const state = execFileSync('xprop', ['-id', win, 'WM_STATE'], { env: xenv() }).toString();
  assert.match(state, /window state: Iconic/);
  await sleep(300);
  assert.equal(isVisible(app, win), false, 'nothing brought the window back');
  assert.deepEqual((await seen(app)).events, []);
  xdotool('key', 'super+shift+space');
  await waitVisible(app, win, true);
});

test('the tray shows its id, title, icon and three items; each item acts once', async () => {
  const item = JSON.parse(await host.line(/"Id":"tovrin-quobe-tray"/, 'the registered item'));
  assert.equal(item.Title, 'Tovrin Quobe');
  assert.equal(item.Status, 'Active');
  assert.deepEqual(
    item.menu.map((m) => m.label),
    ['Show Tovrin Quobe', 'Hide Window', 'Quit'],
  );
  const png = fs.readFileSync(path.join(item.IconThemePath, `${item.IconName}.png`));
  assert.equal(png.toString('latin1', 1, 4), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [128, 128], 'the 128 px application icon');

  const win = await app.windowId();
  await record(app);
  host.send('click Hide Window');
  await waitVisible(app, win, false);
  host.send('click Show Tovrin Quobe');
  await waitVisible(app, win, true);
  host.send('click Quit');
  await waitFor(async () => (await seen(app)).events.length > 0, { what: 'the quit request' });
  await sleep(300);
  assert.deepEqual((await seen(app)).events, ['app-quit-requested']);
});

test('a confirmed quit logs, and ends the process with status 0', async () => {
  assert.deepEqual(problemLines(app), []);
  app.invoke('confirm_quit').catch(() => {}); // never answered: the process ends first
  const { code, signal } = await Promise.race([app.app.exited, sleep(10000).then(() => ({ code: 'still running' }))]);
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.match(app.stdout, /\binfo\b.*application exit confirmed/);
});

test('with Super+Shift+Space held by another program the app starts with one warning', async () => {
  const grabber = startTool('x11_grab_key', xenv());
  let other;
  try {
    await grabber.line(/^grabbed$/);
    other = await launchApp(x.display);
    await waitFor(() => other.stdout.includes('tray'), { what: 'the tray line' });
    const warns = problemLines(other);
    assert.equal(warns.length, 1, warns.join('\n'));
    assert.match(warns[0], /failed to register global shortcut: the key combination is already taken by another X client \(BadAccess/);
    assert.doesNotMatch(other.stdout, /registered global shortcut/);
    assert.deepEqual(await other.invoke('get_summon_shortcut_label'), { ok: true, value: 'Super+Shift+Space' });

    // The menu is still there, and the key goes to the program that holds it.
    const win = await other.windowId();
    xdotool('windowfocus', '--sync', win);
    await record(other);
    xdotool('key', 'super+shift+space');
    xdotool('key', 'ctrl+q');
    await waitFor(async () => (await seen(other)).events.includes('app-quit-requested'), { what: 'the quit request' });
    assert.ok(isVisible(other, win));
  } finally {
    await other?.stop();
    grabber.stop();
  }
});

test('without the indicator library or a session bus the app starts with one warning', async () => {
  const libs = fs.mkdtempSync(path.join(os.tmpdir(), 'quobe-nolib-'));
  for (const name of ['libayatana-appindicator3.so.1', 'libappindicator3.so.1']) {
    fs.writeFileSync(path.join(libs, name), 'not a library');
  }
  const cases = [
    {
      env: { LD_LIBRARY_PATH: libs },
      warning: /failed to install system tray: cannot load the application indicator library: .*libayatana-appindicator3\.so\.1/,
    },
    {
      env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(libs, 'no-bus')}` },
      warning: /failed to install system tray: no D-Bus session bus to publish the icon on: /,
    },
  ];
  try {
    for (const c of cases) {
      const other = await launchApp(x.display, { env: c.env });
      try {
        await waitFor(() => other.stdout.includes('system tray'), { what: 'the tray line' });
        await sleep(300);
        const warns = problemLines(other);
        assert.equal(warns.length, 1, warns.join('\n'));
        assert.match(warns[0], c.warning);
        assert.match(other.stdout, /registered global shortcut Super\+Shift\+Space/);
        assert.equal((await other.invoke('get_app_version_info')).ok, true);
      } finally {
        await other.stop();
      }
    }
  } finally {
    fs.rmSync(libs, { recursive: true, force: true });
  }
});
