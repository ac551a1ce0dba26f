#!/usr/bin/env bash
# The direction of includes in src/, so that lower folders never reach up: only the top
# (lib/, with shell/ and main/ above it) includes from lib/; base/ is the ground and
# includes nothing of ours but itself; desktop/ stands on base/ alone.
# Prints TAP; exits non-zero when a rule is broken.
# Usage: layering.sh [build dir (unused)] [source dir, default: this tree's src/]
set -uo pipefail
SRC="${2:-$(dirname "$0")/../../src}"
n=0
fail=0

# Every quoted include as "file:line: included name", paths relative to $SRC.
includes=$(cd "$SRC" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.cpp' --include='*.hpp' \
  --include='*.h' --include='*.inc' . | sed -E 's#^\./##; s#:[[:space:]]*\#[[:space:]]*include[[:space:]]*"([^"]*)".*#: \1#')

rule() {  # what, an awk condition on `file` (the including file) and `name` (the included one)
  local what=$1 broken=$2 hits
  n=$((n + 1))
  hits=$(awk "{ file = \$1; sub(/:[0-9]+:\$/, \"\", file); name = \$2 } $broken" <<<"$includes")
  if [ -z "$hits" ]; then
    echo "ok $n - $what"
  else
    echo "not ok $n - $what"
    printf '%s\n' "$hits" | sed 's/^/#   /'
    fail=$((fail + 1))
  fi
}

rule "only lib/, shell/ and main/ include from lib/" 'file !~ /^(lib|shell|main)\// && name ~ /^lib\//'
rule "base/ includes only base/" 'file ~ /^base\// && name !~ /^base\//'
rule "desktop/ includes only base/ and desktop/" 'file ~ /^desktop\// && name !~ /^(base|desktop)\//'

echo "# pass $((n - fail))"
echo "# fail $fail"
[ "$fail" -eq 0 ]
