#!/usr/bin/env bash
# The vault's speed and memory ratios (bench/vault_bench.cpp), each figure from fresh
# processes. Argument: a build tree configured with -DQUOBE_BENCH=ON (scripts/bench.sh
# passes its own); without one, an optimised tree is built in build-bench.
# VAULT_BENCH_ROUNDS sets the rounds (default 7); QUOBE_BENCH_DIR where vault files go.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-}
if [ -z "$BUILD" ]; then
  BUILD=build-bench
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_BENCH=ON -DQUOBE_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-2}" --target vault_bench
fi
"$BUILD/bench/vault_bench" "${VAULT_BENCH_ROUNDS:-7}"
