// The process with the real executable. One running copy per user and data directory: a
// second start on the same session bus brings the first copy's window forward and ends
// with status 0; a copy that finds the data directory held (another bus, or any other
// process holding the lock) says so, ends, and writes nothing. And the window keeps
// answering while the vault derives a key, however long that takes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BINARY, startXvfb, startBus, launchApp, makeTempHome, waitFor } from './lib/harness.mjs';

let x;
let bus;
let home;
let app;
const cleanups = [];

before(async () => {
  x = await startXvfb();
  bus = await startBus();
  home = makeTempHome();
  app = await launchApp(x.display, { home, bus: bus.address });
});

after(async () => {
  await app?.stop();
  for (const fn of cleanups.reverse()) fn();
  bus?.stop();
  x?.stop();
  home?.remove();
});

const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: x.display } }).toString();

function isVisible(win) {
  try {
    return xdotool('search', '--onlyvisible', '--pid', String(app.app.pid)).trim().split('\n').includes(win);
  } catch {
    return false; // xdotool exits 1 when it finds nothing
  }
}

/** Starts the executable plainly, as a desktop shortcut would, and waits for it to end. */
async function startCopy(env, args = []) {
  const child = spawn(BINARY, args, {
    env: { PATH: process.env.PATH, NO_AT_BRIDGE: '1', LANG: 'C.UTF-8', DISPLAY: x.display, ...env },
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const kill = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  };
  cleanups.push(kill);
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const result = await Promise.race([exited, sleep(30000).then(() => ({ code: 'still running after 30 s' }))]);
  kill();
  return { ...result, out };
}

/** Every file and folder under the data and config homes, with a digest of each file. */
function snapshot(h) {
  const seen = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      const key = path.relative(h.dir, p);
      if (e.isDirectory()) {
        seen[key] = 'dir';
        walk(p);
      } else {
        seen[key] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
      }
    }
  };
  walk(h.env.XDG_DATA_HOME);
  walk(h.env.XDG_CONFIG_HOME);
  return seen;
}

const secretNames = async () => (await app.invoke('list_secret_metadata')).value.map((s) => s.name);

