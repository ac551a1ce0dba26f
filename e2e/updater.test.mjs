// The update checker of the real app against a loopback HTTPS release server. The test makes
// its own certificate authority (openssl) and release keys (minisign); the app takes them,
// the endpoint and a scratch install target from its automation-only overrides.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { startXvfb, launchApp, problemLines, waitFor } from './lib/harness.mjs';

const RUNNING = '2.1.0-beta.4';
const PLATFORM = 'linux-x86_64';

let x;
let app;
let dir;
let server;
let untrusted;
let plain;
let base;
let target;
let original;
const files = new Map(); // path -> Buffer served by the release server
let manifestText = '';

const sh = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });

function makeCertificates() {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  sh('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Quobe Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  fs.writeFileSync(path.join(dir, 'server.ext'),
    'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  sh('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  sh('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
  // A server certificate no trusted authority issued.
  sh('openssl', ['req', '-x509', ...ec, '-keyout', 'self.key', '-out', 'self.pem', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1']);
}

function sign(file, comment, key = 'release') {
  const sig = `${file}.${key}.${crypto.randomUUID()}.minisig`;
  sh('minisign', ['-S', '-s', `${key}.key`, '-m', file, '-x', sig, '-t', comment]);
  return fs.readFileSync(path.join(dir, sig), 'utf8');
}

function manifest(version, url, signature) {
  return JSON.stringify({
    version,
    notes: `Release ${version}`,
    pub_date: '2026-05-01T12:00:00Z',
    platforms: { [PLATFORM]: { url, signature } },
  });
}

function serve(req, res) {
  const url = new URL(req.url, 'https://127.0.0.1');
  if (url.pathname === '/releases/latest/download/latest.json') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(manifestText);
  }
  if (url.pathname.startsWith('/redirect-to/')) {
    res.writeHead(302, { location: decodeURIComponent(url.pathname.slice('/redirect-to/'.length)) });
    return res.end();
  }
  const [, mode, name] = url.pathname.match(/^\/(stall|held)?\/?(.*)$/);
  const body = files.get(`/${name}`);
  if (!body) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
  if (!mode) return res.end(body);
  const half = body.length >> 1;
  // Half the promised bytes, then the connection drops or, held, the rest comes later.
  res.write(body.subarray(0, half), () => {
    if (mode === 'stall') setTimeout(() => req.socket.destroy(), 50);
    else setTimeout(() => res.end(body.subarray(half)), 1500);
  });
}

async function listen(srv) {
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return srv.address().port;
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quobe-update-e2e-'));
  makeCertificates();
  for (const key of ['release', 'other']) sh('minisign', ['-G', '-W', '-p', `${key}.pub`, '-s', `${key}.key`]);

  // Packages: small shell programs padded to a few MiB so the download comes in many reads.
  const pad = crypto.randomBytes(3 << 20);
  const pkg = (version) => Buffer.concat([Buffer.from(`#!/bin/sh\necho tovrin-quobe ${version}\nexit 0\n`), pad]);
  fs.writeFileSync(path.join(dir, 'new.bin'), pkg('2.1.1'));
  fs.writeFileSync(path.join(dir, 'old.bin'), pkg('2.1.0-beta.3'));
  const tampered = pkg('2.1.1');
  tampered[tampered.length - 1000] ^= 0x01;
  files.set('/new.bin', fs.readFileSync(path.join(dir, 'new.bin')));
  files.set('/old.bin', fs.readFileSync(path.join(dir, 'old.bin')));
  files.set('/tampered.bin', tampered);

  // The "installed" program: a scratch copy of an executable, never the test runner or the app.
  fs.mkdirSync(path.join(dir, 'bin'));
  target = path.join(dir, 'bin', 'tovrin-quobe');
  fs.copyFileSync('/bin/true', target);
  fs.chmodSync(target, 0o755);
  original = fs.readFileSync(target);

  const tls = (name) => ({ key: fs.readFileSync(path.join(dir, `${name}.key`)), cert: fs.readFileSync(path.join(dir, `${name}.pem`)) });
  server = https.createServer(tls('server'), serve);
  base = `https://127.0.0.1:${await listen(server)}`;
  untrusted = https.createServer(tls('self'), serve);
  await listen(untrusted);
  plain = http.createServer(serve);
  await listen(plain);

  x = await startXvfb();
  app = await launchApp(x.display, {
    env: {
      TOVRIN_QUOBE_UPDATE_ENDPOINT: `${base}/releases/latest/download/latest.json`,
      TOVRIN_QUOBE_UPDATE_CA_FILE: path.join(dir, 'ca.pem'),
      TOVRIN_QUOBE_UPDATE_PUBKEY: fs.readFileSync(path.join(dir, 'release.pub')).toString('base64'),
      TOVRIN_QUOBE_UPDATE_TARGET: target,
    },
  });
  await app.exec(`window.__progress = []; document.addEventListener('quobe-event', (e) => {
    const d = JSON.parse(e.detail); if (d.event === 'update-download-progress') window.__progress.push(d.payload); });`);
});

after(async () => {
  await app?.stop();
  for (const s of [server, untrusted, plain]) s?.close();
  x?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const unchanged = () => assert.ok(fs.readFileSync(target).equals(original), 'the installed file is unchanged');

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
    manifestText = text;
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
    ['server stops mid-download', manifest('2.1.1', `${base}/stall/new.bin`, sign('new.bin', 'version:2.1.1')),
      /^Could not download the update package: /],
    ['redirect to http', manifest('2.1.1',
      `${base}/redirect-to/${encodeURIComponent(`http://127.0.0.1:${port(plain)}/new.bin`)}`, sign('new.bin', 'version:2.1.1')),
      /^Could not download the update package: only https addresses are allowed/],
    ['untrusted certificate', manifest('2.1.1', `https://127.0.0.1:${port(untrusted)}/new.bin`, sign('new.bin', 'version:2.1.1')),
      /^Could not download the update package: /],
  ];
  for (const [name, text, refusal] of cases) {
    manifestText = text;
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
  manifestText = manifest('2.1.1', `${base}/redirect-to/${encodeURIComponent(`${base}/held/new.bin`)}`,
    sign('new.bin', 'timestamp:1777000000 file:tovrin-quobe version:2.1.1'));
  const check = await app.invoke('shell:update_check');
  assert.deepEqual(check, {
    ok: true,
    value: { version: '2.1.1', current_version: RUNNING, date: '2026-05-01T12:00:00Z', body: 'Release 2.1.1' },
  });
  // While the server holds back the second half, the page's other calls are still answered.
  const { order, install } = await app.execAsync(`const done = arguments[0];
    const call = (cmd) => new Promise((resolve) => {
      const id = 'upd-' + Math.random();
      const on = (e) => { const d = JSON.parse(e.detail); if (d.id !== id) return;
        document.removeEventListener('quobe-reply', on); resolve(d); };
      document.addEventListener('quobe-reply', on);
      document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify({id, cmd, args: {}})}));
    });
    (async () => {
      window.__progress = [];
      const order = [];
      const install = call('shell:update_install').then((r) => (order.push('install'), r));
      while (window.__progress.length === 0) await new Promise((r) => setTimeout(r, 20));
      await call('get_app_version_info');
      order.push('version');
      done({ order, install: await install });
    })();`);
  assert.deepEqual(order, ['version', 'install'], 'the download does not hold up the main loop');
  assert.deepEqual(install, { id: install.id, ok: true, value: 'null' });

  const pkg = files.get('/new.bin');
  assert.ok(fs.readFileSync(target).equals(pkg), 'the new release is installed');
  assert.equal(fs.statSync(target).mode & 0o777, 0o755);
  assert.equal(execFileSync(target).toString(), 'tovrin-quobe 2.1.1\n');
  const progress = await app.exec('return window.__progress');
  assert.ok(progress.length >= 2, `progress events: ${JSON.stringify(progress)}`);
  assert.deepEqual(progress.at(-1), { downloaded: pkg.length, total: pkg.length });
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].downloaded > progress[i - 1].downloaded);

  await app.recordEvents();
  assert.deepEqual(await app.invoke('shell:process_restart'), { ok: true, value: null });
  const events = await waitFor(async () => {
    const e = await app.events();
    return e.includes('app-quit-requested') ? e : null;
  }, { what: 'quit request' });
  assert.deepEqual(events, ['app-quit-requested']);
  assert.equal(app.app.exitCode, null, 'the page decides when to quit');
  assert.deepEqual(problemLines(app), []);
});
