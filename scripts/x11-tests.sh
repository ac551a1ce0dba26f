#!/usr/bin/env bash
# Clipboard service tests against a real X server: starts a private Xvfb on a free display,
# runs every suite there, then runs the NoDisplay suite with no display at all.
# Usage: scripts/x11-tests.sh [build-dir]. Exits non-zero when any test fails.
set -uo pipefail
build=${1:-build}
bin="$build/tests/x11/quobe_x11_tests"
if [ ! -x "$bin" ]; then
  echo "x11-tests: $bin not built" >&2
  exit 2
fi

tmp=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks the first free display number itself and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "x11-tests: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 2
fi
display=":$(tr -d '[:space:]' <"$tmp/display")"

# GTK keeps its own allocations for the life of the process; leaks are checked by the unit tests.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 NO_AT_BRIDGE=1
status=0
DISPLAY="$display" "$bin" --gtest_filter='-NoDisplay.*' 2>&1 | tee "$tmp/with-display.log" || status=1
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --gtest_filter='NoDisplay.*' 2>&1 | tee "$tmp/no-display.log" || status=1

# Totals for scripts/test.sh, which reads "# pass N" and "# fail M".
pass=$(cat "$tmp"/*.log | grep -c '^\[       OK \]' || true)
fail=$(cat "$tmp"/*.log | grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' || true)
echo "# pass $pass"
echo "# fail $fail"
[ "$status" -eq 0 ] && [ "$fail" -eq 0 ] && [ "$pass" -gt 0 ]
