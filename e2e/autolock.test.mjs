// Secrets stay short-lived, in the real app: a copied secret leaves the X clipboard after
// the delay set in the Security section (and only while it is still ours), and the vault
// locks itself when stand-in desktop services say the screen locked or the system is
// about to sleep, and when Xvfb has seen no input for the idle delay. The screen lockers
// sit on the app's private session bus; a second private bus stands in for the system bus
// with a stand-in login1, whose sleep inhibitor is a real descriptor it watches.
// One launch; the tests run in order and build on each other.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { startXvfb, startBus, launchApp, waitFor, problemLines, byText as byTextIn } from './lib/harness.mjs';

const PASSWORD = 'abcd1234';
const SECRETS = [
  { name: 'FIRST_KEY', value: 'first-secret-value-0001' },
  { name: 'SECOND_KEY', value: 'second-secret-value-0002' },
];
const ENTER = '\uE007';
const TAB = '\uE004';
const IDLE_SECONDS = 3;

let x;
let sessionBus;
let systemBus;
let standins;
let app;

/** The stand-in services: commands in, what they saw out (one line each). */
function startStandins(env) {
  const child = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'lib/desktop_standins.py')], {
    env: { PATH: process.env.PATH, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  child.lines = [];
  child.err = '';
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    const parts = buf.split('\n');
    buf = parts.pop();
    child.lines.push(...parts);
  });
  child.stderr.on('data', (d) => (child.err += d));
  child.send = (line) => child.stdin.write(`${line}\n`);
  child.stop = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  };
  return child;
}
const count = (line) => standins.lines.filter((l) => l === line || l.startsWith(`${line} `)).length;
async function command(line) {
  const before = count(`done ${line}`);
  standins.send(line);
  await waitFor(() => count(`done ${line}`) > before, { what: `the stand-in to do "${line}"` });
}

const xenv = () => ({ ...process.env, DISPLAY: x.display });
/** CLIPBOARD's text, or null when nobody holds it. */
function clipboard(selection = 'clipboard') {
  const r = spawnSync('xclip', ['-o', '-selection', selection], { env: xenv(), timeout: 5000 });
  return r.status === 0 ? r.stdout.toString() : null;
}
const clipboardTargets = () =>
  execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { env: xenv(), timeout: 5000 }).toString();
/** Another program takes CLIPBOARD (xclip stays in the background to serve it). */
const copyElsewhere = (text) =>
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: text, env: xenv(), stdio: ['pipe', 'ignore', 'ignore'] });
const xdotool = (...args) => execFileSync('xdotool', args, { env: xenv() }).toString();
const logCount = (text) => app.stdout.split('\n').filter((l) => l.includes(text)).length;

before(async () => {
  x = await startXvfb();
  sessionBus = await startBus();
  systemBus = await startBus();
  standins = startStandins({
    DBUS_SESSION_BUS_ADDRESS: sessionBus.address,
    DBUS_SYSTEM_BUS_ADDRESS: systemBus.address,
  });
  await waitFor(() => standins.lines.includes('ready'), { what: `stand-ins (${standins.err})` });
  app = await launchApp(x.display, {
    bus: sessionBus.address,
    env: {
      DBUS_SYSTEM_BUS_ADDRESS: systemBus.address,
      TOVRIN_QUOBE_IDLE_LOCK_SECONDS: String(IDLE_SECONDS),
      SPDLOG_LEVEL: 'debug',
    },
  });
  await waitFor(() => byText('.tab', 'Secrets'), { what: 'page' });
});

after(async () => {
  await app?.stop();
  standins?.stop();
  systemBus?.stop();
  sessionBus?.stop();
  x?.stop();
});

const byText = (css, label) => byTextIn(app, css, label);
const clickText = async (css, label) => app.click(await waitFor(() => byText(css, label), { what: `"${label}"` }));
const shown = (css) => app.exec('return !!document.querySelector(arguments[0])', css);
const unlocked = async () => (await app.invoke('is_vault_unlocked')).value;

