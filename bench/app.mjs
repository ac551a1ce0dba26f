// The whole app against the floor (a bare GTK 3 + WebKitGTK 4.1 window loading a one-line
// page, built here) and against the peer programs a user would otherwise run for the same
// jobs, each started afresh under Xvfb with a temporary home:
//   1. cold start: spawn to the first painted frame with 200 notes listed (the page reports it
//      and the app logs it), and spawn to the top-level window mapped (read from X events);
//   2. memory: PSS and RSS summed over the process and every process it started, 5 s after
//      start;
//   3. idle CPU: utime+stime (and the threads' schedstat, for nanoseconds) of that process tree
//      over IDLE_SECONDS with the window shown and the clipboard unchanged;
//   4. one small command's round trip through the bridge.
// Starts are interleaved round by round so that every program sees the same load; ratios are
// of medians. Prints every figure and writes them as JSON for bench/report.py.
// Environment: STARTS (default 7), MEMORY_STARTS (first rounds that also measure memory,
// default 3), IDLE_SECONDS (default 60), IDLE_SETTLE_SECONDS (default 10), PEERS (comma list,
// default all; "none" skips them), BENCH_RESULTS (output directory), ROUND_TRIP=0 skips 4,
// MAPPINGS=1 prints the resident memory of the app and the floor by mapping, and their CPU
// until the first frame by process.
// VARIANTS: a JSON list of {"key", "env", "cmd"} run as further copies of the app with that
// extra environment or another binary, to weigh a setting against the build as it is.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, startBus, launchApp, makeTempHome, BINARY, BUILD, ROOT } from '../e2e/lib/harness.mjs';
import { MARK, tree, memory, mappings } from './lib/proctree.mjs';
import { lines } from './lib/lines.mjs';
import { seedNotes } from './lib/seed.mjs';

const env = process.env;
const STARTS = Number(env.STARTS ?? 7);
const MEMORY_STARTS = Math.min(STARTS, Number(env.MEMORY_STARTS ?? 3));
const MEMORY_AT_MS = 5000;
const IDLE_SECONDS = Number(env.IDLE_SECONDS ?? 60);
const IDLE_SETTLE_MS = Number(env.IDLE_SETTLE_SECONDS ?? 10) * 1000;
const NOTES = 200;
const START_TIMEOUT_MS = 30000;
const OUT = path.resolve(env.BENCH_RESULTS ?? path.join(BUILD, 'bench-report'));
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

fs.mkdirSync(OUT, { recursive: true });
const tools = path.join(OUT, 'tools');
fs.mkdirSync(tools, { recursive: true });
const floorBin = path.join(tools, 'floor');
const mapwaitBin = path.join(tools, 'mapwait');
execFileSync('sh', ['-c', `cc -O2 -o ${floorBin} ${ROOT}/bench/floor/floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)`]);
execFileSync('sh', ['-c', `cc -O2 -o ${mapwaitBin} ${ROOT}/bench/floor/mapwait.c $(pkg-config --cflags --libs x11)`]);

