// The summon key, in the running app against a floor program, each on an X server of its own:
//   1. summon: from Super+Shift+Space pressed through the X server (XTest, stamped by the tool
//      that sends it) to the first painted frame of the shown window with the keyboard focus in
//      the editor, as the probe script in the page reports it (a summon whose frame never has
//      that focus counts as failed, not fast);
//   2. hide: from the key to the window unmapped (X events);
//   3. memory while hidden: PSS of each process tree after the window has been hidden for
//      HIDDEN_SECONDS, and the summon that follows.
// The floor (bench/floor/summon_floor.c) grabs the same key and shows and presents an already
// built, hidden window with a web view; the same probe script reports its frames. Summons
// alternate between the two programs, the order flipping every round; ratios are of medians
// and of 95th percentiles. Environment: SUMMONS (counted per program, default 24), WARMUP
// (uncounted first summons, default 2), HIDDEN_MS (how long the window stays hidden before
// each summon, default 1000), HIDDEN_SECONDS (default 60; 0 skips 3), BENCH_RESULTS.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, startBus, makeTempHome, BINARY, BUILD, ROOT } from '../e2e/lib/harness.mjs';
import { MARK, tree, memory } from './lib/proctree.mjs';
import { lines } from './lib/lines.mjs';
import { seedNotes } from './lib/seed.mjs';

const env = process.env;
const SUMMONS = Number(env.SUMMONS ?? 24);
const WARMUP = Number(env.WARMUP ?? 2);
const HIDDEN_MS = Number(env.HIDDEN_MS ?? 1000);
const HIDDEN_SECONDS = Number(env.HIDDEN_SECONDS ?? 60);
const SETTLE_MS = 3000;
const WAIT_MS = 10000;
const NOTES = 200;
const OUT = path.resolve(env.BENCH_RESULTS ?? path.join(BUILD, 'bench-report'));
const PROBE = path.join(ROOT, 'bench/floor/summon_probe.js');

fs.mkdirSync(OUT, { recursive: true });
const tools = path.join(OUT, 'tools');
fs.mkdirSync(tools, { recursive: true });
const floorBin = path.join(tools, 'summon_floor');
const keyBin = path.join(tools, 'summonkey');
execFileSync('sh', ['-c', `cc -O2 -o ${floorBin} ${ROOT}/bench/floor/summon_floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1 x11)`]);
execFileSync('sh', ['-c', `cc -O2 -o ${keyBin} ${ROOT}/bench/floor/summonkey.c $(pkg-config --cflags --libs x11 xtst)`]);

const median = (xs) => {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const p95 = (xs) => {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(0.95 * s.length) - 1)];
};
const loadavg = () => os.loadavg().map((v) => Number(v.toFixed(2)));
const fmt = (v, d = 1) => (v === null || v === undefined || Number.isNaN(v) ? '-' : v.toFixed(d));
const ratio = (a, b) => (a === null || b === null || !b ? null : a / b);


let launches = 0;

/** One program on an X server of its own, with the key tool watching that server. */
async function start(subject) {
  const s = Object.assign(Object.create(proto), subject, { events: [], waiters: [], output: '', summons: [], mapped: [], visible: [], pageVisible: [], pagePainted: [], hides: [], failures: [] });
  try {
    await boot(s, subject);
  } catch (e) {
    await s.stop();
    throw e;
  }
  return s;
}

