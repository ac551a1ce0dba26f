// The update checker of the real app against the loopback HTTPS release server of
// lib/release-server.mjs, which the app reaches through its automation-only overrides.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startXvfb, launchApp, problemLines, waitFor } from './lib/harness.mjs';
import { RUNNING, FILE_WORD, startReleaseServer } from './lib/release-server.mjs';

let x;
let app;
let rel;
let base;
let target;
let files;
let plain;
let untrusted;
// Signed for this platform unless the comment names a file itself.
const sign = (file, comment, key) => rel.sign(file, comment.includes('file:') ? comment : `${FILE_WORD} ${comment}`, key);
const manifest = (...a) => rel.manifest(...a);

before(async () => {
  rel = await startReleaseServer();
  ({ base, target, files, plain, untrusted } = rel);
  x = await startXvfb();
  app = await launchApp(x.display, { env: rel.env });
  await app.exec(`window.__progress = []; document.addEventListener('quobe-event', (e) => {
    const d = JSON.parse(e.detail); if (d.event === 'update-download-progress') window.__progress.push(d.payload); });`);
});

after(async () => {
  await app?.stop();
  x?.stop();
  rel?.close();
});

const unchanged = () => assert.ok(rel.unchanged(), 'the installed file is unchanged');

test('a manifest that is malformed, not newer, or names an http package is refused at the check', async () => {
  const good = sign('new.bin', 'version:2.1.1');
  const cases = [
    ['{"version": "2.1.1", "platforms": ', /^Malformed update manifest: not valid JSON/],
    [JSON.stringify({ version: '2.1.1', platforms: [] }), /^Malformed update manifest: "platforms" is not an object/],
    [manifest('2.1.1', `http://127.0.0.1:${plain.address().port}/new.bin`, good), /must use https/],
    [manifest(RUNNING, `${base}/new.bin`, good), null],
    [manifest('2.1.0-beta.3', `${base}/old.bin`, sign('old.bin', 'version:2.1.0-beta.3')), null],
  ];
  for (const [text, refusal] of cases) {
    rel.setManifest(text);
    const r = await app.invoke('shell:update_check');
    if (refusal) {
      assert.equal(r.ok, false, text);
      assert.match(r.error, refusal);
    } else {
      assert.deepEqual(r, { ok: true, value: null }, text);
    }
    const install = await app.invoke('shell:update_install');
    assert.equal(install.ok, false);
    assert.match(install.error, /no update to install/);
    unchanged();
  }
});

test('a package that fails verification or download is never installed', async () => {
  const port = (s) => s.address().port;
  const cases = [
    ['tampered byte', manifest('2.1.1', `${base}/tampered.bin`, sign('new.bin', 'version:2.1.1')),
      /signature does not match the downloaded package/],
    ['another key', manifest('2.1.1', `${base}/new.bin`, sign('new.bin', 'version:2.1.1', 'other')),
      /signed with a different key/],
    ['signature of another file', manifest('2.1.1', `${base}/new.bin`, sign('old.bin', 'version:2.1.1')),
      /signature does not match/],
    ['empty signature', manifest('2.1.1', `${base}/new.bin`, ''), /Invalid update signature: it is empty/],
    ['old release announced as newer', manifest('2.1.1', `${base}/old.bin`, sign('old.bin', 'version:2.1.0-beta.3')),
      /signed package is version 2.1.0-beta.3, not the announced 2.1.1/],
    ['package of another platform', manifest('2.1.1', `${base}/new.bin`,
      sign('new.bin', 'file:tovrin-quobe-linux-aarch64 version:2.1.1')),
      /^The signed package is tovrin-quobe-linux-aarch64, not tovrin-quobe-linux-x86_64 for this platform$/],
    ['server stops mid-download', manifest('2.1.1', `${base}/stall/new.bin`, sign('new.bin', 'version:2.1.1')),
      /^Could not download the update package: /],
    ['redirect to http', manifest('2.1.1',
      `${base}/redirect-to/${encodeURIComponent(`http://127.0.0.1:${port(plain)}/new.bin`)}`, sign('new.bin', 'version:2.1.1')),
      /^Could not download the update package: only https addresses are allowed/],
    ['untrusted certificate', manifest('2.1.1', `https://127.0.0.1:${port(untrusted)}/new.bin`, sign('new.bin', 'version:2.1.1')),
      /^Could not download the update package: /],
  ];
  for (const [name, text, refusal] of cases) {
    rel.setManifest(text);
    const check = await app.invoke('shell:update_check');
    assert.equal(check.ok, true, `${name}: ${check.error}`);
    assert.equal(check.value.version, '2.1.1');
    const r = await app.invoke('shell:update_install');
    assert.equal(r.ok, false, name);
    assert.match(r.error, refusal, name);
    unchanged();
    assert.deepEqual(fs.readdirSync(path.dirname(target)), ['tovrin-quobe'], `${name}: no temporary file is left`);
  }
});

test('a signed newer release installs with progress, and restart becomes a quit request', async () => {
  rel.setManifest(manifest('2.1.1', `${base}/redirect-to/${encodeURIComponent(`${base}/held/new.bin`)}`,
    sign('new.bin', `timestamp:1777000000\t${FILE_WORD}\tversion:2.1.1`)));
  const check = await app.invoke('shell:update_check');
  assert.deepEqual(check, {
    ok: true,
    value: { version: '2.1.1', current_version: RUNNING, date: '2026-05-01T12:00:00Z', body: 'Release 2.1.1' },
  });
  // The server holds back the second half until the page's other calls have been answered.
  const releasePackage = rel.holdPackage();
  try {
    await app.exec(`window.__progress = []; window.__install = null;
      const id = 'upd-install';
      const on = (e) => { const d = JSON.parse(e.detail); if (d.id !== id) return;
        document.removeEventListener('quobe-reply', on); window.__install = d; };
      document.addEventListener('quobe-reply', on);
      document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify({id, cmd: 'shell:update_install', args: {}})}));`);
    await waitFor(() => app.exec('return window.__progress.length > 0'), { what: 'the first progress event' });
    const version = await app.invoke('get_app_version_info');
    assert.equal(version.ok, true, 'the download does not hold up the main loop');
    assert.equal(await app.exec('return window.__install'), null, 'the install is still waiting for the rest');
  } finally {
    releasePackage();
  }
  const install = await waitFor(() => app.exec('return window.__install'), { timeout: 30000, what: 'the install' });
  assert.deepEqual(install, { id: install.id, ok: true, value: 'null' });

  const pkg = files.get('/new.bin');
  assert.ok(fs.readFileSync(target).equals(pkg), 'the new release is installed');
  assert.equal(fs.statSync(target).mode & 0o777, 0o755);
  assert.equal(execFileSync(target).toString(), 'tovrin-quobe 2.1.1\n');
  const progress = await app.exec('return window.__progress');
  assert.ok(progress.length >= 2, `progress events: ${JSON.stringify(progress)}`);
  assert.deepEqual(progress.at(-1), { downloaded: pkg.length, total: pkg.length });
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].downloaded > progress[i - 1].downloaded);

  await app.recordEvents(['app-quit-requested']);
  assert.deepEqual(await app.invoke('shell:process_restart'), { ok: true, value: null });
  const events = await waitFor(async () => {
    const e = await app.events();
    return e.includes('app-quit-requested') ? e : null;
  }, { what: 'quit request' });
  assert.deepEqual(events, ['app-quit-requested']);
  assert.equal(app.app.exitCode, null, 'the page decides when to quit');
  assert.deepEqual(problemLines(app), []);
});