const median = (xs) => {
  if (xs.length === 0) return null;
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const loadavg = () => os.loadavg().map((v) => Number(v.toFixed(2)));

// ---------------------------------------------------------------------------------------
// The programs measured. The peers are measured from outside only, by their package names.
const onPath = (cmd) => {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const wanted = (env.PEERS ?? 'copyq,keepassxc,ghostwriter').split(',').filter((p) => p && p !== 'none');
const subjects = [
  { key: 'ours', label: 'Tovrin Quobe', cmd: BINARY, args: [], ready: 'page painted its first frame', seed: true },
  // Idle only: the same app with the caret put in the editor by a real click, the pointer then
  // moved off the window.
  { key: 'ours-caret', label: 'Tovrin Quobe, caret in editor', cmd: BINARY, args: [], ready: 'page painted its first frame', seed: true, idleOnly: true, click: [800, 300] },
  { key: 'floor', label: 'floor', cmd: floorBin, args: [], ready: 'first message' },
  // Shown on start rather than left in a tray that Xvfb does not have.
  { key: 'copyq', label: 'copyq', cmd: 'copyq', args: ['--start-server', 'show'], peer: true },
  { key: 'keepassxc', label: 'keepassxc', cmd: 'keepassxc', args: [], peer: true },
  // Its preview's engine refuses to run as root unless its sandbox is turned off.
  {
    key: 'ghostwriter',
    label: 'ghostwriter',
    cmd: 'ghostwriter',
    args: [],
    peer: true,
    env: process.getuid?.() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {},
  },
].filter((s) => !s.peer || wanted.includes(s.key));
for (const v of JSON.parse(env.VARIANTS ?? '[]')) {
  subjects.splice(1, 0, { ...subjects[0], key: v.key, label: v.label ?? v.key, cmd: v.cmd ?? BINARY, env: v.env ?? {}, variant: true });
}
for (const s of subjects) {
  s.starts = [];
  s.mapped = [];
  s.memory = [];
  s.startCpu = [];
  s.failures = [];
  s.available = !s.peer || onPath(s.cmd);
  if (!s.available) s.error = `${s.cmd} is not installed`;
}
const active = () => subjects.filter((s) => s.available && !s.error);

// ---------------------------------------------------------------------------------------
/**
 * CPU time per process: utime+stime in ms (clock ticks, dead threads included) and per
 * thread from schedstat in ns, so that a window can be differenced thread by thread.
 */
function cpu(root, tag) {
  const out = new Map();
  for (const p of tree(root, tag)) {
    const threads = new Map();
    try {
      for (const t of fs.readdirSync(`/proc/${p.pid}/task`)) {
        const [ns] = fs.readFileSync(`/proc/${p.pid}/task/${t}/schedstat`, 'utf8').split(' ');
        const comm = fs.readFileSync(`/proc/${p.pid}/task/${t}/comm`, 'utf8').trim();
        threads.set(t, { comm, ms: Number(ns) / 1e6 });
      }
    } catch {
      /* gone meanwhile */
    }
    out.set(p.pid, { comm: p.comm, ms: (p.ticks * 1000) / CLK_TCK, threads });
  }
  return out;
}

/**
 * The CPU spent between two readings, per minute, by process and by thread name. A thread
 * that ended inside the window is missing from the schedstat figure (not from the ticks).
 */
function cpuWindow(a, b, seconds) {
  const perMin = 60 / seconds;
  const procs = [];
  const threads = {};
  for (const [pid, v] of b) {
    const before = a.get(pid);
    let ns = 0;
    for (const [tid, t] of v.threads) {
      const d = (t.ms - (before?.threads.get(tid)?.ms ?? 0)) * perMin;
      ns += d;
      const name = `${v.comm}/${t.comm}`;
      threads[name] = (threads[name] ?? 0) + d;
    }
    procs.push({ comm: v.comm, ms: (v.ms - (before?.ms ?? 0)) * perMin, nsMs: ns });
  }
  const top = Object.entries(threads)
    .filter(([, ms]) => ms >= 0.05)
    .sort((x, y) => y[1] - x[1])
    .map(([name, ms]) => ({ name, ms }));
  return {
    seconds,
    msPerMin: procs.reduce((t, p) => t + p.ms, 0),
    nsMsPerMin: procs.reduce((t, p) => t + p.nsMs, 0),
    procs,
    threads: top,
  };
}

// ---------------------------------------------------------------------------------------
function killPid(pid, group = false) {
  try {
    process.kill(group ? -pid : pid, 'SIGKILL');
  } catch {
    /* already gone */
  }
}

let launches = 0;

/** Starts one program as a session leader with a fresh home; times its readiness from spawn. */
async function launch(subject, display) {
  const home = makeTempHome('quobe-bench-');
  const runtime = path.join(home.dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  if (subject.seed) seedNotes(home.dataHome, NOTES);
  const tag = `${process.pid}-${launches++}`;
  // Copies of the app on one session bus are one application: a second start would hand over
  // to the first and end, so every launch gets a bus of its own.
  const bus = await startBus();
  const mapwait = spawn(mapwaitBin, [], { env: { DISPLAY: display.display }, stdio: ['ignore', 'pipe', 'pipe'] });
  let mapwaitErr = '';
  mapwait.stderr.on('data', (d) => (mapwaitErr += d));
  let mappedAt;
  const mapped = new Promise((resolve) => {
    lines(mapwait.stdout, (l) => {
      const m = /^mapped \S+ (\d+)/.exec(l);
      if (m) resolve((mappedAt = BigInt(m[1])));
    });
  });
  let listening = false;
  await new Promise((resolve, reject) => {
    lines(mapwait.stdout, (l) => l === 'ready' && resolve((listening = true)));
    mapwait.once('exit', (code, signal) => {
      if (listening) return;  // it ends by itself once the window is mapped
      bus.stop();
      home.remove();
      const server = display.exited() ? `; the X server had ended (${display.exited()})` : '';
      reject(new Error(`mapwait could not watch the display ${display.display} (${signal ?? `status ${code}`}: ${mapwaitErr.trim() || 'no message'})${server}`));
    });
  });
  const childEnv = {
    PATH: env.PATH,
    DISPLAY: display.display,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    XDG_RUNTIME_DIR: runtime,
    [MARK]: tag,
    ...home.env,
    ...(subject.env ?? {}),
  };
  const t0 = process.hrtime.bigint();
  const child = spawn(subject.cmd, subject.args, { env: childEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = new Promise((resolve, reject) => {
    const onLine = (l) => {
      output += l + '\n';
      if (subject.ready && l.includes(subject.ready)) resolve(Number(process.hrtime.bigint() - t0) / 1e6);
    };
    lines(child.stdout, onLine);
    lines(child.stderr, (l) => (output += l + '\n'));
    exited.then((code) => reject(new Error(`${subject.cmd} exited (${code}) during start-up:\n${output.slice(-2000)}`)));
  });
  ready.catch(() => {});
  const mappedMs = mapped.then(() => Number(mappedAt - t0) / 1e6);
  const deadline = (p, what) =>
    Promise.race([
      p,
      sleep(START_TIMEOUT_MS).then(() => {
        throw new Error(`${subject.label}: no ${what} within ${START_TIMEOUT_MS / 1000} s\n${output.slice(-2000)}`);
      }),
    ]);
  return {
    pid: child.pid,
    tag,
    t0,
    sinceStart: () => Number(process.hrtime.bigint() - t0) / 1e6,
    /**
     * Resolves with { ready, mapped } in ms from spawn (a peer's readiness is its window) and
     * the CPU time the process tree had used by then.
     */
    started: async () => {
      const m = await deadline(Promise.race([mappedMs, exited.then(() => ready)]), 'window mapped');
      const r = subject.ready ? await deadline(ready, `"${subject.ready}"`) : m;
      let cpuMs = 0;
      const byProcess = {};
      for (const v of cpu(child.pid, tag).values()) {
        for (const t of v.threads.values()) {
          cpuMs += t.ms;
          byProcess[v.comm] = (byProcess[v.comm] ?? 0) + t.ms;
        }
      }
      return { ready: r, mapped: m, cpuMs, byProcess };
    },
    async stop() {
      for (const p of tree(child.pid, tag)) killPid(p.pid);
      killPid(child.pid, true);
      killPid(mapwait.pid);
      await Promise.race([exited, sleep(3000)]);
      bus.stop();
      home.remove();
    },
  };
}

async function oneStart(subject, display, withMemory) {
  let h;
  try {
    h = await launch(subject, display);
    const { ready, mapped, cpuMs, byProcess } = await h.started();
    (subject.startCpuBy ??= []).push(byProcess);
    subject.starts.push(ready);
    subject.mapped.push(mapped);
    subject.startCpu.push(cpuMs);
    if (withMemory) {
      await sleep(Math.max(0, MEMORY_AT_MS - h.sinceStart()));
      subject.memory.push(memory(h.pid, h.tag));
      if (env.MAPPINGS === '1') (subject.mappings ??= []).push(mappings(h.pid, h.tag));
    }
  } catch (e) {
    subject.failures.push(String(e.message ?? e));
    // A peer that cannot start here is reported and left out; the app and the floor are tried
    // again in the next round, and their failures are reported with the figures.
    if (subject.peer) subject.error = String(e.message ?? e).split('\n')[0];
    console.error(`${subject.label}: ${String(e.message ?? e).split('\n')[0]}`);
  } finally {
    await h?.stop();
  }
}

// ---------------------------------------------------------------------------------------
const report = { started: new Date().toISOString(), loadavg: { start: loadavg() }, cpus: os.cpus().length };
const x = await startXvfb();
try {
  // 1 and 2: interleaved rounds; the order flips every round.
  for (let r = 0; r < STARTS; r++) {
    const starting = active().filter((s) => !s.idleOnly);
    const order = r % 2 ? [...starting].reverse() : starting;
    for (const s of order) await oneStart(s, x, r < MEMORY_STARTS);
  }
  report.loadavg.afterStarts = loadavg();

  // 3: every program at once, each on its own X server so that none sees another's windows
  // or clipboard; only its own process tree is counted.
  await Promise.all(
    (IDLE_SECONDS > 0 ? active() : []).map(async (s) => {
      let own;
      let h;
      try {
        own = await startXvfb();
        h = await launch(s, own);
        await h.started();
        if (s.click) {
          const [cx, cy] = s.click;
          execFileSync('xdotool', ['mousemove', String(cx), String(cy), 'click', '1', 'mousemove', '1279', '799'], {
            env: { ...env, DISPLAY: own.display },
          });
        }
        await sleep(IDLE_SETTLE_MS);
        const a = cpu(h.pid, h.tag);
        const w0 = process.hrtime.bigint();
        await sleep(IDLE_SECONDS * 1000);
        const b = cpu(h.pid, h.tag);
        s.idle = cpuWindow(a, b, Number(process.hrtime.bigint() - w0) / 1e9);
        // Every program is running at once here, so shared pages are split more ways than in
        // the starts: this PSS is only comparable within the idle phase.
        s.idle.memoryAfter = memory(h.pid, h.tag);
      } catch (e) {
        s.failures.push(String(e.message ?? e));
        s.idleError = String(e.message ?? e).split('\n')[0];
        if (s.peer) s.error = s.idleError;
        console.error(`${s.label}, idle: ${s.idleError}`);
      } finally {
        await h?.stop();
        own?.stop();
      }
    }),
  );
  report.loadavg.afterIdle = loadavg();

  // 4: a small command's round trip through the page's own bridge protocol.
  if (env.ROUND_TRIP !== '0') {
    let app;
    try {
      app = await launchApp(x.display);
      report.roundTripMs = await app.execAsync(`const done = arguments[0];
        const call = () => new Promise((res) => { const id = Math.random();
          const on = (e) => { if (JSON.parse(e.detail).id !== id) return; document.removeEventListener('quobe-reply', on); res(); };
          document.addEventListener('quobe-reply', on);
          document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify({id, cmd: 'get_summon_shortcut_label', args: {}})})); });
        // The page's clock is coarse: time groups of 10 sequential calls, 41 groups.
        (async () => { const t = []; for (let g = 0; g < 41; g++) { const s = performance.now();
          for (let i = 0; i < 10; i++) await call(); t.push((performance.now() - s) / 10); }
          t.sort((a, b) => a - b); done(t[20]); })();`);
    } catch (e) {
      report.roundTripError = String(e.message ?? e).split('\n')[0];
      console.error(`round trip: ${report.roundTripError}`);
    } finally {
      await app?.stop();
    }
  }
} finally {
  x.stop();
}
report.loadavg.end = loadavg();

// ---------------------------------------------------------------------------------------
const fmt = (v, d = 0) => (v === null || v === undefined || Number.isNaN(v) ? '-' : v.toFixed(d));
const ratio = (a, b) => (a === null || b === null || !b ? null : a / b);
for (const s of subjects) {
  s.median = {
    ready: median(s.starts),
    mapped: median(s.mapped),
    startCpu: median(s.startCpu),
    pss: median(s.memory.map((m) => m.pss)),
    rss: median(s.memory.map((m) => m.rss)),
    uss: median(s.memory.map((m) => m.uss)),
  };
}
const by = Object.fromEntries(subjects.map((s) => [s.key, s]));
const ours = by.ours;
const floor = by.floor;
const peers = subjects.filter((s) => s.peer);
const livePeers = peers.filter((s) => !s.error);

const goals = [];
const goal = (name, value, limit, text) => goals.push({ name, value, limit, met: value !== null && value <= limit, text });
goal('start-up (first painted frame) / floor', ratio(ours.median.ready, floor.median.ready), 1.25, '<= 1.25');
report.startCpuRatio = ratio(ours.median.startCpu, floor.median.startCpu);
goal('PSS / floor', ratio(ours.median.pss, floor.median.pss), 1.0, '<= 1.00');
// PSS splits the pages of the shared libraries among every process mapping them, including
// other programs running on the machine at the time: the app and the floor are measured next
// to each other in every round, so the ratio of each round is listed too, with the private
// memory (USS), which no other process affects.
report.pssRoundRatios = ours.memory.map((m, i) => (floor.memory[i] ? m.pss / floor.memory[i].pss : null));
report.ussRatio = ratio(ours.median.uss, floor.median.uss);
const idleOver = ours.idle && floor.idle ? ours.idle.nsMsPerMin - floor.idle.nsMsPerMin : null;
goal('idle CPU above floor (ms/min)', idleOver, 2, '<= +2 ms/min');
if (by.ghostwriter && !by.ghostwriter.error) {
  // The peers can only be timed to their window being mapped: the goal compares like with like.
  goal('start-up (window mapped) / ghostwriter window mapped', ratio(ours.median.mapped, by.ghostwriter.median.mapped), 1, '< 1');
  goal('idle CPU / ghostwriter', ratio(ours.idle?.nsMsPerMin ?? null, by.ghostwriter.idle?.nsMsPerMin ?? null), 1, '< 1');
}
if (livePeers.length === 3) {
  const together = (k) => livePeers.reduce((a, s) => a + (s.median[k] ?? NaN), 0);
  report.peersTogether = { pss: together('pss'), rss: together('rss'), idleNsMsPerMin: livePeers.reduce((a, s) => a + (s.idle?.nsMsPerMin ?? NaN), 0) };
  goal('PSS / the three peers together', ratio(ours.median.pss, report.peersTogether.pss), 1, '< 1');
}
report.goals = goals;
report.settings = { STARTS, MEMORY_STARTS, MEMORY_AT_MS, IDLE_SECONDS, IDLE_SETTLE_MS, NOTES };
report.subjects = subjects.map(({ key, label, peer, available, error, starts, mapped, startCpu, memory: mem, idle, median: med, failures }) => ({
  key, label, peer: !!peer, available, error: error ?? null, starts, mapped, startCpu, memory: mem, idle: idle ?? null, median: med, failures,
}));
fs.writeFileSync(path.join(OUT, 'app.json'), JSON.stringify(report, null, 2));

console.log(`whole app, ${STARTS} interleaved starts (memory in the first ${MEMORY_STARTS}), ${NOTES} notes; load average ${report.loadavg.start.join(' ')} -> ${report.loadavg.end.join(' ')}`);
console.log(`  ${'program'.padEnd(14)} ${'first frame'.padStart(11)} ${'mapped'.padStart(8)} ${'CPU ms'.padStart(7)} ${'PSS MiB'.padStart(8)} ${'RSS MiB'.padStart(8)} ${'idle ms/min'.padStart(12)} ${'(ticks)'.padStart(8)}`);
for (const s of subjects) {
  if (s.error && !s.starts.length) {
    console.log(`  ${s.label.padEnd(14)} not measured: ${s.error}`);
    continue;
  }
  console.log(
    `  ${s.label.padEnd(14)} ${fmt(s.peer ? null : s.median.ready).padStart(11)} ${fmt(s.median.mapped).padStart(8)} ${fmt(s.median.startCpu).padStart(7)} ${fmt(s.median.pss, 1).padStart(8)} ${fmt(s.median.rss, 1).padStart(8)} ${fmt(s.idle?.nsMsPerMin, 1).padStart(12)} ${fmt(s.idle?.msPerMin).padStart(8)}${s.error ? `  (${s.error})` : ''}`,
  );
}
console.log(`  PSS / floor round by round: ${report.pssRoundRatios.map((v) => fmt(v, 2)).join(' ')}; private memory (USS): ours ${fmt(ours.median.uss, 1)} MiB, floor ${fmt(floor.median.uss, 1)} MiB, ratio ${fmt(report.ussRatio, 2)}`);
console.log(`  CPU used by the process tree until its first frame / floor's: ${fmt(report.startCpuRatio, 2)} (not a goal; steadier than wall time on a loaded machine)`);
console.log(`  starts, ms: ours ${ours.starts.map((v) => fmt(v)).join(' ')} | floor ${floor.starts.map((v) => fmt(v)).join(' ')}`);
if (report.peersTogether) {
  console.log(`  the three peers together: PSS ${fmt(report.peersTogether.pss, 1)} MiB, RSS ${fmt(report.peersTogether.rss, 1)} MiB, idle ${fmt(report.peersTogether.idleNsMsPerMin, 1)} ms/min`);
}
for (const g of goals) console.log(`  ${g.name}: ${g.value === null ? 'not measured' : fmt(g.value, 2)} (goal ${g.text})  ${g.met ? 'MET' : 'MISSED'}`);
if (env.ROUND_TRIP !== '0') console.log(
  `  small command round trip: ${report.roundTripError ? `not measured: ${report.roundTripError}` : `median ${fmt(report.roundTripMs, 3)} ms (41 groups of 10 calls)`} (goal <= 2 ms)  ${report.roundTripMs <= 2 ? 'MET' : 'MISSED'}`,
);
if (env.MAPPINGS === '1' && ours.mappings && floor.mappings) {
  // Median resident MiB per process name and mapping, ours beside the floor, largest gaps first.
  const med = (s) => {
    const keys = new Set(s.mappings.flatMap((m) => Object.entries(m).flatMap(([c, v]) => Object.keys(v).map((k) => `${c}\t${k}`))));
    return new Map([...keys].map((k) => { const [c, n] = k.split('\t'); return [k, median(s.mappings.map((m) => m[c]?.[n] ?? 0))]; }));
  };
  const a = med(ours);
  const b = med(floor);
  // The floor's main process has another name: compare main with main.
  const norm = (k) => k.replace(/^(floor|tovrin-quobe)\t/, 'main\t');
  const rows = new Map();
  for (const [k, v] of a) rows.set(norm(k), [v, 0]);
  for (const [k, v] of b) rows.set(norm(k), [rows.get(norm(k))?.[0] ?? 0, v]);
  const sorted = [...rows].sort((x, y) => Math.abs(y[1][0] - y[1][1]) - Math.abs(x[1][0] - x[1][1])).slice(0, 40);
  const cpuBy = (s) => {
    const names = new Set((s.startCpuBy ?? []).flatMap((b) => Object.keys(b)));
    return [...names].map((n) => `${n} ${fmt(median(s.startCpuBy.map((b) => b[n] ?? 0)))}`).join(', ');
  };
  console.log(`  CPU ms until the first frame by process: ours ${cpuBy(ours)} | floor ${cpuBy(floor)}`);
  console.log('  resident MiB by mapping (ours, floor, difference), largest differences first:');
  for (const [k, [o, f]] of sorted) console.log(`    ${k.replace('\t', '  ').padEnd(60)} ${fmt(o, 2).padStart(7)} ${fmt(f, 2).padStart(7)} ${fmt(o - f, 2).padStart(7)}`);
}
// Whatever failed is named once more at the end, and the exit status says so.
const failed = subjects.filter((s) => !s.peer && s.failures.length);
for (const s of failed) console.log(`  FAILED ${s.label}: ${s.failures.length} failure(s), first: ${s.failures[0].split('\n')[0]}`);
if (report.roundTripError) console.log(`  FAILED round trip: ${report.roundTripError}`);
if (failed.length || report.roundTripError) process.exitCode = 1;
console.log(`  figures: ${path.join(OUT, 'app.json')}`);
