#!/usr/bin/env bash
# A short pass of every fuzz target (FUZZ_SMOKE_SECONDS each, 30 by default), two at a
# time, in the fuzz tree next to the unit tests' tree; longer runs are `make fuzz`.
set -uo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-30}"
