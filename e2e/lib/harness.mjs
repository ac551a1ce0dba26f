// Starts the real executable under Xvfb and drives it through WebKitWebDriver.
// Every process started here is stopped by PID (its whole process group); every HTTP
// call to the driver has a timeout.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const ROOT = path.resolve(import.meta.dirname, '../..');
export const BUILD = path.resolve(ROOT, process.env.QUOBE_BUILD ?? 'build');
export const BINARY = path.join(BUILD, 'tovrin-quobe');

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

function startGroup(cmd, args, opts) {
  const child = spawn(cmd, args, { ...opts, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.out = '';
  child.err = '';
  child.stdout.on('data', (d) => (child.out += d));
  child.stderr.on('data', (d) => (child.err += d));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

function killGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    /* already gone */
  }
}

export async function waitFor(fn, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

/** One X server per test file. */
export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    detached: true,
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(`:${buf.trim()}`);
    });
    child.on('exit', () => reject(new Error('Xvfb exited')));
    setTimeout(() => reject(new Error('Xvfb did not start')), 10000).unref();
  });
  const exited = () => (child.exitCode !== null ? `status ${child.exitCode}` : child.signalCode);
  return { display, exited, stop: () => killGroup(child) };
}

/**
 * A private session bus. Every app gets its own unless a test passes one: copies of the app
 * on one bus are one application (a second start hands over to the first and ends).
 */
export async function startBus() {
  const child = spawn('dbus-daemon', [`--config-file=${path.join(ROOT, 'e2e/lib/session-bus.conf')}`, '--nofork', '--print-address=1'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.split('\n')[0].trim());
    });
    child.on('exit', () => reject(new Error('dbus-daemon exited')));
    setTimeout(() => reject(new Error('dbus-daemon did not start')), 10000).unref();
  });
  return { address, stop: () => killGroup(child) };
}

export function makeTempHome(prefix = 'quobe-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const d of ['data', 'config', 'cache', 'home']) fs.mkdirSync(path.join(dir, d));
  return {
    dir,
    dataHome: path.join(dir, 'data'),
    env: {
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      HOME: path.join(dir, 'home'),
    },
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

async function http(method, url, body, timeout = 15000) {
  const res = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeout),
  });
  const json = await res.json();
  if (!res.ok || (json.value && json.value.error)) {
    throw new Error(`${method} ${url}: ${json.value?.error} ${json.value?.message ?? ''}`);
  }
  return json.value;
}

/**
 * Starts the app with automation opted in and a driver attached to it.
 * opts.env: extra environment; opts.home: from makeTempHome (a fresh one by default);
 * opts.bus: a session bus address to share (a private bus of its own by default, unless
 * opts.env names one).
 * opts.inspectorHost: the host asked of the inspector server (the driver always uses 127.0.0.1).
 * opts.args: the program's arguments.
 */
