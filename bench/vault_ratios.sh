#!/usr/bin/env bash
# Builds the vault benchmark in its own release tree and prints the vault's speed and
# memory ratios. An optional argument sets the number of rounds (default 7).
# QUOBE_BENCH_DIR picks the directory the vault files are written in (default: $TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_BENCH=ON -DQUOBE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target vault_bench
"$BUILD/bench/vault_bench" "$@"
