// What a vault session leaves in the app process's memory. One session through the page
// (set up, lock, unlock, add a secret, show it, lock), then a scan of every readable mapping
// of the app process: the master password, the added value and the shown value must be gone,
// while a marker sent through an ordinary command (copied text) is found by the same scan.
//
// The values are made inside the page and only ever leave it as lists of character codes, so
// the driver's own traffic through the app process never carries them as text.
//
// The app is not dumpable: reading its memory takes CAP_SYS_PTRACE (root in CI has it), not
// just the same user id.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startXvfb, launchApp, waitFor } from './lib/harness.mjs';

let x;
let app;

before(async () => {
  x = await startXvfb();
  app = await launchApp(x.display);
  await waitFor(() => app.exec('return document.querySelectorAll(".tab").length === 3'), { what: 'page' });
});

after(async () => {
  await app?.stop();
  x?.stop();
});

const byText = (css, label) =>
  app.exec(
    `return [...document.querySelectorAll(arguments[0])].find((e) => {
      const c = e.cloneNode(true); c.querySelectorAll('[role=tooltip]').forEach((t) => t.remove());
      return c.textContent.trim() === arguments[1]; }) || null`,
    css,
    label,
  );
const clickText = async (css, label) => app.click(Object.values(await waitFor(() => byText(css, label), { what: label }))[0]);
const shown = (css) => app.exec('return !!document.querySelector(arguments[0])', css);
/** Puts one of the page-made values into a field the way typing does. */
const fill = (css, key) =>
  app.exec(
    `const f = document.querySelector(arguments[0]); f.value = window.__mem[arguments[1]];
     f.dispatchEvent(new Event('input', { bubbles: true }));`,
    css,
    key,
  );

/**
 * How often each needle (as UTF-8 and as UTF-16) sits in the memory of `pid`. Only pages that
 * are present are read (the page map tells which): the web engine reserves tens of GiB it
 * never touches.
 */
function scan(pid, needles) {
  const forms = needles.map((n) => [Buffer.from(n, 'utf8'), Buffer.from(n, 'utf16le')]);
  const found = needles.map(() => 0);
  const PAGE = 4096;
  const BATCH = 1024; // pages per read
  const entries = Buffer.alloc(8 * BATCH);
  const data = Buffer.alloc(PAGE * BATCH);
  const mem = fs.openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = fs.openSync(`/proc/${pid}/pagemap`, 'r');
  let bytes = 0;
  const search = (view) =>
    forms.forEach((pair, i) => {
      for (const form of pair) {
        for (let k = view.indexOf(form); k !== -1; k = view.indexOf(form, k + 1)) found[i]++;
      }
    });
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').trim().split('\n')) {
      const [range, perms, , , , name = ''] = line.split(/\s+/);
      if (perms[0] !== 'r' || name === '[vvar]' || name === '[vsyscall]') continue;
      const [start, end] = range.split('-').map((h) => parseInt(h, 16));
      for (let at = start; at < end; at += BATCH * PAGE) {
        const pages = Math.min(BATCH, (end - at) / PAGE);
        fs.readSync(pagemap, entries, 0, pages * 8, (at / PAGE) * 8);
        const present = (i) => entries.readBigUInt64LE(i * 8) >> 63n === 1n;
        // Runs of present pages, read whole, so a value across a page boundary is seen.
        for (let i = 0; i < pages; ) {
          if (!present(i)) {
            i++;
            continue;
          }
          let j = i;
          while (j < pages && present(j)) j++;
          let got = 0;
          try {
            got = fs.readSync(mem, data, 0, (j - i) * PAGE, at + i * PAGE);
          } catch {
            got = 0; // a device's mapping that cannot be read holds nothing of ours
          }
          bytes += got;
          search(data.subarray(0, got));
          i = j;
        }
      }
    }
  } finally {
    fs.closeSync(mem);
    fs.closeSync(pagemap);
  }
  return { found, bytes };
}

