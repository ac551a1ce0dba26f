#!/usr/bin/env bash
# Runs every suite and ends with one line over all of them: "N passed, M failed".
# Exits non-zero when anything failed (a suite that cannot run counts as a failure).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
LOGS="$BUILD/test-logs"
mkdir -p "$LOGS"
passed=0
failed=0

started=$SECONDS
count() {  # suite name, passed, failed, exit status; also how long the suite took
  local name=$1 p=$2 f=$3 rc=$4
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p))
  failed=$((failed + f))
  printf '%-13s %4d passed, %d failed  %4d s%s\n' "$name" "$p" "$f" $((SECONDS - started)) \
    "$([ "$rc" -ne 0 ] && echo "  (see $LOGS/$name.log)")"
  started=$SECONDS
}

# Back-end unit tests (ASan/UBSan).
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)") >"$LOGS/unit.log" 2>&1
rc=$?
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$LOGS/unit.log" | tail -1)
nfail=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$LOGS/unit.log" | tail -1)
count unit $(( ${total:-0} - ${nfail:-0} )) "${nfail:-0}" $rc

# Page unit tests.
(cd ui && npx vitest run --reporter=json --outputFile="../$LOGS/ui.json") >"$LOGS/ui.log" 2>&1
rc=$?
read -r p f < <(node -e 'try { const r = require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests); } catch { console.log(0, 0); }' "$PWD/$LOGS/ui.json")
count ui "$p" "$f" $rc

# Extra suites that other parts add: scripts/suites/*.sh, each printing TAP-style
# "# pass N" / "# fail M" lines and exiting non-zero on failure.
for suite in scripts/suites/*.sh; do
  [ -e "$suite" ] || continue
  name=$(basename "$suite" .sh)
  "$suite" "$BUILD" >"$LOGS/$name.log" 2>&1
  rc=$?
  p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$LOGS/$name.log" | awk '{s+=$1} END {print s+0}')
  f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$LOGS/$name.log" | awk '{s+=$1} END {print s+0}')
  count "$name" "$p" "$f" $rc
done

# End-to-end: the real app under Xvfb through WebKitWebDriver.
scripts/e2e.sh "$BUILD" >"$LOGS/e2e.log" 2>&1
rc=$?
p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$LOGS/e2e.log" | tail -1)
f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$LOGS/e2e.log" | tail -1)
count e2e "${p:-0}" "${f:-0}" $rc
if [ "$rc" -ne 0 ]; then grep -E '^not ok' "$LOGS/e2e.log" | head -20; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
