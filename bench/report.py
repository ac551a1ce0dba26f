#!/usr/bin/python3
"""Writes report.md and chart.png from one `make bench` run.

Reads, from the results directory given as the only argument: app.json (bench/app.mjs), the
goals other benchmarks add (*.goals.json) and the captured output of every other benchmark
(*.txt, one per script, written by scripts/bench.sh). The chart needs python3-matplotlib; without it the report still comes out
and says so.
"""
import json
import os
import re
import subprocess
import sys

OUT = sys.argv[1]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def med(xs):
    xs = sorted(x for x in xs if x is not None)
    if not xs:
        return None
    m = len(xs) // 2
    return xs[m] if len(xs) % 2 else (xs[m - 1] + xs[m]) / 2


def fmt(v, d=0):
    return "-" if v is None else f"{v:.{d}f}"


def cmd(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, cwd=ROOT, timeout=20).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "?"


failed = []  # what the run could not measure, said at the end and in the exit status


def stub(key, label):
    return {"key": key, "label": label, "peer": False, "error": None, "starts": [], "mapped": [], "startCpu": [],
            "memory": [], "idle": None, "median": {k: None for k in ("ready", "mapped", "startCpu", "pss", "rss", "uss")},
            "failures": []}


try:
    with open(os.path.join(OUT, "app.json")) as f:
        app = json.load(f)
except (OSError, ValueError) as e:
    # The whole-app benchmark ended without figures: the rest of the report still comes out.
    tail = ""
    try:
        with open(os.path.join(OUT, "app.log"), errors="replace") as f:
            tail = " ".join(f.read().strip().splitlines()[-3:])
    except OSError:
        pass
    failed.append(f"whole-app benchmark: no figures ({e.strerror if isinstance(e, OSError) else e}) {tail}".strip())
    app = {"started": "?", "cpus": os.cpu_count(), "loadavg": {"start": [], "end": []}, "goals": [],
           "subjects": [stub("ours", "Tovrin Quobe"), stub("floor", "floor")],
           "settings": {"STARTS": 0, "MEMORY_STARTS": 0, "MEMORY_AT_MS": 0, "IDLE_SECONDS": 0, "IDLE_SETTLE_MS": 0,
                        "NOTES": 0}}
# Other benchmarks add their goals as <name>.goals.json: a list of {"name", "value", "text", "met"} and, when
# the subject could not be measured, "error" with the reason.
for name in sorted(os.listdir(OUT)):
    if not name.endswith(".goals.json"):
        continue
    try:
        with open(os.path.join(OUT, name)) as f:
            extra = json.load(f)
    except (OSError, ValueError) as e:
        failed.append(f"{name}: unreadable ({e})")
        continue
    for g in extra:
        if g.get("error"):
            failed.append(f"{g['name']}: {g['error']}")
        app["goals"].append({"name": g["name"], "value": g.get("value"), "text": g["text"],
                             "met": bool(g.get("met")) and g.get("value") is not None})
for s in app["subjects"]:
    if not s["peer"] and s["failures"]:
        failed.append(f"{s['label']}: {len(s['failures'])} failure(s), first: {s['failures'][0].splitlines()[0]}")
if app.get("roundTripError"):
    failed.append(f"round trip: {app['roundTripError']}")
subjects = app["subjects"]
by = {s["key"]: s for s in subjects}
ours, floor = by["ours"], by["floor"]
peers = [s for s in subjects if s["peer"]]
measured_peers = [s for s in peers if s["starts"] or s["idle"]]
variants = [s for s in subjects if s["key"] not in ("ours", "floor") and not s["peer"]]
settings = app["settings"]

lines = []
w = lines.append
w("# Whole-app benchmark report")
w("")
w(f"Run started {app['started']} on {app['cpus']} CPUs, commit `{cmd('git', 'rev-parse', '--short', 'HEAD')}`, "
  f"WebKitGTK {cmd('pkg-config', '--modversion', 'webkit2gtk-4.1')}, GTK {cmd('pkg-config', '--modversion', 'gtk+-3.0')}.")
la = app["loadavg"]
w(f"Load average (1, 5, 15 min): {' '.join(map(str, la['start']))} at the start, "
  f"{' '.join(map(str, la.get('afterStarts', [])))} after the starts, {' '.join(map(str, la.get('afterIdle', [])))} "
  f"after the idle window, {' '.join(map(str, la['end']))} at the end. The machine is shared: only the ratios of "
  "figures measured side by side mean anything.")
