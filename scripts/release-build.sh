#!/usr/bin/env bash
# Configures and builds the release tree: what users get (`make run`, `make install`,
# `make package`), without the automation hooks and without the tests.
# Usage: scripts/release-build.sh [build-dir]   (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build-release}"
flags=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_AUTOMATION=OFF -DQUOBE_TESTS=OFF -DQUOBE_BENCH=OFF)
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Configured every time, so a tree touched by hand cannot keep the hooks.
cmake -S . -B "$tree" "${flags[@]}" >/dev/null
cmake --build "$tree" -j "${JOBS:-$(nproc)}"
