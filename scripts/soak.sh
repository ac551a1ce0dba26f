#!/usr/bin/env bash
# Long crash-consistency run: kills the saving child SOAK_KILLS times per path (default
# 20000) instead of the 500 of `make test`. SOAK_SEED repeats a run; SOAK_ONLY picks one
# path (notes, vault, config, archive, settings); SOAK_DIR keeps the files elsewhere than
# /dev/shm (a real disk, say).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
args=(--kills "${SOAK_KILLS:-20000}")
[ -n "${SOAK_SEED:-}" ] && args+=(--seed "$SOAK_SEED")
[ -n "${SOAK_ONLY:-}" ] && args+=(--only "$SOAK_ONLY")
[ -n "${SOAK_DIR:-}" ] && args+=(--dir "$SOAK_DIR")
exec "$BUILD/tests/reliability/quobe_crash_test" "${args[@]}"