async function takeMessage() {
  const text = await waitFor(
    () => app.exec(`const m = document.querySelector('#app-message-dialog .message-text'); return m && m.textContent`),
    { what: 'message dialog' },
  );
  await app.click(await app.find('#app-message-dialog button'));
  await waitFor(async () => !(await shown('#app-message-dialog')), { what: 'message dialog to close' });
  return text;
}

/** Types a value into one of the Security section's number fields and leaves it. */
async function setNumber(id, value) {
  await app.exec(`document.getElementById(arguments[0]).value = ''`, id);
  await app.type(await app.find(`#${id}`), `${value}${TAB}`);
}
async function withSecurity(fn) {
  await app.exec(`document.querySelector('.vault-security-button').click()`);
  await waitFor(() => shown('#security-dialog'), { what: 'Security section' });
  await fn();
  await clickText('#security-dialog button', 'Done');
  await waitFor(async () => !(await shown('#security-dialog')), { what: 'Security section to close' });
}
const storedSettings = () =>
  JSON.parse(fs.readFileSync(path.join(app.home.dataHome, 'com.tovrinstudio.tovrin-quobe', 'settings.json'), 'utf8'));

async function unlock() {
  await app.type(await app.find('.vault-password'), `${PASSWORD}${ENTER}`);
  await waitFor(() => shown('.vault-registry'), { what: 'registry' });
}
async function copySecret(i) {
  await app.click((await app.findAll('.secret-value-text'))[i]);
  return takeMessage();
}
/** The lock screen is up and nothing of the session is left on the page. */
async function assertLockedPage() {
  await waitFor(() => byText('button', 'Unlock Vault'), { what: 'lock screen' });
  const page = await app.exec('return document.body.textContent');
  for (const s of SECRETS) assert.ok(!page.includes(s.name) && !page.includes(s.value), `nothing of ${s.name} left`);
  assert.equal(await unlocked(), false);
}

test('the Security section is reached from the Secrets tab, labelled, and its values are stored', async () => {
  await clickText('.tab', 'Secrets');
  await waitFor(() => shown('.vault-lock'), { what: 'vault screen' });
  await withSecurity(async () => {
    const labels = await app.exec(
      `return [...document.querySelectorAll('#security-dialog input')].map((i) => i.labels[0]?.textContent ?? '')`,
    );
    assert.equal(labels.length, 3);
    assert.ok(labels.every((l) => l.length > 10), labels.join(' / '));
    // No idle lock until the last test: WebDriver's clicks never reach the X server.
    await setNumber('security-clear-seconds', 2);
    await setNumber('security-lock-minutes', 0);
  });
  await waitFor(() => storedSettings()['tovrin-vault-lock-minutes'] === '0', { what: 'stored settings' });
  assert.equal(storedSettings()['tovrin-clipboard-clear-seconds'], '2');

  await clickText('button', 'Initialize Vault');
  await app.type(await app.find('.vault-password'), `${PASSWORD}${ENTER}`);
  await waitFor(() => shown('.vault-registry'), { what: 'registry' });
  await waitFor(() => count('inhibit sleep delay') === 1, { what: 'a sleep delay taken on unlock' });
  for (const s of SECRETS) {
    const r = await app.invoke('add_secret', { name: s.name, path: '', value: s.value });
    assert.ok(r.ok, r.error);
  }
  // The test's own sealed calls agreed a key of their own: a reload has the page agree its own again.
  await app.exec('location.reload()');
  await waitFor(() => byText('.tab', 'Secrets'), { what: 'page reloaded' });
  await clickText('.tab', 'Secrets');
  await waitFor(() => shown('.vault-registry'), { what: 'registry after the reload' });
  await app.exec(`document.querySelector('.vault-lock-button').click()`);
  await assertLockedPage();
  await waitFor(() => count('released') === 1, { what: 'the sleep delay released on lock' });
  await unlock();
});