async function boot(s, subject) {
  s.display = await startXvfb();
  s.bus = await startBus();
  s.home = makeTempHome('quobe-bench-');
  if (subject.seed) seedNotes(s.home.dataHome, NOTES);
  const runtime = path.join(s.home.dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  s.tag = `${process.pid}-summon-${launches++}`;
  const push = (e) => {
    s.events.push(e);
    for (const w of [...s.waiters]) w();
  };
  s.keyTool = spawn(keyBin, [], { env: { DISPLAY: s.display.display }, stdio: ['pipe', 'pipe', 'pipe'] });
  lines(s.keyTool.stdout, (l) => {
    const [type, a, b] = l.split(' ');
    if (type === 'sent') push({ type, ns: BigInt(a), wallMs: Number(BigInt(b) / 1000n) / 1000 });
    else if (type === 'mapped' || type === 'unmapped') push({ type, window: a, ns: BigInt(b) });
    else if (type === 'ready') push({ type: 'key-ready' });
  });
  lines(s.keyTool.stderr, (l) => (s.output += `summonkey: ${l}\n`));
  s.keyTool.once('exit', (code) => push({ type: 'key-exit', code }));
  s.keyTool.once('error', (e) => push({ type: 'key-exit', code: e.message }));
  await s.wait(0, (e) => e.type === 'key-ready' || e.type === 'key-exit', 'the key tool');
  if (s.events.some((e) => e.type === 'key-exit')) throw new Error(`the key tool could not start: ${s.output.trim()}`);

  s.child = spawn(subject.cmd, subject.args, {
    env: {
      PATH: env.PATH,
      DISPLAY: s.display.display,
      DBUS_SESSION_BUS_ADDRESS: s.bus.address,
      NO_AT_BRIDGE: '1',
      LANG: 'C.UTF-8',
      GDK_BACKEND: 'x11',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      XDG_RUNTIME_DIR: runtime,
      [MARK]: s.tag,
      ...s.home.env,
      ...(subject.env ?? {}),
    },
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const onLine = (l) => {
    s.output += l + '\n';
    const m = /^summon-probe (\d+) (.*) @([\d.]+)$/.exec(l);
    if (m) push({ type: 'probe', ns: BigInt(m[1]), text: m[2], pageMs: Number(m[3]) });
    for (const r of subject.ready) if (l.includes(r)) push({ type: 'ready', what: r });
  };
  lines(s.child.stdout, onLine);
  lines(s.child.stderr, onLine);
  s.child.once('exit', (code, signal) => push({ type: 'exit', code: code ?? signal }));
  s.child.once('error', (e) => push({ type: 'exit', code: e.message }));
  for (const r of subject.ready) await s.wait(0, (e) => e.what === r, `"${r}"`);
  // A build without the automation hooks carries no probe: said at once, not as a lost summon.
  if (!s.events.some((e) => e.type === 'probe' && e.text === 'installed')) {
    throw new Error(`${subject.label} runs no summon probe (${subject.cmd} built without QUOBE_AUTOMATION?)`);
  }
  await sleep(SETTLE_MS);
}

const proto = {
  /** The first event from index `from` on that satisfies `pred`; fails when the program ends or after WAIT_MS. */
  wait(from, pred, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const e = this.events.slice(from).find(pred);
        const gone = this.events.slice(from).find((x) => x.type === 'exit');
        if (e || gone) {
          this.waiters = this.waiters.filter((w) => w !== check);
          clearTimeout(timer);
          if (e) resolve(e);
          else reject(new Error(`${this.label} exited (${gone.code}) waiting for ${what}:\n${this.output.slice(-1500)}`));
        }
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`${this.label}: no ${what} within ${WAIT_MS / 1000} s`));
      }, WAIT_MS);
      this.waiters.push(check);
      check();
    });
  },
  /** Presses the key; resolves with the event that answers it and the time from the key in ms. */
  async press(answer, what) {
    const mark = this.events.length;
    this.keyTool.stdin.write('key\n');
    const sent = await this.wait(mark, (e) => e.type === 'sent', 'key sent');
    const e = await this.wait(mark, answer, what);
    return { e, ms: Number(e.ns - sent.ns) / 1e6, mark, sent };
  },
  async hide() {
    const { ms, mark } = await this.press((e) => e.type === 'unmapped', 'window unmapped');
    await this.wait(mark, (e) => e.type === 'probe' && e.text === 'hidden', 'the page hidden');
    return ms;
  },
  /** Summons the window: ms to the painted frame with focus in the editor, or throws why not. */
  async show() {
    const { e, ms, mark, sent } = await this.press(
      (x) => x.type === 'probe' && (x.text === 'painted' || x.text.startsWith('unfocused')),
      'painted frame after the show',
    );
    if (e.text !== 'painted') throw new Error(`summon without focus in the editor (${e.text})`);
    const since = (pred) => {
      const x = this.events.slice(mark).find(pred);
      return x ? Number(x.ns - sent.ns) / 1e6 : null;
    };
    // The page's own clock, for the timeline: when it saw itself visible and painted.
    const page = (text) => {
      const x = this.events.slice(mark).find((y) => y.type === 'probe' && y.text === text);
      return x ? x.pageMs - sent.wallMs : null;
    };
    return {
      ms,
      mappedMs: since((x) => x.type === 'mapped'),
      visibleMs: since((x) => x.type === 'probe' && x.text === 'visible'),
      pageVisibleMs: page('visible'),
      pagePaintedMs: page('painted'),
    };
  },
  async stop() {
    for (const p of this.child ? tree(this.child.pid, this.tag) : []) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    try {
      if (this.child) process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
    this.keyTool?.kill('SIGKILL');
    this.bus?.stop();
    this.display?.stop();
    this.home?.remove();
  },
};