w("")
w(f"Method: {settings['STARTS']} rounds, each starting every program once in turn (order reversed every other "
  f"round) with a fresh temporary home under one Xvfb; {settings['NOTES']} saved notes for the app. Start-up is "
  "measured from spawn: for the app and the floor to the first painted frame (the page reports it over the "
  "bridge after its first frame with the note list; the floor's one-line page posts a script message the same "
  "way), and for every program to its top-level window being mapped (X events). Memory is PSS and RSS summed "
  "over the process and every process it started, read from smaps_rollup "
  f"{settings['MEMORY_AT_MS'] / 1000:.0f} s after start in the first {settings['MEMORY_STARTS']} rounds. Idle CPU "
  f"is the whole process tree's CPU time over {settings['IDLE_SECONDS']} s, "
  f"{settings['IDLE_SETTLE_MS'] / 1000:.0f} s after start, window shown, clipboard unchanged, every program at "
  "once, each on its own Xvfb: threads' schedstat in ns (the goal is judged on it) and utime+stime in clock "
  "ticks. Figures are medians.")
w("")

w("## Goals")
w("")
if failed:
    w("**Not everything could be measured:**")
    w("")
    for f in failed:
        w(f"- FAILED {f}")
    w("")
w("| goal | value | target | |")
w("|---|---|---|---|")
for g in app["goals"]:
    value = "not measured" if g["value"] is None else fmt(g["value"], 2)
    w(f"| {g['name']} | {value} | {g['text']} | {'MET' if g['met'] else '**MISSED**'} |")
w("")

w("## Figures")
w("")
w("| program | first frame ms | window mapped ms | CPU ms to start | PSS MiB | RSS MiB | idle CPU ms/min | (ticks) | RSS after idle MiB |")
w("|---|---|---|---|---|---|---|---|---|")
for s in subjects:
    m = s["median"]
    idle = s["idle"] or {}
    note = f" ({s['error']})" if s["error"] else ""
    after = (idle.get("memoryAfter") or {}).get("rss")
    w(f"| {s['label']}{note} | {fmt(None if s['peer'] else m['ready'])} | {fmt(m['mapped'])} | {fmt(m.get('startCpu'))} | "
      f"{fmt(m['pss'], 1)} | {fmt(m['rss'], 1)} | {fmt(idle.get('nsMsPerMin'), 1)} | {fmt(idle.get('msPerMin'))} | "
      f"{fmt(after, 1)} |")
together = app.get("peersTogether")
if together:
    w(f"| the three peers together | | | | {fmt(together['pss'], 1)} | {fmt(together['rss'], 1)} | "
      f"{fmt(together['idleNsMsPerMin'], 1)} | | |")
w("")
w("CPU ms to start: CPU time of the whole process tree when the first frame (peers: the window) arrived; "
  "steadier than wall time on a loaded machine. RSS after idle: at the end of the idle window, every program "
  "running at once.")
w("")
if ours["median"]["ready"] and floor["median"]["ready"]:
    w(f"- Start-up to the first painted frame: ours {fmt(ours['median']['ready'])} ms, floor "
      f"{fmt(floor['median']['ready'])} ms: ratio **{ours['median']['ready'] / floor['median']['ready']:.2f}** (goal ≤ 1.25).")
if app.get("startCpuRatio"):
    w(f"- CPU used until the first frame: ours {fmt(ours['median']['startCpu'])} ms, floor "
      f"{fmt(floor['median']['startCpu'])} ms: ratio {app['startCpuRatio']:.2f}.")
if ours["median"]["mapped"] and floor["median"]["mapped"]:
    w(f"- Window mapped: ours {fmt(ours['median']['mapped'])} ms, floor {fmt(floor['median']['mapped'])} ms: ratio "
      f"{ours['median']['mapped'] / floor['median']['mapped']:.2f}.")
if ours["median"]["pss"] and floor["median"]["pss"]:
    w(f"- PSS: ours {fmt(ours['median']['pss'], 1)} MiB, floor {fmt(floor['median']['pss'], 1)} MiB: ratio "
      f"**{ours['median']['pss'] / floor['median']['pss']:.2f}** (goal ≤ 1.00); RSS ratio "
      f"{ours['median']['rss'] / floor['median']['rss']:.2f}.")
