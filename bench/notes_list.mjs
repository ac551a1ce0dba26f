// 10,000 notes in the page, in the real app under Xvfb. Three subjects, each measured against
// a floor taken in the same run:
//   1. first frame: spawn to the first painted frame with 10,000 notes of 2 KiB listed,
//      against the same with 200 notes (starts interleaved, order flipped every round);
//   2. search: a real key typed into the note search (through the driver) to the first frame
//      painted with the filtered list, against key to next painted frame in a short note's
//      editor (the frame-pacing floor of bench/notes_editor.mjs), typed in blocks taking turns;
//   3. scroll: the list of 10,000 notes scrolled by real wheel clicks (XTest), counting the
//      page's frames drawn and dropped, beside the same scroll of 200 notes.
// Writes $BENCH_RESULTS/notes_list.goals.json for bench/report.py. A subject that fails is
// reported with its reason, the others still run, and the exit status is then non-zero.
// Environment: STARTS (first-frame rounds, default 7), ROUNDS (search/floor blocks, default 3),
// SUBJECTS (comma list of first,search,scroll; default all).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, startBus, launchApp, makeTempHome, waitFor, BINARY } from '../e2e/lib/harness.mjs';

const MANY = 10000;
const FEW = 200;
const NOTE_BYTES = 2048;
const STARTS = Math.max(5, Number(process.env.STARTS ?? 7));
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const FLOOR_KEYS = 24; // per round
const KEY_GAP_MS = Number(process.env.KEY_GAP_MS ?? 400); // between search keys
const TOP = 8; // rows compared to tell the filtered list on screen
const START_TIMEOUT_MS = 60000;
const SUBJECTS = (process.env.SUBJECTS ?? 'first,search,scroll').split(',');

const pct = (xs, p) => {
  if (xs.length === 0) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const ms = (v) => (v === null ? '-' : `${v.toFixed(1)} ms`);
const loadavg = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');

// ---------------------------------------------------------------------------------------
// The notes: drafts (the tab the app opens on), newest first by file time, each with words
// and, in two of every three, a tag "q" + seven letters of w/x/y/z (its number in base 4,
// lowest digit first) that nothing else in the folder contains. Typing a tag letter by letter
// narrows the list at every key, and deleting it widens it again.
const VOCAB = (
  'plan note budget draft meeting agenda release client report spreadsheet tasks ideas research outline ' +
  'action items design review code deploy server backup invoice contract schedule lunch call email ' +
  'team notes grocery book travel garden repair paint train ticket museum concert recipe bread coffee'
)
  .split(' ')
  .filter((w) => !/[qwxyz]/.test(w));
const name = (i) => `temp_Note_${String(i).padStart(5, '0')}.md`;
const tag = (i) => {
  let t = 'q';
  for (let k = 0, v = i; k < 7; k++, v >>= 2) t += 'wxyz'[v & 3];
  return t;
};
const hasTag = (i) => i % 3 !== 0;

function noteText(i) {
  let seed = i * 2654435761;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0);
  let body = `<!-- ephemeral -->\n# Note ${i}\n\n`;
  if (hasTag(i)) body += `Tag: ${tag(i)}\n\n`;
  while (body.length < NOTE_BYTES) {
    let line = '';
    for (let k = 8 + (next() % 8); k > 0; k--) line += `${VOCAB[next() % VOCAB.length]} `;
    body += `${line.trim()}.\n`;
  }
  return body.slice(0, NOTE_BYTES - 1) + '\n';
}

/**
 * A home with `count` drafts; the files' times are seconds apart within the last day. With
 * `small`, a short note is the newest (the editor's floor types into it).
 */
function seededHome(count, small = false) {
  const home = makeTempHome('quobe-bench-');
  const dir = path.join(home.dataHome, 'tovrin-quobe', 'notes');
  fs.mkdirSync(dir, { recursive: true });
  const now = Date.now() / 1000;
  if (small) fs.writeFileSync(path.join(dir, 'temp_Small.md'), '<!-- ephemeral -->\n# Small\n\nA short note.\n');
  for (let i = 1; i <= count; i++) {
    const file = path.join(dir, name(i));
    fs.writeFileSync(file, noteText(i));
    fs.utimesSync(file, now - 60 - i * 5, now - 60 - i * 5);
  }
  return home;
}

