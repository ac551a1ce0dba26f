#!/usr/bin/env bash
# Builds the notes benchmark in its own release tree and prints the notes store's speed
# ratios. Extra arguments go to the benchmark (e.g. --benchmark_filter=List).
# QUOBE_BENCH_DIR picks the directory the note files are created in (default: $TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_BENCH=ON -DQUOBE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target notes_bench
"$BUILD/bench/notes_bench" --benchmark_report_aggregates_only=true "$@"