const subjects = [
  {
    key: 'ours',
    label: 'Tovrin Quobe',
    cmd: BINARY,
    args: [],
    seed: true,
    ready: ['registered global shortcut', 'page painted its first frame'],
    env: { TOVRIN_QUOBE_SUMMON_PROBE: PROBE },
  },
  { key: 'floor', label: 'floor', cmd: floorBin, args: [PROBE], ready: ['loaded'] },
];
// VARIANTS: a JSON list of {"key", "env", "cmd", "args", "ready"}, further copies of the app with that extra
// environment or another binary, measured alongside to weigh a change against the build as it is.
for (const v of JSON.parse(env.VARIANTS ?? '[]')) {
  subjects.push({
    ...subjects[0],
    key: v.key,
    label: v.label ?? v.key,
    cmd: v.cmd ?? BINARY,
    args: v.args ?? [],
    ready: v.ready ?? subjects[0].ready,
    seed: v.seed ?? true,
    env: { ...subjects[0].env, ...(v.env ?? {}) },
  });
}

const report = { started: new Date().toISOString(), loadavg: { start: loadavg() }, cpus: os.cpus().length };
const live = [];
try {
  for (const sub of subjects) {
    let s;
    try {
      s = await start(sub);
      live.push(s);
      // Shown at start: the first press hides it.
      await s.hide();
    } catch (e) {
      sub.error = String(e.message ?? e);
      if (s) s.error = sub.error;
      console.error(`${sub.label}: ${sub.error.split('\n')[0]}`);
    }
  }
  // A dead subject ends that subject's measuring, never the run.
  const one = async (s, counted) => {
    if (s.error) return;
    try {
      await sleep(HIDDEN_MS);
      const shown = await s.show();
      if (counted) {
        s.summons.push(shown.ms);
        if (shown.mappedMs !== null) s.mapped.push(shown.mappedMs);
        if (shown.visibleMs !== null) s.visible.push(shown.visibleMs);
        if (shown.pageVisibleMs !== null) s.pageVisible.push(shown.pageVisibleMs);
        if (shown.pagePaintedMs !== null) s.pagePainted.push(shown.pagePaintedMs);
      }
      const hid = await s.hide();
      if (counted) s.hides.push(hid);
    } catch (e) {
      const why = String(e.message ?? e);
      s.failures.push(why);
      console.error(`${s.label}: ${why.split('\n')[0]}`);
      if (!/without focus/.test(why)) s.error = why;
      // Back to hidden for the next round, whatever state the failure left.
      if (!s.error) await s.hide().catch((x) => (s.error = String(x.message ?? x)));
    }
  };
  for (let r = 0; r < WARMUP + SUMMONS; r++) {
    const order = r % 2 ? [...live].reverse() : live;
    for (const s of order) await one(s, r >= WARMUP);
  }
  report.loadavg.afterSummons = loadavg();

  // Memory: both windows hidden for the same minute, then the summon that follows.
  if (HIDDEN_SECONDS > 0) {
    for (const s of live) if (!s.error) s.memoryAtHide = memory(s.child.pid, s.tag);
    await sleep(HIDDEN_SECONDS * 1000);
    for (const s of live) if (!s.error) s.memoryHidden = memory(s.child.pid, s.tag);
    for (const s of live) {
      if (s.error) continue;
      try {
        s.afterHidden = (await s.show()).ms;
      } catch (e) {
        s.failures.push(`after ${HIDDEN_SECONDS} s hidden: ${e.message ?? e}`);
      }
    }
  }
} finally {
  for (const s of live) await s.stop();
}
report.loadavg.end = loadavg();

// ---------------------------------------------------------------------------------------
const by = Object.fromEntries(subjects.map((sub) => [sub.key, live.find((s) => s.key === sub.key) ?? sub]));
const ours = by.ours;
const floor = by.floor;
const stat = (s, k) => ({ median: median(s[k] ?? []), p95: p95(s[k] ?? []) });
const goals = [];
const why = (...ss) => ss.map((s) => (s.error ? `${s.label}: ${s.error.split('\n')[0]}` : null)).find(Boolean);
const goal = (name, a, b, limit, text, error) => {
  const value = ratio(a, b);
  const g = { name: `${name} (ours ${fmt(a)} ms, floor ${fmt(b)} ms)`, value, text, met: value !== null && value <= limit && !error };
  if (error || value === null) g.error = error ?? why(ours, floor) ?? 'not measured';
  goals.push(g);
};
const unfocused = (ours.failures ?? []).filter((f) => /without focus/.test(f)).length;
const summonError = unfocused ? `${unfocused} of ${(ours.summons ?? []).length + unfocused} summons ended without focus in the editor` : undefined;
for (const k of ['median', 'p95']) {
  goal(`summon, key to painted frame with focus in the editor, ${k} / floor`, stat(ours, 'summons')[k], stat(floor, 'summons')[k], 1.2, '<= 1.20', summonError);
}
for (const k of ['median', 'p95']) goal(`hide, key to window unmapped, ${k} / floor`, stat(ours, 'hides')[k], stat(floor, 'hides')[k], 1.2, '<= 1.20');
if (HIDDEN_SECONDS > 0) {
  const a = ours.memoryHidden?.pss ?? null;
  const b = floor.memoryHidden?.pss ?? null;
  const value = ratio(a, b);
  goals.push({
    name: `PSS after ${HIDDEN_SECONDS} s hidden / floor (ours ${fmt(a)} MiB, floor ${fmt(b)} MiB)`,
    value,
    text: '<= 1.00',
    met: value !== null && value <= 1,
    ...(value === null ? { error: why(ours, floor) ?? 'not measured' } : {}),
  });
}