const lowered = [];
/** The page's rule: title or stored text contains the query, any case; newest first. */
function expectedTop(count, query) {
  const q = query.toLowerCase();
  const out = [];
  for (let i = 1; i <= count && out.length < TOP; i++) {
    lowered[i] ??= [name(i).slice('temp_'.length, -'.md'.length).toLowerCase(), noteText(i).toLowerCase()];
    if (lowered[i][0].includes(q) || lowered[i][1].includes(q)) out.push(name(i));
  }
  return out;
}

const failures = [];
const goals = [];
const failed = (subject, e) => {
  const why = String(e?.message ?? e).split('\n')[0];
  failures.push(`${subject}: ${why}`);
  console.log(`  FAILED ${subject}: ${why}`);
  return why;
};

console.log(`notes list: ${MANY} and ${FEW} drafts of ${NOTE_BYTES} bytes; load average ${loadavg()} at the start`);
const homes = { [FEW]: seededHome(FEW), [MANY]: seededHome(MANY), floor: seededHome(FEW, true) };
const x = await startXvfb();

// ---------------------------------------------------------------------------------------
// 1. First frame: spawn to the page's report of its first frame with the notes listed.
async function firstFrame(count) {
  const home = homes[count];
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'quobe-run-'));
  fs.chmodSync(runtime, 0o700);
  const bus = await startBus();
  const env = {
    PATH: process.env.PATH,
    DISPLAY: x.display,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    XDG_RUNTIME_DIR: runtime,
    ...home.env,
  };
  const t0 = process.hrtime.bigint();
  const child = spawn(BINARY, [], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no first frame within ${START_TIMEOUT_MS / 1000} s`)), START_TIMEOUT_MS);
      const onData = (d) => {
        out += d;
        const m = /page painted its first frame \((\d+) notes listed\)/.exec(out);
        if (!m) return;
        clearTimeout(timer);
        if (Number(m[1]) !== count) reject(new Error(`first frame listed ${m[1]} notes, not ${count}`));
        else resolve(Number(process.hrtime.bigint() - t0) / 1e6);
      };
      child.stdout.on('data', onData);
      child.stderr.on('data', (d) => (out += d));
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`the app exited (${code}) before its first frame: ${out.trim().split('\n').slice(-3).join(' | ')}`));
      });
    });
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
    await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
    bus.stop();
    fs.rmSync(runtime, { recursive: true, force: true });
  }
}

if (SUBJECTS.includes('first')) {
  try {
    const starts = { [FEW]: [], [MANY]: [] };
    for (let r = 0; r < STARTS; r++) {
      for (const count of r % 2 ? [MANY, FEW] : [FEW, MANY]) starts[count].push(await firstFrame(count));
    }
    const few = pct(starts[FEW], 50);
    const many = pct(starts[MANY], 50);
    const ratio = many / few;
    console.log(`  first frame, ${STARTS} interleaved starts each: ${MANY} notes median ${ms(many)}, ${FEW} notes median ${ms(few)}`);
    console.log(`    ${MANY}: ${starts[MANY].map((v) => v.toFixed(0)).join(' ')} | ${FEW}: ${starts[FEW].map((v) => v.toFixed(0)).join(' ')}`);
    console.log(`    ratio ${ratio.toFixed(2)} (goal <= 1.3)  ${ratio <= 1.3 ? 'MET' : 'MISSED'}`);
    goals.push({ name: `first frame with ${MANY} notes / with ${FEW}`, value: ratio, text: '<= 1.30', met: ratio <= 1.3 });
  } catch (e) {
    const why = failed('first frame', e);
    goals.push({ name: `first frame with ${MANY} notes / with ${FEW}`, value: null, text: '<= 1.30', met: false, error: why });
  }
}

// ---------------------------------------------------------------------------------------
// 2 and 3 run in the app with 10,000 notes and, for their floors, in a second app (a short
// note newest of 201) on an X server of its own, both started once and used in turns.
const KEY_PROBE = `
  const B = (window.__bench = { keys: [], on: false });
  document.addEventListener('keydown', (e) => {
    if (!B.on) return;
    const start = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => B.keys.push(performance.now() - start), 0));
  }, true);`;

// Every key's expected rows are given in order. From the key on, each frame looks whether the
// list shows that key's rows; the key's time runs to the end of the first frame that does.
const SEARCH_PROBE = `
  const S = (window.__search = { expected: [], done: [], next: 0, waiting: 0, top: ${TOP} });
  const rows = () => [...document.querySelectorAll('.note-list .note-row')].slice(0, S.top).map((r) => r.dataset.filename);
  const shows = (want) => {
    const have = rows();
    if (want.length === 0) return have.length === 0 && !!document.querySelector('.note-list-empty');
    return want.every((f, i) => have[i] === f) && (want.length === S.top || have.length === want.length);
  };
  document.addEventListener('keydown', (e) => {
    if (S.next >= S.expected.length) return;
    const start = e.timeStamp;
    const want = S.expected[S.next++];
    S.waiting++;
    const check = () => {
      if (!shows(want)) return requestAnimationFrame(check);
      setTimeout(() => { S.done.push(performance.now() - start); S.waiting--; }, 0);
    };
    requestAnimationFrame(check);
  }, true);`;

const typeKeys = (app, keys, gap) =>
  app.keys([
    {
      type: 'key',
      id: 'kb',
      actions: keys.flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }, { type: 'pause', duration: gap }]),
    },
  ]);

/** CPU clock ticks used so far by the app's processes (the app and the engine's processes it started). */
function appTicks(app) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // f[2] is the process group (field 5); f[11], f[12] are utime and stime.
      if (Number(f[2]) === app.app.pid) total += Number(f[11]) + Number(f[12]);
    } catch {
      /* gone meanwhile */
    }
  }
  return total;
}

/** Waits until the app has finished what it does after starting: no more than a tick in a second. */
async function settled(app) {
  await waitFor(
    async () => {
      const before = appTicks(app);
      await sleep(1000);
      return appTicks(app) - before <= 1;
    },
    { timeout: START_TIMEOUT_MS, interval: 0, what: 'the app to settle after its start' },
  );
}

async function startList(display, home) {
  const app = await launchApp(display, { home, keepHome: true });
  await waitFor(() => app.exec(`return document.querySelectorAll('.note-row').length > 0 && !!document.querySelector('.title-input')?.value`), {
    what: 'the list and the first note open',
    timeout: START_TIMEOUT_MS,
  });
  return app;
}

let listApp;
let floorApp;
let floorX;
const inApps = SUBJECTS.includes('search') || SUBJECTS.includes('scroll');
if (inApps) {
  try {
    floorX = await startXvfb();
    listApp = await startList(x.display, homes[MANY]);
    floorApp = await startList(floorX.display, homes.floor);
    await settled(listApp);
    await settled(floorApp);
  } catch (e) {
    failed('apps for search and scroll', e);
  }
}

// 2. Search against the editor's frame pacing.
if (listApp && floorApp && SUBJECTS.includes('search')) {
  try {
    const BACKSPACE = '\uE003';
    await floorApp.exec(`document.dispatchEvent(new CustomEvent('quobe-event',
      {detail: JSON.stringify({event: 'menu-view-split', payload: null})}))`);
    await waitFor(() => floorApp.exec(`return !!document.querySelector('.markdown-preview')`), { what: 'split view' });
    await floorApp.exec(KEY_PROBE);
    await listApp.exec(SEARCH_PROBE);
    await listApp.click(await listApp.find('.search-input'));

    // Each round types one tag and deletes it again; every key changes the rows on screen.
    const targets = [4821, 7337, 1234, 9001, 2718, 5555].filter(hasTag).slice(0, ROUNDS);
    const rounds = targets.map((t) => {
      const word = tag(t);
      const keys = [...word, ...Array(word.length).fill(BACKSPACE)];
      const queries = [...word].map((_, i) => word.slice(0, i + 1));
      queries.push(...queries.slice(0, -1).reverse(), '');
      return { keys, expected: queries.map((q) => expectedTop(MANY, q)) };
    });
    let before = expectedTop(MANY, '');
    for (const r of rounds) {
      for (const want of r.expected) {
        if (JSON.stringify(want) === JSON.stringify(before)) throw new Error('a key would leave the rows as they were');
        before = want;
      }
    }
    const shown = await listApp.exec(`return [...document.querySelectorAll('.note-row')].slice(0, ${TOP}).map((r) => r.dataset.filename)`);
    if (JSON.stringify(shown) !== JSON.stringify(expectedTop(MANY, ''))) throw new Error(`unexpected rows before typing: ${shown.join(' ')}`);

    const floorKeys = [];
    const searchKeys = [];
    const letters = 'the quick brown fox jumps over the lazy dog ';
    for (const r of rounds) {
      // Floor: typing at the end of the short note's text.
      await floorApp.exec(`const ta = document.querySelector('.editor-textarea'); ta.focus();
        ta.setSelectionRange(ta.value.length, ta.value.length); __bench.keys = []; __bench.on = true;`);
      await typeKeys(floorApp, [...letters.slice(0, FLOOR_KEYS)], 90);
      await sleep(300);
      floorKeys.push(...(await floorApp.exec('__bench.on = false; return __bench.keys')));

      await listApp.exec(`__search.expected = arguments[0]; __search.next = 0;`, r.expected);
      await typeKeys(listApp, r.keys, KEY_GAP_MS);
      await waitFor(() => listApp.exec('return __search.waiting === 0 && __search.next === __search.expected.length'), {
        what: 'the last filtered list',
      });
      await sleep(100);
    }
    const done = await listApp.exec('return __search.done');
    searchKeys.push(...done);
    const expectedCount = rounds.reduce((a, r) => a + r.keys.length, 0);
    if (searchKeys.length !== expectedCount) throw new Error(`${searchKeys.length} of ${expectedCount} keys measured`);
    const s95 = pct(searchKeys, 95);
    const f95 = pct(floorKeys, 95);
    const ratio = s95 / f95;
    console.log(`  search with ${MANY} notes, key to painted filtered list: p50 ${ms(pct(searchKeys, 50))} p95 ${ms(s95)} max ${ms(Math.max(...searchKeys))} (${searchKeys.length} keys)`);
    console.log(`    floor, key to next frame in a short note: p50 ${ms(pct(floorKeys, 50))} p95 ${ms(f95)} (${floorKeys.length} keys)`);
    console.log(`    ratio p95 ${ratio.toFixed(2)} (goal <= 2)  ${ratio <= 2 ? 'MET' : 'MISSED'}`);
    goals.push({ name: `search key to painted list with ${MANY} notes / frame pacing, p95`, value: ratio, text: '<= 2.00', met: ratio <= 2 });
  } catch (e) {
    const why = failed('search', e);
    goals.push({ name: `search key to painted list with ${MANY} notes / frame pacing, p95`, value: null, text: '<= 2.00', met: false, error: why });
  }
}

// 3. Scroll: rAF time stamps while real wheel clicks scroll the list.
async function scrollRun(app, display, clicks) {
  await app.exec(`const s = document.querySelector('.search-input'); s.value = '';
    s.dispatchEvent(new InputEvent('input', {bubbles: true})); document.querySelector('.note-list').scrollTop = 0;`);
  await sleep(600);
  const rect = await app.exec(`const r = document.querySelector('.note-list').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
  await app.exec(`const F = (window.__frames = { t: [], scrolls: [], on: true });
    const list = document.querySelector('.note-list');
    list.addEventListener('scroll', () => F.scrolls.push([performance.now(), list.scrollTop]), { passive: true });
    const loop = (t) => { F.t.push(t); if (F.on) requestAnimationFrame(loop); };
    requestAnimationFrame(loop);`);
  await sleep(1000); // the idle frame interval, before the scroll
  const win = await app.windowId();
  const xenv = { ...process.env, DISPLAY: display };
  execFileSync('xdotool', ['mousemove', '--window', win, String(rect[0]), String(rect[1])], { env: xenv });
  execFileSync('xdotool', ['click', '--repeat', String(clicks), '--delay', '25', '5'], { env: xenv });
  await sleep(800);
  const f = await app.exec('__frames.on = false; return __frames');
  if (f.scrolls.length < 2) throw new Error('the list did not scroll');
  const first = f.scrolls[0][0];
  const last = f.scrolls[f.scrolls.length - 1][0];
  const idle = [];
  for (let i = 1; i < f.t.length && f.t[i] < first; i++) idle.push(f.t[i] - f.t[i - 1]);
  // Frames are due at the display's 60 Hz; the idle interval is printed beside it.
  const interval = 1000 / 60;
  let drawn = 0;
  let dropped = 0;
  let longest = 0;
  for (let i = 1; i < f.t.length; i++) {
    if (f.t[i] < first || f.t[i - 1] > last) continue;
    const dt = f.t[i] - f.t[i - 1];
    drawn++;
    longest = Math.max(longest, dt);
    dropped += Math.max(0, Math.round(dt / interval) - 1);
  }
  return { drawn, dropped, share: (100 * dropped) / (drawn + dropped), idle: pct(idle, 50), longest, distance: f.scrolls[f.scrolls.length - 1][1], seconds: (last - first) / 1000 };
}

