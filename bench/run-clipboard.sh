#!/usr/bin/env bash
# The clipboard's speed ratios: is_sensitive against one memchr pass plus a byte count, and
# the idle monitor's CPU time per minute against a real X server (bench/clipboard_idle.sh).
# Reports without failing. Argument: a build tree configured with -DQUOBE_BENCH=ON
# (scripts/bench.sh passes its own); without one, an optimised tree is built in build-bench.
# CLIPBOARD_IDLE_SECONDS sets the idle window (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-}
if [ -z "$BUILD" ]; then
  BUILD=build-bench
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_BENCH=ON -DQUOBE_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-2}" --target clipboard_filter_bench clipboard_idle_bench
fi
"$BUILD/bench/clipboard_filter_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true || true
bench/clipboard_idle.sh "$BUILD" "${CLIPBOARD_IDLE_SECONDS:-60}" || true