if app.get("pssRoundRatios"):
    w(f"- PSS / floor round by round: {', '.join(fmt(v, 2) for v in app['pssRoundRatios'])}. PSS shares the pages of the "
      "libraries among every process that maps them, other programs on the machine included, so it moves with "
      f"whatever else runs; the private memory (USS) does not: ours {fmt(ours['median'].get('uss'), 1)} MiB, floor "
      f"{fmt(floor['median'].get('uss'), 1)} MiB, ratio {fmt(app.get('ussRatio'), 2)}.")
if ours["idle"] and floor["idle"]:
    d = ours["idle"]["nsMsPerMin"] - floor["idle"]["nsMsPerMin"]
    w(f"- Idle CPU: ours {fmt(ours['idle']['nsMsPerMin'], 1)} ms/min, floor {fmt(floor['idle']['nsMsPerMin'], 1)} "
      f"ms/min: **{d:+.1f} ms/min** (goal ≤ +2).")
for p in measured_peers:
    pm = p["median"]
    parts = []
    if pm["mapped"] and ours["median"]["ready"]:
        parts.append(f"start-up ours (first frame) / its window mapped {ours['median']['ready'] / pm['mapped']:.2f}, "
                     f"ours mapped / its mapped {ours['median']['mapped'] / pm['mapped']:.2f}")
    if pm["pss"] and ours["median"]["pss"]:
        parts.append(f"PSS {ours['median']['pss'] / pm['pss']:.2f}, RSS {ours['median']['rss'] / pm['rss']:.2f}")
    if p["idle"] and ours["idle"] and p["idle"]["nsMsPerMin"] > 0:
        parts.append(f"idle CPU {ours['idle']['nsMsPerMin'] / p['idle']['nsMsPerMin']:.2f}")
    w(f"- Ours against {p['label']}: {'; '.join(parts) or 'no figures'}.")
if together and ours["median"]["pss"]:
    idle = (f", idle CPU {ours['idle']['nsMsPerMin'] / together['idleNsMsPerMin']:.2f}"
            if ours["idle"] and together["idleNsMsPerMin"] else "")
    w(f"- Ours against the three peers together: PSS {ours['median']['pss'] / together['pss']:.2f}, RSS "
      f"{ours['median']['rss'] / together['rss']:.2f}{idle}.")
for p in peers:
    if p["error"]:
        w(f"- {p['label']}: {p['error']}; the benchmark went on without it.")
if app.get("roundTripMs") is not None:
    w(f"- A small command's round trip through the bridge: {app['roundTripMs']:.3f} ms (goal ≤ 2 ms).")
w("")
w("![chart](chart.png)")
w("")