export async function launchApp(display, opts = {}) {
  const home = opts.home ?? makeTempHome();
  const inspectorPort = await freePort();
  const driverPort = await freePort();
  const ownBus = opts.bus || opts.env?.DBUS_SESSION_BUS_ADDRESS !== undefined ? null : await startBus();
  const env = {
    PATH: process.env.PATH,
    DBUS_SESSION_BUS_ADDRESS: opts.bus ?? ownBus?.address ?? '',
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
    DISPLAY: display,
    ...home.env,
    TOVRIN_QUOBE_AUTOMATION: '1',
    WEBKIT_INSPECTOR_SERVER: `${opts.inspectorHost ?? '127.0.0.1'}:${inspectorPort}`,
    ...opts.env,
  };
  const app = startGroup(opts.binary ?? BINARY, opts.args ?? [], { env });
  const driver = startGroup('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    env: { PATH: process.env.PATH },
  });
  const base = `http://127.0.0.1:${driverPort}`;
  const handle = {
    app,
    driver,
    home,
    env,
    inspectorPort,
    sessionId: null,
    get stdout() {
      return app.out;
    },
    get stderr() {
      return app.err;
    },
    /** Stops everything; fails when the app printed a GTK/GLib critical. */
    async stop() {
      killGroup(app);
      killGroup(driver);
      await Promise.race([app.exited, sleep(3000)]);
      ownBus?.stop();
      if (!opts.home && !opts.keepHome) home.remove();
      const criticals = `${app.out}\n${app.err}`.split('\n').filter((l) => l.includes('-CRITICAL **'));
      if (criticals.length) throw new Error(`the app logged criticals:\n${criticals.join('\n')}`);
    },
  };
  try {
    await waitFor(
      async () => {
        if (app.exitCode !== null) throw new Error(`app exited: ${app.exitCode}\n${app.err}`);
        const s = await http('GET', `${base}/status`, undefined, 2000);
        return s.ready;
      },
      { timeout: 15000, what: 'driver' },
    );
    const session = await waitFor(
      () =>
        http('POST', `${base}/session`, {
          capabilities: {
            alwaysMatch: {
              'webkitgtk:browserOptions': { binary: '/bin/true', args: [] },
              timeouts: { pageLoad: 5000, script: 15000 },
            },
          },
        }),
      { timeout: 20000, interval: 300, what: 'automation session' },
    );
    handle.sessionId = session.sessionId;
  } catch (e) {
    // What the app said (or that it ended) is what tells a hung start from a slow one.
    const said = `${app.out}\n${app.err}`.trim().split('\n').slice(-15).join('\n');
    const exit = app.exitCode !== null ? `app exited with ${app.exitCode}` : 'app still running';
    await handle.stop().catch(() => {});
    e.message += `\n${exit}; its last lines:\n${said}`;
    throw e;
  }
  const s = `${base}/session/${handle.sessionId}`;
  Object.assign(handle, {
    url: () => http('GET', `${s}/url`),
    exec: (script, ...args) => http('POST', `${s}/execute/sync`, { script, args }),
    execAsync: (script, ...args) => http('POST', `${s}/execute/async`, { script, args }),
    find: async (css) => Object.values(await http('POST', `${s}/element`, { using: 'css selector', value: css }))[0],
    findAll: async (css) =>
      (await http('POST', `${s}/elements`, { using: 'css selector', value: css })).map((e) => Object.values(e)[0]),
    click: (el) => http('POST', `${s}/element/${el}/click`, {}),
    type: (el, text) => http('POST', `${s}/element/${el}/value`, { text }),
    text: (el) => http('GET', `${s}/element/${el}/text`),
    keys: (actions) => http('POST', `${s}/actions`, { actions }),
    /** The real window's pixels, read from the X server (the driver's own capture hangs here). */
    screenshot: async (file) => {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      const win = await handle.windowId();
      execFileSync('import', ['-window', win, file], { env: { ...process.env, DISPLAY: display } });
      return file;
    },
    /**
     * Calls a back-end command through the page's own bridge protocol. Secrets are sealed as
     * the page seals them, under a key this call agrees afresh (which replaces the page's own
     * until it loads again), and a sealed result is opened.
     */
    invoke: async (cmd, args = {}) => {
      const r = await http('POST', `${s}/execute/async`, {
        script: `${PAGE_BRIDGE}
          const [cmd, args, done] = arguments;
          const rule = SEALED[cmd];
          (async () => {
            if (!rule) return call(cmd, args);
            const key = await agree();
            const sealed = { ...args };
            for (const f of rule.args) if (typeof args[f] === 'string') sealed[f] = await seal(key, cmd, f, args[f]);
            const d = await call(cmd, sealed);
            if (d.ok && rule.result) d.value = JSON.stringify(await open(key, cmd, JSON.parse(d.value)));
            return d;
          })().then(done, (e) => done({ ok: false, value: 'harness: ' + e }));`,
        args: [cmd, args],
      });
      return r.ok ? { ok: true, value: JSON.parse(r.value) } : { ok: false, error: r.value };
    },
    /** A text sealed for a command's argument, under a key agreed for it, to send by hand. */
    seal: (cmd, field, text) =>
      http('POST', `${s}/execute/async`, {
        script: `${PAGE_BRIDGE}
          const [cmd, field, text, done] = arguments;
          agree().then((key) => seal(key, cmd, field, text)).then(done);`,
        args: [cmd, field, text],
      }),
    /** Starts recording back-end events in the page; read them with events(). */
    /**
     * Starts recording back-end events in the page. Events named in `swallow` are kept from
     * the page (for example a quit request, which the page would answer by quitting).
     */
    recordEvents: (swallow = []) =>
      http('POST', `${s}/execute/sync`, {
        script: `const swallow = arguments[0]; window.__e2eEvents = []; document.addEventListener('quobe-event',
          (e) => { const name = JSON.parse(e.detail).event; window.__e2eEvents.push(name);
            if (swallow.includes(name)) e.stopImmediatePropagation(); }, true);`,
        args: [swallow],
      }),
    events: () => http('POST', `${s}/execute/sync`, { script: 'return window.__e2eEvents || []', args: [] }),
    /** The X window id of the main window (visible or not): the one whose role is "main". */
    windowId: () =>
      waitFor(
        () => {
          const xenv = { ...process.env, DISPLAY: display };
          let ids = [];
          try {
            ids = execFileSync('xdotool', ['search', '--pid', String(app.pid)], { env: xenv }).toString().trim().split('\n');
          } catch {
            return null;
          }
          return ids.find((id) => {
            try {
              return execFileSync('xprop', ['-id', id, 'WM_WINDOW_ROLE'], { env: xenv }).toString().includes('"main"');
            } catch {
              return false;
            }
          });
        },
        { what: 'main window' },
      ),
  });
  return handle;
}

