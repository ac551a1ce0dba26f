#!/usr/bin/env bash
# Builds an optimised tree with the benchmarks and runs every benchmark; each prints its
# own ratios. Scripts under bench/ named run-*.sh or *.mjs are run in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_AUTOMATION=ON -DQUOBE_BENCH=ON -DQUOBE_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
export QUOBE_BUILD="$BUILD"
for s in bench/run-*.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  "$s" "$BUILD"
done
for s in bench/*.mjs; do
  [ -e "$s" ] || continue
  echo "== $s"
  NO_AT_BRIDGE=1 dbus-run-session -- node "$s"
done