const figures = (s) => ({
  key: s.key,
  label: s.label,
  error: s.error ?? null,
  failures: s.failures ?? [],
  summons: s.summons ?? [],
  mapped: s.mapped ?? [],
  hides: s.hides ?? [],
  summon: stat(s, 'summons'),
  mappedStat: stat(s, 'mapped'),
  visibleStat: stat(s, 'visible'),
  pageVisibleStat: stat(s, 'pageVisible'),
  pagePaintedStat: stat(s, 'pagePainted'),
  visible: s.visible ?? [],
  hide: stat(s, 'hides'),
  afterHidden: s.afterHidden ?? null,
  memoryAtHide: s.memoryAtHide ?? null,
  memoryHidden: s.memoryHidden ?? null,
});
report.settings = { SUMMONS, WARMUP, HIDDEN_MS, HIDDEN_SECONDS, NOTES };
report.subjects = subjects.map((sub) => figures(by[sub.key]));
report.goals = goals;
fs.writeFileSync(path.join(OUT, 'summon.json'), JSON.stringify(report, null, 2));
if (env.BENCH_RESULTS) fs.writeFileSync(path.join(OUT, 'summon.goals.json'), JSON.stringify(goals, null, 2));

console.log(
  `summon key, ${SUMMONS} summons each after ${WARMUP} uncounted, interleaved, each window hidden ${HIDDEN_MS} ms before; load average ${report.loadavg.start.join(' ')} -> ${report.loadavg.end.join(' ')}`,
);
console.log(`  ${'program'.padEnd(14)} ${'summon ms med'.padStart(13)} ${'p95'.padStart(7)} ${'mapped med'.padStart(10)} ${'hide med'.padStart(9)} ${'p95'.padStart(7)} ${'PSS at hide'.padStart(11)} ${'PSS hidden'.padStart(11)} ${'USS hidden'.padStart(11)} ${'summon after'.padStart(12)}`);
for (const s of report.subjects) {
  if (s.error && !s.summons.length) {
    console.log(`  ${s.label.padEnd(14)} not measured: ${s.error.split('\n')[0]}`);
    continue;
  }
  console.log(
    `  ${s.label.padEnd(14)} ${fmt(s.summon.median).padStart(13)} ${fmt(s.summon.p95).padStart(7)} ${fmt(s.mappedStat.median).padStart(10)} ${fmt(s.hide.median).padStart(9)} ${fmt(s.hide.p95).padStart(7)} ${fmt(s.memoryAtHide?.pss).padStart(11)} ${fmt(s.memoryHidden?.pss).padStart(11)} ${fmt(s.memoryHidden?.uss).padStart(11)} ${fmt(s.afterHidden).padStart(12)}`,
  );
}
console.log(`  timeline of a summon, medians in ms from the key: ${report.subjects.map((s) => `${s.label}: window mapped ${fmt(s.mappedStat.median)}, page visible ${fmt(s.visibleStat.median)} (by the page's clock ${fmt(s.pageVisibleStat.median)}), painted with focus ${fmt(s.summon.median)} (${fmt(s.pagePaintedStat.median)})`).join('; ')}`);
console.log(`  summons, ms: ${report.subjects.map((s) => `${s.label} ${s.summons.map((v) => fmt(v, 0)).join(' ')}`).join(' | ')}`);
for (const g of goals) console.log(`  ${g.name}: ${g.value === null ? 'not measured' : fmt(g.value, 2)} (goal ${g.text})  ${g.met ? 'MET' : 'MISSED'}${g.error ? ` (${g.error})` : ''}`);
const failed = subjects.map((sub) => by[sub.key]).filter((s) => s.error || (s.failures ?? []).length);
for (const s of failed) console.log(`  FAILED ${s.label}: ${(s.error ?? s.failures[0]).split('\n')[0]}`);
if (failed.length) process.exitCode = 1;
console.log(`  figures: ${path.join(OUT, 'summon.json')}`);
