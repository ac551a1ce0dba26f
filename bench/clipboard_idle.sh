#!/usr/bin/env bash
# CPU cost of the idle clipboard monitor (clipboard unchanged) against a real X server, read
# from /proc over a window of wall time. Budget: 2 ms of CPU per minute.
# Usage: bench/clipboard_idle.sh [build-dir] [seconds, default 60]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
bin="$build/bench/clipboard_idle_bench"
[ -x "$bin" ] || { echo "clipboard_idle: $bin not built (configure with -DQUOBE_BENCH=ON)" >&2; exit 2; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "clipboard_idle: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")" NO_AT_BRIDGE=1

# Nanoseconds on CPU of one task, or of all tasks of a process but the bench's own watcher.
task_ns() { awk '{print $1}' "/proc/$1/task/$2/schedstat"; }
process_ns() {
  local t s=0
  for t in /proc/"$1"/task/*; do
    [ "$(cat "$t/comm")" = watcher ] && continue
    s=$((s + $(awk '{print $1}' "$t/schedstat")))
  done
  echo "$s"
}

status=0
measure() {
  local label=$1; shift
  "$bin" "$@" >"$tmp/out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do grep -q recorded "$tmp/out" && break; sleep 0.1; done
  if ! grep -q '^recorded' "$tmp/out"; then
    echo "clipboard_idle: the monitor recorded nothing ($label)" >&2
    cat "$tmp/out" >&2
    exit 1
  fi
  local tid
  tid=$(grep -l '^clipboard$' /proc/"$pid"/task/*/comm | head -1 | cut -d/ -f5)
  local t0 p0 w0 t1 p1 w1
  t0=$(task_ns "$pid" "$tid"); p0=$(process_ns "$pid"); w0=$(date +%s%N)
  sleep "$seconds"
  t1=$(task_ns "$pid" "$tid"); p1=$(process_ns "$pid"); w1=$(date +%s%N)
  xclip -selection clipboard -i <<<"copied after the idle window ($label)" 2>/dev/null
  for _ in $(seq 50); do grep -q "after the idle window" "$tmp/out" && break; sleep 0.1; done
  if ! grep -q "after the idle window" "$tmp/out"; then
    echo "clipboard_idle: the monitor missed a copy after the idle window ($label)" >&2
    status=1
  fi
  kill "$pid"
  awk -v t=$((t1 - t0)) -v p=$((p1 - p0)) -v w=$((w1 - w0)) -v label="$label" 'BEGIN {
    per_min = 60e9 / w
    monitor = t * per_min / 1e6; whole = p * per_min / 1e6
    printf "  %-34s monitor thread %6.3f ms/min (ratio to 2 ms: %.2f)  whole process %6.3f ms/min\n",
           label, monitor, monitor / 2, whole
    exit (monitor > 2) }' || status=1
}

echo "Idle clipboard monitor over ${seconds} s on $DISPLAY:"
xclip -selection clipboard -i <<<"idle clipboard text owned by xclip" 2>/dev/null
measure "clipboard owned by another client"
measure "clipboard owned by this process (GTK)" --own
exit $status