test('after lock no master password, added or shown value is left in the app process; a planted marker is', async () => {
  // Made here, in the page; the driver sees them only as character codes.
  const codes = await app.exec(`const hex = (n) => [...crypto.getRandomValues(new Uint8Array(n))]
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    window.__mem = { password: 'pw-' + hex(12), value: 'secret-value-' + hex(12), marker: 'copied marker ' + hex(12) };
    return Object.fromEntries(Object.entries(window.__mem).map(([k, v]) => [k, [...v].map((c) => c.charCodeAt(0))]));`);
  const text = (k) => String.fromCharCode(...codes[k]);
  // Everything that crosses the bridge from here on, both ways, as the page sees it.
  await app.exec(`window.__wire = [];
    for (const type of ['quobe-invoke', 'quobe-reply']) document.addEventListener(type, (e) => window.__wire.push(e.detail));`);
  assert.equal(await app.exec('return window.isSecureContext && typeof crypto.subtle.deriveKey'), 'function');
  const { password, value, marker } = { password: text('password'), value: text('value'), marker: text('marker') };

  await clickText('.tab', 'Secrets');
  await waitFor(() => byText('button', 'Initialize Vault'), { what: 'set-up screen' });
  await fill('.vault-password', 'password');
  await clickText('button', 'Initialize Vault');
  await waitFor(() => shown('.vault-registry'), { what: 'registry' });
  await clickText('button', 'Lock Vault');
  await waitFor(() => byText('button', 'Unlock Vault'), { what: 'lock screen' });
  await fill('.vault-password', 'password');
  await clickText('button', 'Unlock Vault');
  await waitFor(() => shown('.vault-registry'), { what: 'registry after unlock' });

  await clickText('button', '+ Add Secret Key');
  await app.type(await app.find('input[placeholder="Key Name (e.g. OPENAI_KEY)"]'), 'MEMORY_TEST');
  await fill('input[placeholder="Secret Value / API Token"]', 'value');
  await clickText('button', 'Save Securely');
  await waitFor(() => shown('.secret-toggle'), { what: 'the new row' });
  await app.click(await app.find('.secret-toggle'));
  await waitFor(() => app.exec(`return document.querySelector('.secret-value-text.shown')?.textContent === window.__mem.value`), {
    what: 'the value shown',
  });

  // The marker takes an ordinary command's road, made and sent from the page as well.
  const copied = await app.execAsync(`const done = arguments[0]; const id = 'mem-marker';
    const on = (e) => { const d = JSON.parse(e.detail); if (d.id !== id) return;
      document.removeEventListener('quobe-reply', on); done(d.ok); };
    document.addEventListener('quobe-reply', on);
    document.dispatchEvent(new CustomEvent('quobe-invoke',
      { detail: JSON.stringify({ id, cmd: 'copy_text_to_clipboard', args: { text: window.__mem.marker } }) }));`);
  assert.equal(copied, true);

  await clickText('button', 'Lock Vault');
  await waitFor(() => byText('button', 'Unlock Vault'), { what: 'lock screen' });
  assert.equal((await app.invoke('is_vault_unlocked')).value, false);

  const pid = app.app.pid;
  let result;
  try {
    result = scan(pid, [marker, password, value]);
  } catch (e) {
    throw new Error(
      `cannot read the memory of process ${pid} (${e.code}): the app is not dumpable, so only a reader with ` +
        'CAP_SYS_PTRACE (root in CI) may read /proc/<pid>/mem',
    );
  }
  const [markers, passwords, values] = result.found;
  assert.ok(result.bytes > 10 * 1024 * 1024, `the scan read ${result.bytes} bytes`);
  assert.ok(markers > 0, 'the planted marker is found: the scan sees what crosses the bridge in plain text');
  assert.deepEqual({ passwords, values }, { passwords: 0, values: 0 }, 'copies of the master password and the value');

  // No core file either.
  assert.match(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'), /^Max core file size\s+0\s+0\s/m);

  // On the wire: sealed values only, never the text.
  const wire = await app.exec(`const m = window.__mem;
    return { plain: window.__wire.filter((d) => d.includes(m.password) || d.includes(m.value)).length,
      sealed: window.__wire.filter((d) => /"cmd":"(initialize_vault|unlock_vault|add_secret)"/.test(d) &&
        /"(password|value)":\\{"sealed":"/.test(d)).length,
      reveal: window.__wire.some((d) => d.includes('\\\\"sealed\\\\":')) }`);
  assert.deepEqual(wire, { plain: 0, sealed: 3, reveal: true });
});
