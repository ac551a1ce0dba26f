// The app in a Wayland session: headless sway with XWayland, started once for the file.
// The summon key comes from the desktop's global-shortcuts service: the real portal
// frontend on the test's private bus, with a stand-in backend that binds whatever it is
// asked and presses on request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, ROOT, startBus, launchApp, makeTempHome, waitFor } from './lib/harness.mjs';
import { startSway } from './lib/sway.mjs';

const PORTAL = '/usr/libexec/xdg-desktop-portal';
const STAND_IN_TRIGGER = 'Super+Shift+Space (stand-in)';

let sway;
let bus;
let home;
let backend;
let portal;
const cleanups = [];

function startProcess(cmd, args, env) {
  const child = spawn(cmd, args, { env, detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
  child.out = '';
  child.stdout.on('data', (d) => (child.out += d));
  child.stderr.on('data', (d) => (child.out += d));
  cleanups.push(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  });
  return child;
}

const busEnv = () => ({ PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' });

function nameHasOwner(name) {
  const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env: busEnv() }).toString();
  return out.includes('true');
}

before(async () => {
  sway = await startSway();
  bus = await startBus();
  home = makeTempHome();
  // The stand-in backend, registered for this test's desktop name through a .portal file
  // (this frontend reads them from XDG_DESKTOP_PORTAL_DIR, later ones through XDG_DATA_DIRS).
  const share = path.join(home.dir, 'share');
  fs.mkdirSync(path.join(share, 'xdg-desktop-portal', 'portals'), { recursive: true });
  fs.writeFileSync(
    path.join(share, 'xdg-desktop-portal', 'portals', 'quobetest.portal'),
    '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.quobetest\n' +
      'Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=quobetest\n',
  );
  // Debian's python with its dbus and gi modules, whatever python comes first on PATH.
  backend = startProcess('/usr/bin/python3', [path.join(ROOT, 'e2e/lib/shortcuts_backend.py')], busEnv());
  await waitFor(() => backend.out.includes('ready'), { what: `the stand-in backend: ${backend.out}` });
  portal = startProcess(PORTAL, ['--replace'], {
    ...busEnv(),
    XDG_DESKTOP_PORTAL_DIR: path.join(share, 'xdg-desktop-portal', 'portals'),
    XDG_DATA_DIRS: `${share}:/usr/share`,
    XDG_CURRENT_DESKTOP: 'quobetest',
    ...sway.env,
  });
  await waitFor(() => nameHasOwner('org.freedesktop.portal.Desktop'), { what: `the portal frontend: ${portal.out}` });
});

after(async () => {
  for (const fn of cleanups.reverse()) fn();
  bus?.stop();
  sway?.stop();
  home?.remove();
});

const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: sway.display } }).toString();

function isVisible(app, win) {
  try {
    return xdotool('search', '--onlyvisible', '--pid', String(app.app.pid)).trim().split('\n').includes(win);
  } catch {
    return false;
  }
}

const binds = () => backend.out.split('\n').filter((l) => l.startsWith('bind summon'));
const press = () => backend.stdin.write('press summon\n');
const dialogText = (app) => app.exec(`return document.querySelector('#app-message-text')?.textContent ?? null`);

test("the desktop's shortcut service binds the summon key; each activation toggles the window, which arrives with the focus in the editor; a second start binds again without a notice", async () => {
  const launch = () => launchApp(sway.display, { home, bus: bus.address, env: sway.env });
  let app = await launch();
  try {
    await waitFor(() => binds().length === 1, { what: 'a binding request' }).catch((e) => {
      e.message += `\napp:\n${app.stdout}\nbackend:\n${backend.out}\nportal:\n${portal.out}`;
      throw e;
    });
    assert.equal(binds()[0], 'bind summon trigger=LOGO+SHIFT+space description=Show or hide Tovrin Quobe');
    await waitFor(() => app.stdout.includes(`registered global shortcut Super+Shift+Space through the desktop as ${STAND_IN_TRIGGER}`),
      { what: 'the binding to be reported' });
    await waitFor(async () => (await app.invoke('get_summon_shortcut_label')).value === STAND_IN_TRIGGER,
      { what: "the desktop's trigger as the label" });
    assert.doesNotMatch(app.stdout, /registered global shortcut Super\+Shift\+Space$/m, 'no X11 grab beside it');

    const win = await app.windowId();
    await waitFor(() => isVisible(app, win), { what: 'the window' });
    // A draft open, and the focus nowhere in particular when the window goes.
    await app.exec(`document.dispatchEvent(new CustomEvent('quobe-event', {detail: JSON.stringify({event: 'menu-new-draft', payload: null})}))`);
    await waitFor(() => app.exec(`return !!document.querySelector('.editor-textarea')`), { what: 'the editor' });
    await app.exec(`document.activeElement?.blur()`);
    press();
    await waitFor(() => !isVisible(app, win), { what: 'the window to hide' });
    press();
    await waitFor(() => isVisible(app, win), { what: 'the window to show' });
    await waitFor(() => xdotool('getwindowfocus').trim() === win, { what: 'the window to have the focus' });
    await waitFor(
      () => app.exec(`return document.hasFocus() && document.activeElement?.classList.contains('editor-textarea')`),
      { what: 'the focus in the editor' },
    ).catch(async (e) => {
      e.message += JSON.stringify(await app.exec(`return [document.hasFocus(), document.activeElement?.outerHTML.slice(0, 200)]`));
      throw e;
    });
    assert.equal(await dialogText(app), null, 'no notice about the key');
    const memory = JSON.parse(fs.readFileSync(path.join(home.dataHome, 'tovrin-quobe', 'summon-shortcut.json'), 'utf8'));
    assert.deepEqual(memory, { bound: true, trigger: STAND_IN_TRIGGER, notice_shown: false });
  } finally {
    await app.stop();
  }

  app = await launch();
  try {
    await waitFor(() => binds().length === 2, { what: 'the second binding request' });
    await waitFor(() => app.stdout.includes('through the desktop'), { what: 'the binding to be reported' });
    assert.equal((await app.invoke('get_summon_shortcut_label')).value, STAND_IN_TRIGGER);
    assert.equal(await dialogText(app), null, 'no notice about the key');
    const win = await app.windowId();
    press();
    await waitFor(() => !isVisible(app, win), { what: 'the window to hide' });
  } finally {
    await app.stop();
  }
});

