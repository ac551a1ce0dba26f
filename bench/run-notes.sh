#!/usr/bin/env bash
# Prints the notes store's speed ratios: listing, one durable write and archiving, each
# against the floor of the same file work done directly.
# Usage: bench/run-notes.sh [build-dir] [benchmark flags...]  (build-dir: build-bench)
# QUOBE_BENCH_DIR picks where the note files are created (default: $TMPDIR or /tmp); use
# the disk the notes live on, since an in-memory file system makes fsync free.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-bench}
[ $# -gt 0 ] && shift
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_BENCH=ON -DQUOBE_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" -j "${JOBS:-2}" --target notes_bench >/dev/null
"$BUILD/bench/notes_bench" --benchmark_report_aggregates_only=true "$@"
