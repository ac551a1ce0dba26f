#!/usr/bin/env bash
# Builds an optimised tree with the benchmarks, runs every benchmark (each prints its own
# ratios) and writes build-bench/bench-report/report.md and chart.png from their figures.
# Scripts under bench/ named run-*.sh or *.mjs are run in turn; their output is kept in the
# report directory. Installs what the benchmark alone needs (the chart's plotting library and
# the peer programs it measures the app against) when missing; anything that cannot be
# installed is reported and left out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-bench
OUT="$BUILD/bench-report"
JOBS=${JOBS:-2}

bench_packages=(python3-matplotlib copyq keepassxc ghostwriter)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing for the benchmark: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  if ! { "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; }; then
    echo "   could not install them all; the report says what is missing"
  fi
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_AUTOMATION=ON -DQUOBE_BENCH=ON -DQUOBE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
export QUOBE_BUILD="$BUILD" BENCH_RESULTS="$OUT"
rm -rf "$OUT"
mkdir -p "$OUT"
failed=()
# The clipboard monitor's two idle windows are shortened to fit the whole run in its budget.
export CLIPBOARD_IDLE_SECONDS=${CLIPBOARD_IDLE_SECONDS:-30}
for s in bench/run-*.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  name=$(basename "$s" .sh)
  "$s" "$BUILD" 2>&1 | tee "$OUT/${name#run-}.txt" || { echo "   $s failed"; failed+=("$s"); }
done
for s in bench/*.mjs; do
  [ -e "$s" ] || continue
  echo "== $s"
  name=$(basename "$s" .mjs)
  # app.mjs writes its own figures as JSON; the others' output is kept as text.
  log="$OUT/$name.txt"
  [ "$name" = app ] && log="$OUT/app.log"
  NO_AT_BRIDGE=1 dbus-run-session -- node "$s" 2> >(grep -v '^dbus-daemon\|^SpiRegistry' >&2) | tee "$log" ||
    { echo "   $s failed"; failed+=("$s"); }
done
echo "== report"
# Every subject is measured even when another fails; the exit status says whether any did.
/usr/bin/python3 bench/report.py "$OUT" || failed+=(bench/report.py)
if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED: ${failed[*]}"
  exit 1
fi
