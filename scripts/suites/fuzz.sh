#!/usr/bin/env bash
# A short, repeatable pass of every fuzz target: its seeds, then FUZZ_SMOKE_RUNS inputs
# (20000 by default) from a fixed random seed, two targets at a time, in the fuzz tree next to
# the unit tests' tree. Longer, exploring runs are `make fuzz`.
set -uo pipefail
cd "$(dirname "$0")/../.."
FUZZ_RUNS=${FUZZ_SMOKE_RUNS:-20000} exec scripts/fuzz.sh