if (listApp && floorApp && SUBJECTS.includes('scroll')) {
  try {
    const many = await scrollRun(listApp, x.display, 150);
    const few = await scrollRun(floorApp, floorX.display, 150);
    const line = (n, r) =>
      `    ${n} notes: ${r.drawn} frames drawn, ${r.dropped} dropped (${r.share.toFixed(1)} %), longest gap ${ms(r.longest)}, ` +
      `idle frame interval ${ms(r.idle)}, ${r.distance.toFixed(0)} px in ${r.seconds.toFixed(1)} s`;
    console.log(`  scrolling the list by 150 wheel clicks:`);
    console.log(line(MANY, many));
    console.log(line(FEW, few));
    const met = many.share <= few.share + 1;
    console.log(`    dropped share with ${MANY} notes ${many.share.toFixed(1)} % (goal <= the ${FEW}-note list's + 1 point)  ${met ? 'MET' : 'MISSED'}`);
    goals.push({ name: `scroll ${MANY} notes: frames dropped, %`, value: many.share, text: `<= ${(few.share + 1).toFixed(1)} (${FEW} notes + 1)`, met });
  } catch (e) {
    const why = failed('scroll', e);
    goals.push({ name: `scroll ${MANY} notes: frames dropped, %`, value: null, text: `<= ${FEW} notes + 1`, met: false, error: why });
  }
}

for (const a of [listApp, floorApp]) await a?.stop().catch((e) => failed('stopping an app', e));
floorX?.stop();
x.stop();
for (const h of Object.values(homes)) h.remove();

if (inApps && !(listApp && floorApp)) {
  goals.push({ name: `search key to painted list with ${MANY} notes / frame pacing, p95`, value: null, text: '<= 2.00', met: false, error: 'not measured: the apps did not start' });
  goals.push({ name: `scroll ${MANY} notes: frames dropped, %`, value: null, text: `<= ${FEW} notes + 1`, met: false, error: 'not measured: the apps did not start' });
}
console.log(`  load average ${loadavg()} at the end`);
if (process.env.BENCH_RESULTS) {
  fs.mkdirSync(process.env.BENCH_RESULTS, { recursive: true });
  fs.writeFileSync(path.join(process.env.BENCH_RESULTS, 'notes_list.goals.json'), JSON.stringify(goals, null, 2));
}
if (failures.length) process.exitCode = 1;