// What a driver script needs to call the back end as the page does: the raw bridge protocol
// (the document's own members may be shadowed by a note's elements; the prototype's are not)
// and the sealing of secrets (ui/src/seal.ts).
const PAGE_BRIDGE = `
  const { addEventListener: add, removeEventListener: remove, dispatchEvent: send } = EventTarget.prototype;
  const call = (cmd, args) => new Promise((resolve) => {
    const id = 'e2e-' + Math.random();
    const on = (e) => { const d = JSON.parse(e.detail); if (d.id !== id) return;
      remove.call(document, 'quobe-reply', on); resolve(d); };
    add.call(document, 'quobe-reply', on);
    send.call(document, new CustomEvent('quobe-invoke', {detail: JSON.stringify({id, cmd, args})}));
  });
  const SEALED = { initialize_vault: { args: ['password'] }, unlock_vault: { args: ['password'] },
    add_secret: { args: ['value'] }, reveal_secret_value: { args: [], result: true } };
  const b64 = (u) => btoa(String.fromCharCode(...u)).replace(/=+$/, '');
  const unb64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));
  const aad = (cmd, field) => new TextEncoder().encode(cmd + '\\0' + field);
  const subtle = crypto.subtle;
  const agree = async () => {
    const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    const mine = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
    const d = await call('agree_bridge_key', { publicKey: b64(mine) });
    if (!d.ok) throw d.value;
    const theirs = JSON.parse(d.value);
    const peer = await subtle.importKey('raw', unb64(theirs.public_key), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    const bits = await subtle.deriveBits({ name: 'ECDH', public: peer }, pair.privateKey, 256);
    const base = await subtle.importKey('raw', bits, 'HKDF', false, ['deriveKey']);
    return subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt: unb64(theirs.salt),
      info: new TextEncoder().encode('tovrin-quobe bridge v1') }, base, { name: 'AES-GCM', length: 256 }, false,
      ['encrypt', 'decrypt']);
  };
  const seal = async (key, cmd, field, text) => {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const body = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad(cmd, field) }, key,
      new TextEncoder().encode(text)));
    const out = new Uint8Array(12 + body.length); out.set(iv); out.set(body, 12);
    return { sealed: b64(out) };
  };
  const open = async (key, cmd, value) => {
    const u = unb64(value.sealed);
    return new TextDecoder().decode(await subtle.decrypt({ name: 'AES-GCM', iv: u.subarray(0, 12),
      additionalData: aad(cmd, '') }, key, u.subarray(12)));
  };
`;

/** Lines of the app's output that a clean run must not have. */
export function problemLines(handle) {
  const lines = `${handle.stdout}\n${handle.stderr}`.split('\n');
  // The logger names the level "warning" ("[warning]" or " warning ").
  return lines.filter((l) => /[\s[]warn(ing)?[\s\]]|CRITICAL|-WARNING \*\*|Gtk-WARNING|GLib-GObject-WARNING/.test(l));
}

/** The element matching css whose own text (tooltips aside) is `label`, or null. */
export async function byText(handle, css, label) {
  const ref = await handle.exec(
    `return [...document.querySelectorAll(arguments[0])].find((e) => {
      const c = e.cloneNode(true); c.querySelectorAll('[role=tooltip]').forEach((t) => t.remove());
      return c.textContent.trim() === arguments[1]; }) || null`,
    css,
    label,
  );
  return ref ? Object.values(ref)[0] : null;
}

/** Asks the page to quit as the menu would; resolves with the exit status ('still running' after 15 s). */
export async function quitThroughPage(handle) {
  handle
    .exec(
      `setTimeout(() => document.dispatchEvent(new CustomEvent('quobe-event',
         {detail: JSON.stringify({event: 'app-quit-requested', payload: null})})))`,
    )
    .catch(() => {}); // the process may end before the driver answers
  const { code } = await Promise.race([handle.app.exited, sleep(15000).then(() => ({ code: 'still running' }))]);
  return code;
}