test("copies made by Wayland clients reach the history through data control; a password manager's copy is kept out; the app's own copies reach Wayland clients", async () => {
  // The filter off (as the user would set it), so that only the password-manager hint can
  // keep a text out, and texts past the filter's examined size are recorded.
  const clipHome = makeTempHome();
  cleanups.push(clipHome.remove);
  const settings = path.join(clipHome.dataHome, 'com.tovrinstudio.tovrin-quobe', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ 'tovrin-clipboard-filter': 'false' }));
  const app = await launchApp(sway.display, { bus: bus.address, home: clipHome, env: sway.env });
  const wlEnv = { ...busEnv(), ...sway.env };
  // wl-copy stays behind to serve its copy: its output is not waited for.
  const wlCopy = (args, input) => execFileSync('wl-copy', args, { env: wlEnv, input, stdio: ['pipe', 'ignore', 'ignore'] });
  const wlPaste = (args = []) => execFileSync('wl-paste', ['--no-newline', ...args], { env: wlEnv, timeout: 10000 }).toString();
  const history = async () => (await app.invoke('get_clipboard_history')).value.map((e) => e.text);
  try {
    await waitFor(() => app.stdout.includes("reading the clipboard through the compositor's data control"),
      { what: 'the data-control reader' });
    await waitFor(async () => (await app.invoke('get_clipboard_filter_enabled')).value === false, { what: 'the filter off' });
    wlCopy([], 'from a Wayland client ✓');
    await waitFor(async () => (await history()).includes('from a Wayland client ✓'), { what: 'the copy in the history' });
    // Large texts come through whole (several pipe buffers and reads).
    const big = `${'a line of ordinary words to copy\n'.repeat(20000)}end`;
    wlCopy([], big);
    await waitFor(async () => (await history()).includes(big), { what: 'the large copy in the history', timeout: 20000 }).catch(
      (e) => {
        e.message += `\napp:\n${app.stdout}\n${app.stderr}`;
        throw e;
      },
    );

    // A password manager's copy offers its hint beside the text: never recorded.
    const manager = spawn(path.join(BUILD, 'tests', 'wl_copy_hinted'), ['a word from the vault'], {
      env: wlEnv,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    cleanups.push(() => {
      try {
        process.kill(-manager.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    });
    let said = '';
    manager.stdout.on('data', (d) => (said += d));
    manager.stderr.on('data', (d) => (said += d));
    await waitFor(() => said.includes('copied'), { what: `the hinted copy: ${said}` });
    assert.equal(wlPaste(), 'a word from the vault');
    assert.match(wlPaste(['--list-types']), /x-kde-passwordManagerHint/);
    // A later copy shows that the monitor went past the secret without recording it; the
    // same text without the hint is recorded, so the hint alone kept it out.
    wlCopy([], 'after the secret');
    await waitFor(async () => (await history()).includes('after the secret'), { what: 'the next copy' });
    assert.ok(!(await history()).includes('a word from the vault'), 'the secret is not in the history');
    wlCopy([], 'a word from the vault');
    await waitFor(async () => (await history()).includes('a word from the vault'), { what: 'the same text unhinted' });

    // The app's own copies (through XWayland) reach Wayland clients.
    assert.equal((await app.invoke('copy_text_to_clipboard', { text: 'from the app' })).ok, true);
    await waitFor(() => wlPaste() === 'from the app', { what: "the app's copy on the Wayland clipboard" });

    // A copy that offers no text at all is not recorded either.
    wlCopy(['--type', 'image/png'], Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    wlCopy([], 'last text');
    await waitFor(async () => (await history()).includes('last text'), { what: 'the last copy' });
    assert.equal((await history()).filter((t) => t.startsWith('\u0089PNG')).length, 0);
  } finally {
    await app.stop();
  }
});