test('a second start on the same bus brings the first window forward and ends with status 0', async () => {
  assert.deepEqual(await app.invoke('initialize_vault', { password: 'first copy password' }), { ok: true, value: null });
  assert.equal((await app.invoke('add_secret', { name: 's1', path: '', value: 'one' })).ok, true);

  const win = await app.windowId();
  await waitFor(() => app.stdout.includes('registered global shortcut'), { what: 'the summon key' });
  xdotool('key', 'super+shift+space');
  await waitFor(() => !isVisible(win), { what: 'the window to hide' });

  const before = snapshot(home);
  const second = await startCopy({ ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  assert.equal(second.code, 0, second.out);
  assert.match(second.out, /Tovrin Quobe is already running: its window was brought forward/);

  await waitFor(() => isVisible(win), { what: 'the first window to show' });
  await waitFor(() => xdotool('getwindowfocus').trim() === win, { what: 'the first window to have the focus' });
  assert.deepEqual(snapshot(home), before, 'the second start wrote nothing');
  assert.deepEqual(await secretNames(), ['s1'], 'the first copy goes on as it was');
});

test('--toggle hides and shows the running window and ends with status 0; with none running it starts shown', async () => {
  const win = await app.windowId();
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  await waitFor(() => isVisible(win), { what: 'the window to be shown' });
  const before = snapshot(home);
  const hide = await startCopy(env, ['--toggle']);
  assert.equal(hide.code, 0, hide.out);
  assert.match(hide.out, /already running: its window was asked to show or hide/);
  await waitFor(() => !isVisible(win), { what: 'the window to hide' });
  const show = await startCopy(env, ['--toggle']);
  assert.equal(show.code, 0, show.out);
  await waitFor(() => isVisible(win), { what: 'the window to show' });
  await waitFor(() => xdotool('getwindowfocus').trim() === win, { what: 'the window to have the focus' });
  assert.deepEqual(snapshot(home), before, 'the toggling copies wrote nothing');

  const help = execFileSync(BINARY, ['--help']).toString();
  assert.match(help, /--toggle/);

  const other = await startBus();
  cleanups.push(other.stop);
  const fresh = await launchApp(x.display, { bus: other.address, args: ['--toggle'] });
  try {
    const freshWin = await fresh.windowId();
    const shown = xdotool('search', '--onlyvisible', '--pid', String(fresh.app.pid)).trim().split('\n');
    assert.ok(shown.includes(freshWin), 'started shown');
    assert.equal(fresh.app.exitCode, null, 'keeps running');
  } finally {
    await fresh.stop();
  }
});

test('a copy on another bus finds the data directory held, says so, and writes nothing', async () => {
  const other = await startBus();
  cleanups.push(other.stop);
  const before = snapshot(home);
  const copy = await startCopy({ ...home.env, DBUS_SESSION_BUS_ADDRESS: other.address });
  assert.notEqual(copy.code, 0, copy.out);
  assert.equal(typeof copy.code, 'number', copy.out);
  assert.match(
    copy.out,
    new RegExp(`Tovrin Quobe cannot start: another copy of Tovrin Quobe \\(process ${app.app.pid}\\) is using the data in `),
  );
  assert.deepEqual(snapshot(home), before, 'the refused copy wrote nothing');

  // The first copy still owns the vault: what it adds now is all there is.
  assert.equal((await app.invoke('add_secret', { name: 's2', path: '', value: 'two' })).ok, true);
  assert.equal((await app.invoke('lock_vault')).ok, true);
  assert.equal((await app.invoke('unlock_vault', { password: 'first copy password' })).ok, true);
  assert.deepEqual(await secretNames(), ['s1', 's2']);
});

test('a lock held by any other process keeps the app from starting at all', async () => {
  const h = makeTempHome();
  cleanups.push(h.remove);
  const lockFile = path.join(h.dataHome, 'tovrin-quobe.lock');
  const holder = spawn('flock', ['--exclusive', lockFile, 'sh', '-c', 'echo held; exec sleep 600'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  cleanups.push(() => {
    try {
      process.kill(-holder.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  });
  let said = '';
  holder.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('held'), { what: 'flock to hold the lock' });

  const other = await startBus();
  cleanups.push(other.stop);
  const copy = await startCopy({ ...h.env, DBUS_SESSION_BUS_ADDRESS: other.address });
  assert.notEqual(copy.code, 0, copy.out);
  assert.equal(typeof copy.code, 'number', copy.out);
  assert.match(copy.out, /cannot start: another copy of Tovrin Quobe is using the data in /);
  assert.deepEqual(snapshot(h), { 'data/tovrin-quobe.lock': crypto.createHash('sha256').digest('hex') });
});

/** Sends a command through the page's bridge without waiting; its answer lands in window.__answers[id]. */
const send = (id, cmd, args = {}) =>
  app.exec(
    `const [id, cmd, args] = arguments; window.__answers = window.__answers || {};
     const on = (e) => { const d = JSON.parse(e.detail); if (d.id !== id) return;
       document.removeEventListener('quobe-reply', on); window.__answers[id] = d; };
     document.addEventListener('quobe-reply', on);
     document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify({id, cmd, args})}));`,
    id,
    cmd,
    args,
  );
const answer = (id) => app.exec('return (window.__answers || {})[arguments[0]] || null', id);

test('a stored hash beyond the cost limits is refused at once; a costly one leaves the window answering', async () => {
  const config = path.join(home.dataHome, 'tovrin-quobe', 'vault_config.json');
  const phc = (params) =>
    JSON.stringify({ password_hash: `$argon2id$v=19$${params}$MDEyMzQ1Njc4OWFiY2RlZg$${'A'.repeat(43)}` });
  assert.equal((await app.invoke('lock_vault')).ok, true);

  fs.writeFileSync(config, phc('m=19456,t=4294967295,p=1'));
  assert.deepEqual(await app.invoke('unlock_vault', { password: 'first copy password' }), {
    ok: false,
    error: 'Invalid stored password hash: time cost t=4294967295 is above the limit of 64',
  });
  fs.writeFileSync(config, phc('m=4194304,t=2,p=1'));
  assert.deepEqual(await app.invoke('unlock_vault', { password: 'first copy password' }), {
    ok: false,
    error: 'Invalid stored password hash: memory cost m=4194304 is above the limit of 1048576 KiB',
  });

  // Within the limits but costly (128 MiB, 64 passes): seconds of work on any machine.
  fs.writeFileSync(config, phc('m=131072,t=64,p=1'));
  await send('slow', 'unlock_vault', { password: await app.seal('unlock_vault', 'password', 'first copy password') });
  assert.deepEqual(await app.invoke('is_vault_initialized'), { ok: true, value: true });
  assert.deepEqual(await app.invoke('lock_vault'), { ok: true, value: null });
  assert.equal(await answer('slow'), null, 'other calls were answered while the unlock was deriving');
  const slow = await waitFor(() => answer('slow'), { timeout: 150000, interval: 250, what: 'the unlock to answer' });
  assert.deepEqual(slow, { id: 'slow', ok: false, value: 'Invalid password' });
  assert.deepEqual(await app.invoke('is_vault_unlocked'), { ok: true, value: false });
});
