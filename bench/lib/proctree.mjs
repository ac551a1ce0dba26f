// Readings of a process tree from /proc, shared by the whole-app benchmarks.
import fs from 'node:fs';

// /proc readings of a process tree: the process itself, everything in its session (it is
// started as a session leader), every process carrying the launch's marker in its
// environment (a server that detaches itself still has it) and every descendant of these.
export function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const f = text.slice(close + 2).split(' ');
    // f[0] is field 3 (state): field n is f[n - 3].
    return { pid, comm, ppid: Number(f[1]), sid: Number(f[3]), ticks: f.slice(11, 15).reduce((a, v) => a + Number(v), 0) };
  } catch {
    return null;
  }
}

export const MARK = 'QUOBE_BENCH_LAUNCH';
const marked = (pid, tag) => {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`\0${MARK}=${tag}\0`);
  } catch {
    return false;
  }
};

export function tree(root, tag) {
  const all = fs
    .readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map((d) => readStat(Number(d)))
    .filter(Boolean);
  const children = new Map();
  for (const p of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const found = new Map();
  const walk = (p) => {
    if (found.has(p.pid)) return;
    found.set(p.pid, p);
    for (const c of children.get(p.pid) ?? []) walk(c);
  };
  for (const p of all) if (p.pid === root || p.sid === root || marked(p.pid, tag)) walk(p);
  return [...found.values()];
}

export function memory(root, tag) {
  const procs = [];
  for (const p of tree(root, tag)) {
    try {
      const text = fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
      const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
      const uss = (kb('Private_Clean') + kb('Private_Dirty')) / 1024;
      procs.push({ comm: p.comm, pss: kb('Pss') / 1024, rss: kb('Rss') / 1024, uss });
    } catch {
      /* gone meanwhile */
    }
  }
  const sum = (k) => procs.reduce((a, p) => a + p[k], 0);
  return { pss: sum('pss'), rss: sum('rss'), uss: sum('uss'), procs };
}


// Resident memory of a process tree by mapping, for finding what one program holds that
// another does not: a library's pages under its file name, anonymous memory under the kind the
// kernel names it ([heap], [stack], or anon), summed per process name. Resident rather than
// private: whether a library's page is private depends on which other programs on the machine
// map it at the time, whether it is resident only on what this program touched.
export function mappings(root, tag) {
  const out = {};
  for (const p of tree(root, tag)) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${p.pid}/smaps`, 'utf8');
    } catch {
      continue;
    }
    const own = (out[p.comm] ??= {});
    let name = null;
    for (const line of text.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        const n = head[1].trim();
        name = n === '' ? 'anon' : n.startsWith('/') ? n.replace(/.*\//, '').replace(/\.so[.\d]*$/, '.so') : n;
        if (/^memfd:|^\/dev\/|^\[anon:/.test(n)) name = n.replace(/ \(deleted\)$/, '');
        continue;
      }
      const m = /^(Rss):\s+(\d+) kB/.exec(line);
      if (m && name) own[name] = (own[name] ?? 0) + Number(m[2]) / 1024;
    }
  }
  return out;
}