test('a copied secret is on CLIPBOARD only, with the hint, and is cleared after the delay', async () => {
  assert.equal(await copySecret(0), 'FIRST_KEY copied. The clipboard will be cleared in 2 seconds.');
  assert.equal(clipboard(), SECRETS[0].value);
  assert.match(clipboardTargets(), /x-kde-passwordManagerHint/);
  assert.notEqual(clipboard('primary'), SECRETS[0].value);
  await waitFor(() => clipboard() === null, { what: 'the clipboard to be cleared' });
  await waitFor(() => logCount('the copied secret was cleared from the clipboard') === 1, { what: 'its log line' });
});

test('a text another program copied meanwhile is left alone', async () => {
  await copySecret(1);
  assert.equal(clipboard(), SECRETS[1].value);
  copyElsewhere('copied by the user');
  await waitFor(() => logCount('the clipboard holds something else now') === 1, { what: 'the delay to end' });
  assert.equal(clipboard(), 'copied by the user');
  assert.equal(await unlocked(), true);
});

test('with no delay the copy stays until the screen locker locks the vault, which clears it', async () => {
  await withSecurity(() => setNumber('security-clear-seconds', 0));
  await waitFor(() => storedSettings()['tovrin-clipboard-clear-seconds'] === '0', { what: 'stored setting' });
  assert.equal(await copySecret(0), 'FIRST_KEY copied. It stays on the clipboard until the vault locks.');
  assert.equal(clipboard(), SECRETS[0].value);
  await command('active freedesktop');
  await assertLockedPage();
  assert.equal(clipboard(), null, 'locking cleared the copy');
  await waitFor(() => logCount('vault locked: screen locked (org.freedesktop.ScreenSaver)') === 1, { what: 'log' });

  await unlock();
  await command('active gnome');
  await assertLockedPage();
  await waitFor(() => logCount('vault locked: screen locked (org.gnome.ScreenSaver)') === 1, { what: 'log' });
});

test('login1 Lock of our session locks the vault behind a hidden window', async () => {
  await unlock();
  await waitFor(() => count('inhibit sleep delay') > count('released'), { what: 'a sleep delay held while unlocked' });
  const win = await app.windowId();
  const visible = () =>
    spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.app.pid)], { env: xenv() })
      .stdout.toString()
      .split('\n')
      .includes(win);
  xdotool('key', 'super+shift+space');
  await waitFor(() => !visible(), { what: 'the window to hide' });
  await command('lock');
  await waitFor(async () => !(await unlocked()), { what: 'the vault to lock' });
  await waitFor(() => count('released') === count('inhibit sleep delay'), { what: 'the sleep delay released' });
  xdotool('key', 'super+shift+space');
  await waitFor(visible, { what: 'the window to show' });
  await assertLockedPage();
  await waitFor(() => logCount('vault locked: screen locked (login1)') === 1, { what: 'log' });
});

test('PrepareForSleep locks the vault and lets the sleep go on', async () => {
  await unlock();
  await waitFor(() => count('inhibit sleep delay') > count('released'), { what: 'a sleep delay held' });
  await command('sleep');
  await assertLockedPage();
  await waitFor(() => count('released') === count('inhibit sleep delay'), { what: 'the sleep delay released' });
  await waitFor(() => logCount('vault locked: screen locked (system going to sleep)') === 1, { what: 'log' });
});

test("the idle lock follows the X server's idle time", async () => {
  await withSecurity(() => setNumber('security-lock-minutes', 1));
  await waitFor(() => storedSettings()['tovrin-vault-lock-minutes'] === '1', { what: 'stored setting' });
  xdotool('mousemove', '5', '5');
  await unlock();
  // Test builds count the delay in seconds (TOVRIN_QUOBE_IDLE_LOCK_SECONDS).
  await assertLockedPage();
  await waitFor(() => logCount('vault locked: no input for the idle delay') === 1, { what: 'log' });
});

test('the run logs no warnings', () => {
  assert.deepEqual(problemLines(app), []);
});
