// A loopback HTTPS release server for the update checker. It makes its own certificate
// authority (openssl) at test time and signs with the fixed test keys of
// tests/fixtures/minisign; `env` points the app at them through its automation-only
// overrides, with a scratch file as the install target.
import https from 'node:https';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';

export const RUNNING = '2.1.0-beta.4';
export const PLATFORM = 'linux-x86_64';
export const MANIFEST_PATH = '/releases/latest/download/latest.json';
/** The trusted comment's word naming this platform's executable. */
export const FILE_WORD = `file:tovrin-quobe-${PLATFORM}`;
export const KEYS = path.resolve(import.meta.dirname, '../../tests/fixtures/minisign');

function makeCertificates(sh, dir) {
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

async function listen(srv) {
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return srv.address().port;
}

/**
 * Serves, under `base`:
 * - the manifest set with setManifest() (held back while holdManifest() is in force);
 * - /new.bin (version 2.1.1), /old.bin (2.1.0-beta.3), /tampered.bin (new.bin with one bit flipped);
 * - /stall/<file>: half the bytes, then the connection drops; /held/<file>: the rest once the
 *   function holdPackage() returned is called;
 * - /redirect-to/<encoded url>: a 302 there.
 * `untrusted` serves the same over a certificate the app does not trust, `plain` over http.
 */
export async function startReleaseServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quobe-release-'));
  const sh = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  makeCertificates(sh, dir);
  for (const key of ['release.pub', 'release.key', 'other.pub', 'other.key']) {
    fs.copyFileSync(path.join(KEYS, key), path.join(dir, key));
  }

  // Packages: small shell programs padded to a few MiB so the download comes in many reads.
  const files = new Map();
  const pad = Buffer.alloc(3 << 20, 'tovrin-quobe release padding\n');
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
  const target = path.join(dir, 'bin', 'tovrin-quobe');
  fs.copyFileSync('/bin/true', target);
  fs.chmodSync(target, 0o755);
  const original = fs.readFileSync(target);

  let manifestText = '';
  let gate = null;
  let packageGate = null;
  const state = { manifestRequests: 0 };

  async function serve(req, res) {
    const url = new URL(req.url, 'https://127.0.0.1');
    if (url.pathname === MANIFEST_PATH) {
      state.manifestRequests++;
      if (gate) await gate;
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
    const held = packageGate;
    res.write(body.subarray(0, half), () => {
      if (mode === 'stall') setTimeout(() => req.socket.destroy(), 50);
      else Promise.resolve(held).then(() => res.end(body.subarray(half)));
    });
  }

  const tls = (name) => ({ key: fs.readFileSync(path.join(dir, `${name}.key`)), cert: fs.readFileSync(path.join(dir, `${name}.pem`)) });
  const server = https.createServer(tls('server'), serve);
  const base = `https://127.0.0.1:${await listen(server)}`;
  const untrusted = https.createServer(tls('self'), serve);
  await listen(untrusted);
  const plain = http.createServer(serve);
  await listen(plain);

  return {
    dir,
    base,
    files,
    target,
    untrusted,
    plain,
    /** How often the manifest was asked for. */
    get manifestRequests() {
      return state.manifestRequests;
    },
    env: {
      TOVRIN_QUOBE_UPDATE_ENDPOINT: `${base}${MANIFEST_PATH}`,
      TOVRIN_QUOBE_UPDATE_CA_FILE: path.join(dir, 'ca.pem'),
      TOVRIN_QUOBE_UPDATE_PUBKEY: fs.readFileSync(path.join(dir, 'release.pub')).toString('base64'),
      TOVRIN_QUOBE_UPDATE_TARGET: target,
    },
    setManifest(text) {
      manifestText = text;
    },
    /** Holds every manifest answer until the returned function is called. */
    holdManifest() {
      let release;
      gate = new Promise((r) => (release = r));
      return () => {
        gate = null;
        release();
      };
    },
    /** Holds the second half of every /held/ package until the returned function is called. */
    holdPackage() {
      let release;
      packageGate = new Promise((r) => (release = r));
      return () => {
        packageGate = null;
        release();
      };
    },
    /** The minisign signature text of a file in `dir`, made with the "release" or "other" key. */
    sign(file, comment, key = 'release') {
      const sig = `${file}.${key}.${crypto.randomUUID()}.minisig`;
      sh('minisign', ['-S', '-s', `${key}.key`, '-m', file, '-x', sig, '-t', comment]);
      return fs.readFileSync(path.join(dir, sig), 'utf8');
    },
    manifest(version, url, signature) {
      return JSON.stringify({
        version,
        notes: `Release ${version}`,
        pub_date: '2026-05-01T12:00:00Z',
        platforms: { [PLATFORM]: { url, signature } },
      });
    },
    /** Whether the scratch install target still holds the original program. */
    unchanged: () => fs.readFileSync(target).equals(original),
    close() {
      for (const s of [server, untrusted, plain]) s.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
