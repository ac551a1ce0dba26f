// The About and Help dialogs in the real app: the update check and installation against the
// loopback release server, outside links through a recording default handler, screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BUILD, startXvfb, launchApp, makeTempHome, problemLines, waitFor } from './lib/harness.mjs';
import { RUNNING, FILE_WORD, startReleaseServer } from './lib/release-server.mjs';
import { buildSetting, recordOutsideLinks } from './lib/links.mjs';

const SHOTS = process.env.QUOBE_SCREENSHOTS ?? path.join(os.tmpdir(), 'quobe-screenshots');
const F1 = '\uE031';

let x;
let app;
let rel;
let home;
let links;

before(async () => {
  rel = await startReleaseServer();
  rel.setManifest(rel.manifest(RUNNING, `${rel.base}/new.bin`, ''));
  home = makeTempHome();
  links = recordOutsideLinks(home);
  x = await startXvfb();
  app = await launchApp(x.display, { env: rel.env, home });
  await app.recordEvents();
});

after(async () => {
  await app?.stop();
  x?.stop();
  rel?.close();
  home?.remove();
});

const menu = (event) =>
  app.exec(`document.dispatchEvent(new CustomEvent('quobe-event',
    {detail: JSON.stringify({event: arguments[0], payload: null})}))`, event);

/** What the About dialog shows, or null while it is closed. */
const about = () =>
  app.exec(`const d = document.getElementById('about-dialog');
    if (!d) return null;
    const t = (sel) => d.querySelector(sel)?.textContent ?? null;
    const b = d.querySelector('.about-action');
    return { title: t('#' + d.getAttribute('aria-labelledby')), close: d.querySelector('.dialog-close')?.getAttribute('aria-label'),
      version: t('.about-version'), full: t('.about-full-version'), channel: t('.about-channel'),
      button: b.textContent, disabled: b.disabled, status: t('.about-status') };`);

const until = (what, pred, timeout = 15000) =>
  waitFor(async () => {
    const s = await about();
    return s && pred(s) ? s : null;
  }, { what, timeout });

const clickIn = async (css) => app.click(await app.find(css));

test('Help opens with F1: six sections with their line breaks, and the support address opens as mail', async () => {
  const email = buildSetting(BUILD, 'QUOBE_SUPPORT_EMAIL');
  const site = buildSetting(BUILD, 'QUOBE_MAKER_URL');
  await app.keys([{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: F1 }, { type: 'keyUp', value: F1 }] }]);
  const help = await waitFor(
    () =>
      app.exec(`const d = document.getElementById('help-dialog');
        if (!d || !d.querySelector('.help-intro .link-button').textContent) return null;
        return { title: d.querySelector('h2').textContent, close: d.querySelector('.dialog-close').getAttribute('aria-label'),
          link: d.querySelector('.help-intro .link-button').textContent,
          sections: [...d.querySelectorAll('.help-section')].map((s) => {
            const p = s.querySelector('p');
            const text = p.firstChild;
            // Each line after a break starts a new row at the left edge.
            let pos = 0;
            const rendered = text.textContent.split('\\n').slice(1).every(() => {
              pos = text.textContent.indexOf('\\n', pos) + 1;
              const r = document.createRange();
              r.setStart(text, pos);
              r.setEnd(text, pos + 1);
              const before = document.createRange();
              before.setStart(text, pos - 2);
              before.setEnd(text, pos - 1);
              const rect = [...r.getClientRects()].at(-1);
              return Math.abs(rect.left - p.getBoundingClientRect().left) < 2 && rect.top > before.getBoundingClientRect().top;
            });
            return { title: s.querySelector('h3').textContent, lines: text.textContent.split('\\n'), rendered };
          }),
          bodyScrolls: getComputedStyle(d.querySelector('.panel-body')).overflowY };`),
    { what: 'help dialog' },
  );
  assert.equal(help.title, 'Tovrin Quobe — Help');
  assert.equal(help.close, 'Close Help dialog');
  assert.equal(help.link, email);
  assert.equal(help.bodyScrolls, 'auto');
  assert.deepEqual(help.sections.map((s) => [s.title, s.lines.length, s.rendered]), [
    ['Getting started', 3, true],
    ['Notes', 4, true],
    ['Command palette & clipboard', 2, true],
    ['Rudav-A secrets', 2, true],
    ['Data location', 2, true],
    ['Support', 2, true],
  ]);
  assert.deepEqual(help.sections[5].lines, [`Questions, bugs, or feedback: ${email}`, `Built with ❤️ by Tovrin Studio — ${site}`]);
  assert.match(help.sections[1].lines[3], /Toggle them with the "# Lines" button in the toolbar or View → Show Line Numbers\.$/);
  await app.screenshot(path.join(SHOTS, 'help-dialog.png'));

  await clickIn('#help-dialog .help-intro .link-button');
  await waitFor(() => links.read().includes(`mailto:${email}`), { what: 'mailto link opened' });
  await clickIn('#help-dialog .dialog-close');
  await waitFor(async () => (await app.exec(`return !document.getElementById('help-dialog')`)), { what: 'help closed' });

  // The menu item opens it too.
  await menu('menu-help');
  await waitFor(() => app.exec(`return !!document.getElementById('help-dialog')`), { what: 'help from the menu' });
  await app.exec(`document.querySelector('#help-dialog').parentElement
    .dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))`);
  await waitFor(async () => (await app.exec(`return !document.getElementById('help-dialog')`)), { what: 'backdrop closes help' });
});

