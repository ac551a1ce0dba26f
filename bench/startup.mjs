// Cold start to the page's first message over the bridge, against a bare GTK + WebKitGTK
// window loading a one-line page (built here), and the median time of one small command
// round trip. Medians of alternating runs under one Xvfb; prints ratios.
import { spawn, execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { startXvfb, launchApp, makeTempHome, BINARY, ROOT } from '../e2e/lib/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const floorBin = path.join(os.tmpdir(), 'quobe-floor');
execFileSync('sh', ['-c', `cc -O2 -o ${floorBin} ${ROOT}/bench/floor/floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)`]);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function timeToLine(cmd, env, pattern) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(cmd, [], { env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => finish(new Error(`no "${pattern}" from ${cmd}`)), 30000);
    function finish(err, ms) {
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      child.once('exit', () => (err ? reject(err) : resolve(ms)));
      if (child.exitCode !== null) err ? reject(err) : resolve(ms);
    }
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes(pattern)) finish(null, Number(process.hrtime.bigint() - t0) / 1e6);
    });
  });
}

const x = await startXvfb();
try {
  const base = { PATH: process.env.PATH, DISPLAY: x.display, NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '', WEBKIT_DISABLE_DMABUF_RENDERER: '1', GDK_BACKEND: 'x11' };
  const ours = [];
  const floor = [];
  for (let i = 0; i < RUNS; i++) {
    const home = makeTempHome('quobe-bench-');
    ours.push(await timeToLine(BINARY, { ...base, ...home.env, SPDLOG_LEVEL: 'debug' }, 'first page call'));
    home.remove();
    floor.push(await timeToLine(floorBin, base, 'first message'));
  }
  const app = await launchApp(x.display);
  let rtt;
  try {
    rtt = await app.execAsync(`const done = arguments[0];
      const call = () => new Promise((res) => { const id = Math.random();
        const on = (e) => { if (JSON.parse(e.detail).id !== id) return; document.removeEventListener('quobe-reply', on); res(); };
        document.addEventListener('quobe-reply', on);
        document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: JSON.stringify({id, cmd: 'get_summon_shortcut_label', args: {}})})); });
      // The page's clock is coarse: time groups of 10 sequential calls, 41 groups.
      (async () => { const t = []; for (let g = 0; g < 41; g++) { const s = performance.now();
        for (let i = 0; i < 10; i++) await call(); t.push((performance.now() - s) / 10); }
        t.sort((a, b) => a - b); done(t[20]); })();`);
  } finally {
    await app.stop();
  }
  const m = median(ours), f = median(floor);
  console.log(`cold start to first bridge message: ours ${m.toFixed(0)} ms, floor ${f.toFixed(0)} ms (median of ${RUNS}); ratio ${(m / f).toFixed(2)} (goal <= 1.25)`);
  console.log(`  ours:  ${ours.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  floor: ${floor.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`small command round trip: median ${rtt.toFixed(3)} ms (41 groups of 10 calls) (goal <= 2 ms)`);
} finally {
  x.stop();
}