w("## Where the memory and the idle time go")
w("")
for s in [ours, floor] + variants + measured_peers:
    if not s["memory"] and not s["idle"]:
        continue
    w(f"**{s['label']}**")
    w("")
    if s["memory"]:
        # The run whose total PSS is the median, process by process.
        run = sorted(s["memory"], key=lambda r: r["pss"])[len(s["memory"]) // 2]
        procs = ", ".join(f"{p['comm']} {p['pss']:.1f}/{p['rss']:.1f}/{p.get('uss', 0):.1f}"
                          for p in sorted(run["procs"], key=lambda p: -p["pss"]))
        w(f"- PSS/RSS/USS MiB by process: {procs}")
    if s["idle"]:
        top = ", ".join(f"{t['name']} {t['ms']:.1f}" for t in s["idle"]["threads"][:8])
        w(f"- idle ms/min by thread: {top or 'nothing measurable'}")
    w("")
w("Starts in ms, in order:")
w("")
for s in subjects:
    if s["starts"] and s["peer"]:
        w(f"- {s['label']}: window mapped {' '.join(fmt(v) for v in s['mapped'])}")
    elif s["starts"]:
        w(f"- {s['label']}: first frame {' '.join(fmt(v) for v in s['starts'])}; window mapped "
          f"{' '.join(fmt(v) for v in s['mapped'])}")
    for f in s["failures"][:1]:
        w(f"- {s['label']} failed: `{f.splitlines()[0]}`")
w("")

tuning = os.path.join(ROOT, "bench", "webkit-settings.md")
if os.path.exists(tuning):
    with open(tuning) as f:
        body = f.read().split("\n", 1)[1]
    w("## What each WebKit setting bought")
    w("")
    w(body.strip())
    w("")

w("## Back-end benchmarks")
w("")
for name in sorted(os.listdir(OUT)):
    if not name.endswith(".txt"):
        continue
    with open(os.path.join(OUT, name), errors="replace") as f:
        text = ANSI.sub("", f.read())
    # The lines that carry ratios or budgets are the summary; the full output follows.
    summary = [l for l in text.splitlines() if re.search(r"\bratio|budget|target|OVER|goal", l, re.I)
               and not re.match(r"^(BM_|-{5})", l)]
    w(f"### {name[:-4]}")
    w("")
    w("```")
    w("\n".join(summary) if summary else "(no ratio lines)")
    w("```")
    w("")
    w("<details><summary>full output</summary>")
    w("")
    w("```")
    w(text.strip())
    w("```")
    w("")
    w("</details>")
    w("")

# ---------------------------------------------------------------------------------------------
chart = os.path.join(OUT, "chart.png")
try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shown = [ours, floor] + variants + measured_peers
    started = [x for x in shown if x["starts"]]
    fig, axes = plt.subplots(1, 3, figsize=(16, 5.4))

    def colour(x):
        return "#2563eb" if x is ours else "#9ca3af" if x is floor else "#60a5fa" if x in variants else "#f59e0b"

    def label_bars(ax, rects, values):
        for rect, v in zip(rects, values):
            if v is not None:
                ax.annotate(fmt(v, 0 if v >= 10 else 1), (rect.get_x() + rect.get_width() / 2, rect.get_height()),
                            ha="center", va="bottom", fontsize=7)

    def grouped(ax, subjects, series, title, unit, extra=None):
        labels = [x["label"] for x in subjects] + ([extra[0]] if extra else [])
        n = len(series)
        width = 0.8 / n
        for k, (name, get, hatch) in enumerate(series):
            values = [get(x) for x in subjects] + ([extra[1][k]] if extra else [])
            colours = [colour(x) for x in subjects] + (["#b45309"] if extra else [])
            xs = [i + (k - (n - 1) / 2) * width for i in range(len(values))]
            rects = ax.bar(xs, [v or 0 for v in values], width, color=colours, hatch=hatch, edgecolor="white",
                           label=name)
            label_bars(ax, rects, values)
        ax.set_xticks(range(len(labels)))
        ax.set_xticklabels(labels, rotation=30, ha="right", fontsize=8)
        ax.set_title(title, fontsize=10)
        ax.set_ylabel(unit)
        if n > 1:
            ax.legend(fontsize=7)

    grouped(axes[0], started, [("window mapped", lambda x: x["median"]["mapped"], ""),
                               ("first painted frame", lambda x: None if x["peer"] else x["median"]["ready"], "//")],
            "Start-up, median ms from spawn", "ms")
    grouped(axes[1], [x for x in shown if x["memory"]],
            [("PSS", lambda x: x["median"]["pss"], ""), ("RSS", lambda x: x["median"]["rss"], "//")],
            f"Memory {settings['MEMORY_AT_MS'] / 1000:.0f} s after start, MiB", "MiB",
            extra=("3 peers together", [together["pss"], together["rss"]]) if together else None)
    grouped(axes[2], [x for x in shown if x["idle"]], [("idle", lambda x: x["idle"]["nsMsPerMin"], "")],
            f"Idle CPU over {settings['IDLE_SECONDS']} s, ms/min (symlog)", "ms/min",
            extra=("3 peers together", [together["idleNsMsPerMin"]]) if together else None)
    axes[2].set_yscale("symlog", linthresh=10)
    fig.suptitle(f"Tovrin Quobe ({settings['NOTES']} notes) against the floor and the peers; load average "
                 f"{(la['start'] or ['?'])[0]}", fontsize=11)
    fig.tight_layout()
    fig.savefig(chart, dpi=110)
    chart_note = chart
except ImportError:
    chart_note = None
    lines.insert(lines.index("![chart](chart.png)"), "(No chart: python3-matplotlib is not installed.)")
except (ValueError, KeyError, TypeError, IndexError) as e:
    chart_note = None
    failed.append(f"chart: {e}")

with open(os.path.join(OUT, "report.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
print(f"report: {os.path.join(OUT, 'report.md')}")
print(f"chart:  {chart_note or 'not drawn'}")
for g in app["goals"]:
    print(f"{'MET   ' if g['met'] else 'MISSED'} {g['name']}: "
          f"{'not measured' if g['value'] is None else fmt(g['value'], 2)} (goal {g['text']})")
for f in failed:
    print(f"FAILED {f}")
sys.exit(1 if failed else 0)
