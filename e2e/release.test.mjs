// What a release publishes, accepted by the running app: the self-update executable, its
// .minisig and latest.json as scripts/release-artifacts.sh makes them for `make package`,
// signed with the fixed test key the app is given, and served by the loopback release server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { ROOT, startXvfb, launchApp, problemLines } from './lib/harness.mjs';
import { RUNNING, KEYS, startReleaseServer } from './lib/release-server.mjs';

let x;
let app;
let rel;
let made = 0;

before(async () => {
  rel = await startReleaseServer();
  x = await startXvfb();
  app = await launchApp(x.display, { env: rel.env });
});

after(async () => {
  await app?.stop();
  x?.stop();
  rel?.close();
});

/**
 * Runs the release script on a small program for `version` and `arch` and serves what it
 * made under /dist/<n>/. Returns the manifest text and the executable's bytes.
 */
function release(version, arch = 'x86_64') {
  const tag = `r${++made}`;
  const dir = path.join(rel.dir, tag);
  fs.mkdirSync(dir);
  const program = path.join(dir, 'program');
  fs.writeFileSync(program, `#!/bin/sh\necho tovrin-quobe ${version}\n`);
  const printed = execFileSync(path.join(ROOT, 'scripts/release-artifacts.sh'), [program, version, arch, path.join(dir, 'out')], {
    env: {
      PATH: process.env.PATH,
      MINISIGN_KEY: path.join(KEYS, 'release.key'),
      MINISIGN_PUBKEY_BASE64: fs.readFileSync(path.join(KEYS, 'release.pub')).toString('base64'),
      RELEASE_URL_PREFIX: `${rel.base}/dist/${tag}`,
      RELEASE_NOTES: `Notes of ${version}`,
      SOURCE_DATE_EPOCH: '1777636800',
    },
  }).toString();
  const name = `tovrin-quobe-linux-${arch}`;
  assert.deepEqual(printed.trim().split('\n').map((l) => path.basename(l)), [name, `${name}.minisig`, 'latest.json']);
  const exe = fs.readFileSync(path.join(dir, 'out', name));
  rel.files.set(`/dist/${tag}/${name}`, exe);
  return { manifest: fs.readFileSync(path.join(dir, 'out', 'latest.json'), 'utf8'), exe, url: `/dist/${tag}/${name}` };
}

const check = async (manifest) => {
  rel.setManifest(manifest);
  return app.invoke('shell:update_check');
};

test("another platform's release: no package for this one, and listed under this platform it is refused", async () => {
  const arm = release('2.1.1', 'aarch64');
  assert.deepEqual(Object.keys(JSON.parse(arm.manifest).platforms), ['linux-aarch64']);
  assert.deepEqual(await check(arm.manifest), { ok: false, error: 'The update 2.1.1 has no package for linux-x86_64' });

  const moved = JSON.parse(arm.manifest);
  moved.platforms = { 'linux-x86_64': moved.platforms['linux-aarch64'] };
  const offered = await check(JSON.stringify(moved));
  assert.equal(offered.ok, true, offered.error);
  assert.deepEqual(await app.invoke('shell:update_install'), {
    ok: false,
    error: 'The signed package is tovrin-quobe-linux-aarch64, not tovrin-quobe-linux-x86_64 for this platform',
  });
  assert.ok(rel.unchanged());
});

test('a release with a lower version is not offered, and announced as newer it is refused', async () => {
  const older = release('2.1.0-beta.3');
  assert.deepEqual(await check(older.manifest), { ok: true, value: null });
  assert.match((await app.invoke('shell:update_install')).error, /no update to install/);

  const announced = { ...JSON.parse(older.manifest), version: '2.1.1' };
  assert.equal((await check(JSON.stringify(announced))).ok, true);
  assert.deepEqual(await app.invoke('shell:update_install'), {
    ok: false,
    error: 'The signed package is version 2.1.0-beta.3, not the announced 2.1.1',
  });
  assert.ok(rel.unchanged());
});

test('a release whose executable has one byte changed is refused', async () => {
  const good = release('2.1.1');
  const changed = Buffer.from(good.exe);
  changed[changed.length - 2] ^= 0x20;
  rel.files.set(good.url, changed);
  assert.equal((await check(good.manifest)).ok, true);
  assert.deepEqual(await app.invoke('shell:update_install'), {
    ok: false,
    error: "The update's signature does not match the downloaded package",
  });
  assert.ok(rel.unchanged());
});

test('a release as published is offered, verified and installed', async () => {
  const good = release('2.1.1');
  assert.deepEqual(await check(good.manifest), {
    ok: true,
    value: { version: '2.1.1', current_version: RUNNING, date: '2026-05-01T12:00:00Z', body: 'Notes of 2.1.1' },
  });
  assert.deepEqual(await app.invoke('shell:update_install'), { ok: true, value: null });
  assert.ok(fs.readFileSync(rel.target).equals(good.exe), 'the published executable is installed');
  assert.equal(execFileSync(rel.target).toString(), 'tovrin-quobe 2.1.1\n');
  assert.deepEqual(problemLines(app), []);
});
