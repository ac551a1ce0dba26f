// What outside content can do in the real app: no other origin reaches the bridge or the
// network, and a hostile note runs, loads and navigates nothing. A loopback server counts
// every request that gets out; a recorder stands in for the desktop's link handlers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startXvfb, launchApp, makeTempHome, waitFor } from './lib/harness.mjs';
import { recordOutsideLinks } from './lib/links.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let x;
let app;
let server;
let links;
let notesDir;
const hits = [];
let origin;

before(async () => {
  server = http.createServer((req, res) => {
    hits.push(req.url);
    res.setHeader('Content-Type', 'text/html');
    // Were this page ever shown, it would try the bridge the way the app's own page does.
    res.end(`<script>document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify(
      {id: 1, cmd: 'write_note', args: {title: 'pwned', content: 'x', isEphemeral: true, previousFilename: null}})}));
      </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  x = await startXvfb();
  const home = makeTempHome();
  links = recordOutsideLinks(home, ['http', 'https', 'mailto', 'tel']);
  notesDir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
  // The only note, so the page opens it at start.
  fs.mkdirSync(notesDir, { recursive: true });
  fs.writeFileSync(path.join(notesDir, 'vault_Hostile.md'), hostileNote());
  // Asked for every interface: the app must still offer the inspector on loopback only.
  app = await launchApp(x.display, { home, inspectorHost: '0.0.0.0' });
  await waitFor(() => app.exec(`return document.documentElement.dataset.platform === 'linux'`), { what: 'page' });
});

after(async () => {
  await app?.stop();
  x?.stop();
  server?.close();
});

const notes = () => (fs.existsSync(notesDir) ? fs.readdirSync(notesDir) : []);

test('another origin is never loaded: navigation, frames, pop-ups, forms and refreshes are refused', async () => {
  await app.exec(
    `const o = arguments[0];
     const f = document.createElement('iframe'); f.src = o + '/frame'; document.body.appendChild(f);
     window.open(o + '/popup');
     const form = document.createElement('form'); form.action = o + '/form'; form.method = 'post';
     document.body.appendChild(form); form.submit();
     const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + o + '/refresh';
     document.head.appendChild(m);
     fetch(o + '/fetch').catch(() => {});
     new Image().src = o + '/img.png';
     setTimeout(() => { location.href = o + '/top'; }, 50);`,
    origin,
  );
  await sleep(1500);
  assert.equal(await app.url(), 'app://main/index.html');
  assert.deepEqual(hits, [], 'no request left the app');
  assert.deepEqual(links.read(), [], 'nothing the script did counts as a user opening a link');
  assert.deepEqual(notes().filter((f) => f.includes('pwned')), []);
});

test('a frame of the app itself gets no bridge: its calls go unanswered and events do not reach it', async () => {
  await app.recordEvents();
  const frame = app.execAsync(
    `const done = arguments[arguments.length - 1];
     const f = document.createElement('iframe');
     f.src = 'app://main/index.html';
     f.onload = () => {
       const d = f.contentDocument;
       const seen = [];
       d.addEventListener('quobe-reply', () => seen.push('reply'));
       d.addEventListener('quobe-event', () => seen.push('event'));
       d.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify(
         {id: 7, cmd: 'write_note', args: {title: 'pwned frame', content: 'x', isEphemeral: true, previousFilename: null}})}));
       window.__frameReady = true;
       setTimeout(() => { f.remove(); done(seen); }, 2000);
     };
     document.body.appendChild(f);`,
  );
  // Meanwhile the menu sends the app's page an event.
  await waitFor(() => app.exec('return window.__frameReady === true'), { what: 'frame loaded' });
  execFileSync('xdotool', ['key', 'ctrl+shift+s'], { env: { ...process.env, DISPLAY: x.display } });
  assert.deepEqual(await frame, [], 'the frame saw no reply and no event');
  assert.ok((await app.events()).includes('menu-save-permanent'), 'the top page did get the event');
  assert.deepEqual(notes().filter((f) => f.includes('pwned')), []);
  // The app's own page still reaches the back end.
  assert.equal((await app.invoke('list_notes')).ok, true);
});

function hostileNote() {
  return [
    '# Hostile',
    '<script>window.__ran = "script"</script>',
    '<img src="x" onerror="window.__ran = \'onerror\'">',
    `<img src="${origin}/tracker.png">`,
    `<iframe src="${origin}/frame"></iframe>`,
    `<meta http-equiv="refresh" content="0;url=${origin}/refresh">`,
    `<form action="${origin}/form" method="post"><button>Send</button></form>`,
    '<a href="javascript:window.__ran = \'javascript\'">js</a>',
    `<a href="${origin}/page">web</a>`,
    '<a href="mailto:someone@example.org">mail</a>',
    '<a href="tel:+4930123456">call</a>',
    '<a href="notes/other.md">relative</a>',
  ].join('\n\n');
}

test('a hostile note runs, loads and navigates nothing; its outside links go to the desktop', async () => {
  await app.exec('window.__alive = true');
  await app.exec(
    `document.dispatchEvent(new CustomEvent('quobe-event', {detail: JSON.stringify({event: 'menu-view-split', payload: null})}))`,
  );
  // The preview fills in piece by piece.
  await waitFor(() => app.exec(`return document.querySelector('.markdown-preview')?.textContent.includes('relative')`), {
    what: 'preview of the hostile note',
  });
  const inPreview = (css) => app.exec(`return document.querySelector('.markdown-preview').querySelectorAll(arguments[0]).length`, css);
  // Scripts, handlers and frames are taken out; the form stays, and sends nothing.
  assert.equal(await inPreview('script, [onerror], iframe'), 0);
  assert.equal(await inPreview('form'), 1);
  const anchors = await app.findAll('.markdown-preview a');
  const texts = [];
  for (const a of anchors) texts.push(await app.text(a));
  assert.deepEqual(texts, ['js', 'web', 'mail', 'call', 'relative']);
  for (const a of anchors) await app.click(a);
  for (const b of await app.findAll('.markdown-preview button')) await app.click(b);
  await sleep(1500);

  assert.equal(await app.url(), 'app://main/index.html');
  assert.equal(await app.exec('return window.__ran ?? null'), null, 'no script of the note ran');
  assert.equal(await app.exec('return window.__alive === true'), true, 'the page was not reloaded');
  assert.deepEqual(hits, [], 'nothing was fetched from outside');
  assert.deepEqual(links.read(), [`${origin}/page`, 'mailto:someone@example.org', 'tel:+4930123456']);
});

test('the inspector server listens on the loopback address only, even when asked for every interface', () => {
  // Listening sockets on the inspector's port, from the kernel's tables: [hex address, ...].
  const port = app.inspectorPort.toString(16).toUpperCase().padStart(4, '0');
  const listening = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
      const [, local, , state] = line.trim().split(/\s+/);
      if (state === '0A' && local?.endsWith(`:${port}`)) listening.push(local.split(':')[0]);
    }
  }
  assert.deepEqual(listening, ['0100007F'], 'one listener, on 127.0.0.1');
  assert.match(app.stdout, /WEBKIT_INSPECTOR_SERVER=0\.0\.0\.0:\d+ is not a loopback address; listening on 127\.0\.0\.1:\d+ instead/);
});