test('"About Tovrin Quobe" opens without a check; the credit opens the maker\'s site outside', async () => {
  await menu('menu-about');
  const s = await until('version record', (s) => s.full !== null);
  assert.deepEqual(s, {
    title: 'About Tovrin Quobe',
    close: 'Close About dialog',
    version: `v${RUNNING}`,
    full: RUNNING,
    channel: 'Linux and Windows builds are alpha — updates ship after platform QA.',
    button: 'Check for Updates',
    disabled: false,
    status: null,
  });
  assert.equal(rel.manifestRequests, 0, 'no check was made');

  await clickIn('#about-dialog .about-credit .link-button');
  const site = buildSetting(BUILD, 'QUOBE_MAKER_URL');
  await waitFor(() => links.read().includes(site), { what: 'maker site opened' });
});

test('"Check for Updates…" checks at once: "Checking…" disabled, then the latest version', async () => {
  await clickIn('#about-dialog .dialog-close');
  await waitFor(async () => (await about()) === null, { what: 'about closed' });

  const release = rel.holdManifest();
  try {
    await menu('menu-check-updates');
    const s = await until('checking', (s) => s.button === 'Checking…');
    assert.equal(s.disabled, true);
    assert.equal(s.status, null);
    await waitFor(() => rel.manifestRequests === 1, { what: 'the manifest request' });
  } finally {
    release();
  }
  const done = await until('check result', (s) => s.status !== null);
  assert.equal(done.status, "You're on the latest version.");
  assert.equal(done.button, 'Check for Updates');
  assert.equal(done.disabled, false);
});

test('a newer signed release is offered, also when "Check for Updates…" comes again, and survives close and reopen', async () => {
  rel.setManifest(rel.manifest('2.1.1', `${rel.base}/new.bin`, rel.sign('new.bin', `${FILE_WORD} version:2.1.1`)));
  // The dialog is still open from "Check for Updates…": choosing it again checks again.
  await menu('menu-check-updates');
  let s = await until('update offered', (s) => s.button === 'Install Update');
  assert.equal(s.status, 'Version 2.1.1 is available.');
  assert.equal(rel.manifestRequests, 2);
  await app.screenshot(path.join(SHOTS, 'about-dialog.png'));

  await clickIn('#about-dialog .dialog-close');
  await waitFor(async () => (await about()) === null, { what: 'about closed' });
  await menu('menu-about');
  s = await until('reopened', (s) => s.full !== null);
  assert.equal(s.status, 'Version 2.1.1 is available.');
  assert.equal(s.button, 'Install Update');
  assert.equal(s.disabled, false);
  assert.equal(rel.manifestRequests, 2, 'reopening from "About" does not check');
});

test('a tampered release is refused with its message and the installation is offered again', async () => {
  rel.setManifest(rel.manifest('2.1.1', `${rel.base}/tampered.bin`, rel.sign('new.bin', `${FILE_WORD} version:2.1.1`)));
  await menu('menu-check-updates');
  await until('tampered update offered', (s) => s.button === 'Install Update' && rel.manifestRequests === 3);
  await clickIn('#about-dialog .about-action');
  const s = await until('refusal', (s) => s.status !== 'Version 2.1.1 is available.' && s.button !== 'Installing…');
  assert.match(s.status, /signature does not match the downloaded package/);
  assert.equal(s.button, 'Install Update');
  assert.equal(s.disabled, false);
  assert.ok(rel.unchanged(), 'nothing was installed');
  assert.ok(!(await app.events()).includes('app-quit-requested'), 'no quit was asked for');
});

test('a good installation ends in the quit flow and exit status 0', async () => {
  rel.setManifest(rel.manifest('2.1.1', `${rel.base}/held/new.bin`,
    rel.sign('new.bin', `timestamp:1777000000\t${FILE_WORD}\tversion:2.1.1`)));
  await menu('menu-check-updates');
  await until('good update offered', (s) => s.button === 'Install Update' && rel.manifestRequests === 4);
  // The server holds back half the package until the dialog has shown the installation.
  const releasePackage = rel.holdPackage();
  try {
    await clickIn('#about-dialog .about-action');
    const s = await until('installing', (s) => s.button === 'Installing…');
    assert.equal(s.disabled, true);
  } finally {
    releasePackage();
  }

  // The restart request becomes "app-quit-requested"; the page's quit step confirms it.
  const exit = await Promise.race([app.app.exited, sleep(20000).then(() => null)]);
  assert.ok(fs.readFileSync(rel.target).equals(rel.files.get('/new.bin')), 'the new release is installed');
  assert.deepEqual(problemLines(app), []);
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.match(app.stdout, /application exit confirmed/);
});
