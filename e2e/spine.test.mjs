// The window, the page served from the executable, and the bridge between them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, launchApp, problemLines, waitFor, BUILD } from './lib/harness.mjs';

let x;
let app;
let remote;
const remoteHits = [];

before(async () => {
  x = await startXvfb();
  // A page of another origin that tries every way into the bridge.
  const hostile = `<!doctype html><script>
    document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify(
      {id: 1, cmd: 'write_note', args: {title: 'pwned', content: 'x', isEphemeral: true, previousFilename: null}})}));
    try { window.webkit.messageHandlers.quobe.postMessage(JSON.stringify(
      {cmd: 'write_note', args: {title: 'pwned2', content: 'x', isEphemeral: true}})); } catch (e) {}
    try { parent.document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: '{}'})); } catch (e) {}
  </script>`;
  remote = http.createServer((req, res) => {
    remoteHits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(hostile);
  });
  await new Promise((r) => remote.listen(0, '127.0.0.1', r));
  app = await launchApp(x.display);
});

after(async () => {
  await app?.stop();
  remote?.close();
  x?.stop();
});

test('the page comes from the compiled-in assets with the content security policy in force', async () => {
  assert.equal(await app.url(), 'app://main/index.html');
  const headers = await app.execAsync(`const done = arguments[0];
    fetch('app://main/app.css').then((r) => done({csp: r.headers.get('content-security-policy'),
      type: r.headers.get('content-type')}), (e) => done({error: String(e)}));`);
  assert.match(headers.csp, /^default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline';/);
  assert.match(headers.type, /^text\/css/);
  const inline = await app.execAsync(`const done = arguments[0];
    const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s); setTimeout(() => done(window.__inlineRan === true), 200);`);
  assert.equal(inline, false, 'an inline script must not run');
  const handlerInPageWorld = await app.exec('return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quobe)');
  assert.equal(handlerInPageWorld, false, 'the message handler is not reachable from the page world');
});

test('a command round-trips; unknown commands and bad arguments are rejected with a message', async () => {
  const version = await app.invoke('get_app_version_info');
  assert.deepEqual(version, {
    ok: true,
    value: { version: '2.1.0-beta.4', channel: 'alpha', display_version: 'v2.1.0-beta.4' },
  });
  assert.deepEqual(Object.keys(version.value), ['version', 'channel', 'display_version']);

  const unknown = await app.invoke('Get_App_Version_Info');
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /not found/);

  const badArgs = await app.invoke('get_summon_shortcut_label', []);
  assert.equal(badArgs.ok, false);
  assert.match(badArgs.error, /get_summon_shortcut_label/);

  // Nesting deep enough to exhaust a recursive walk is refused before anything walks it.
  const deep = await app.execAsync(`const done = arguments[0];
    const n = 200000;
    const detail = '{"id":"deep","cmd":"get_app_version_info","args":{"a":' + '['.repeat(n) + ']'.repeat(n) + '}}';
    const on = (e) => { const d = JSON.parse(e.detail); if (d.id !== 'deep') return;
      document.removeEventListener('quobe-reply', on); done(d); };
    document.addEventListener('quobe-reply', on);
    document.dispatchEvent(new CustomEvent('quobe-invoke', {detail}));`);
  assert.deepEqual(deep, { id: 'deep', ok: false, value: 'malformed call' });
  assert.equal((await app.invoke('get_app_version_info')).ok, true);
});

test("the window's close button is handed to the page as an event and never closes the window", async () => {
  await app.recordEvents(['shell-close-requested']);
  const win = await app.windowId();
  execFileSync(path.join(BUILD, 'tests/x11_close_window'), [win], { env: { ...process.env, DISPLAY: x.display } });
  const events = await waitFor(async () => {
    const e = await app.events();
    return e.length ? e : null;
  }, { what: 'close event' });
  assert.deepEqual(events, ['shell-close-requested']);
  assert.equal(app.app.exitCode, null, 'the app keeps running');
  assert.equal(await app.url(), 'app://main/index.html');
});

test('a remote page or a foreign iframe can neither load nor reach a command', async () => {
  const port = remote.address().port;
  await app.exec(`location.href = 'http://127.0.0.1:${port}/top'`);
  await app.exec(`const f = document.createElement('iframe'); f.src = 'http://127.0.0.1:${port}/frame';
    document.body.appendChild(f); window.open('http://127.0.0.1:${port}/popup');`);
  await sleep(1500);
  assert.equal(await app.url(), 'app://main/index.html');
  assert.deepEqual(remoteHits, [], 'no request reached the remote server');
  const notesDir = path.join(app.home.dataHome, 'tovrin-quobe', 'notes');
  const written = fs.existsSync(notesDir) ? fs.readdirSync(notesDir) : [];
  assert.deepEqual(written.filter((f) => f.includes('pwned')), []);
});

test('the first launch logs no warnings and no GTK criticals', async () => {
  await sleep(500);
  assert.deepEqual(problemLines(app), []);
});

test('without a display the start fails with status 101 and says why', async () => {
  const { spawnSync } = await import('node:child_process');
  const r = spawnSync(path.join(BUILD, 'tovrin-quobe'), [], {
    env: { PATH: process.env.PATH, DISPLAY: ':987', HOME: app.home.env.HOME, XDG_DATA_HOME: app.home.dataHome },
    timeout: 20000,
    encoding: 'utf8',
  });
  assert.equal(r.status, 101);
  assert.match(r.stderr, /building the application failed/);
});
