#!/usr/bin/env bash
# Builds the libFuzzer targets in their own tree (clang, ASan, UBSan; only the core and the
# targets) and runs each for SECONDS of wall time, FUZZ_JOBS at a time. Prints TAP: a line
# per target, then "# pass N" / "# fail M"; exits non-zero when a target failed.
#
# A target fails on a crash, a leak, undefined behaviour, a broken property or a hang; the
# input that did it is kept under <tree>/artifacts/<target>/. Inputs that reach new code go
# to <tree>/corpus/<target>/, so later runs start where earlier ones stopped; the seeds
# under fuzz/corpus/ are only read.
#
# With FUZZ_RUNS set, each target instead replays its seeds and then runs exactly that many
# inputs from a fixed random seed, without the learned corpus: the same inputs every time, so
# the smoke pass in `make test` cannot pass or fail by luck.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_BUILD (build-fuzz), FUZZ_JOBS (2), FUZZ_BUILD_JOBS (2), FUZZ_CC / FUZZ_CXX (clang-14),
#   FUZZ_RUNS (unset)
set -uo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-300}
shift || true
TREE=${FUZZ_BUILD:-build-fuzz}
JOBS=${FUZZ_JOBS:-2}
CC_BIN=${FUZZ_CC:-clang-14}
CXX_BIN=${FUZZ_CXX:-clang++-14}

bail() {
  echo "not ok 1 - $1"
  echo "1..1"
  echo "# pass 0"
  echo "# fail 1"
  exit 1
}

if [ ! -f "$TREE/build.ninja" ]; then
  CC=$CC_BIN CXX=$CXX_BIN cmake -S . -B "$TREE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBE_FUZZ=ON \
    >"$TREE.configure.log" 2>&1 || { cat "$TREE.configure.log"; rm -rf "$TREE"; bail "configuring the fuzz tree"; }
  rm -f "$TREE.configure.log"
fi
build_log=$(mktemp)
if ! cmake --build "$TREE" -j "${FUZZ_BUILD_JOBS:-2}" >"$build_log" 2>&1; then
  tail -40 "$build_log"
  rm -f "$build_log"
  bail "building the fuzz targets"
fi
rm -f "$build_log"

mapfile -t ALL <"$TREE/fuzz/targets.txt"
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")

mkdir -p "$TREE/logs"
run_target() {
  local t=$1 corpus=$TREE/corpus/$1 artifacts=$TREE/artifacts/$1 dict=() budget inputs
  mkdir -p "$corpus" "$artifacts"
  [ -f "fuzz/dicts/$t.dict" ] && dict=("-dict=fuzz/dicts/$t.dict")
  if [ -n "${FUZZ_RUNS:-}" ]; then
    # libFuzzer adds what it learns to the first folder: a fresh one, so the seeds stay
    # untouched and every run starts from the same inputs.
    rm -rf "$TREE/smoke-corpus/$t"
    mkdir -p "$TREE/smoke-corpus/$t"
    budget=(-runs="$FUZZ_RUNS" -seed=1)
    inputs=("$TREE/smoke-corpus/$t" "fuzz/corpus/$t")
  else
    budget=(-max_total_time="$SECS")
    inputs=("$corpus" "fuzz/corpus/$t")
  fi
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$TREE/fuzz/fuzz_$t" "${budget[@]}" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict[@]}" "${inputs[@]}" >"$TREE/logs/$t.log" 2>&1
  echo $? >"$TREE/logs/$t.rc"
}

for t in "${TARGETS[@]}"; do
  [ -x "$TREE/fuzz/fuzz_$t" ] || bail "no fuzz target named $t"
  rm -f "$TREE/logs/$t.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  run_target "$t" &
done
wait

n=0 pass=0 fail=0
for t in "${TARGETS[@]}"; do
  n=$((n + 1))
  log=$TREE/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$(cat "$TREE/logs/$t.rc" 2>/dev/null)" = 0 ]; then
    pass=$((pass + 1))
    if [ -n "${FUZZ_RUNS:-}" ]; then
      echo "ok $n - $t: ${runs:-?} inputs from seed 1"
    else
      echo "ok $n - $t: ${runs:-?} inputs in ${SECS} s"
    fi
  else
    fail=$((fail + 1))
    echo "not ok $n - $t (log: $log)"
    grep -E 'ERROR:|runtime error|property failed|SUMMARY|Test unit written|^==[0-9]+==' "$log" | head -20 | sed 's/^/#   /'
  fi
done
echo "1..$n"
echo "# pass $pass"
echo "# fail $fail"
[ "$fail" -eq 0 ]
