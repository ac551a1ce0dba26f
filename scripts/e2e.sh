#!/usr/bin/env bash
# End-to-end suite: the real executable under Xvfb, inside a private session bus, driven
# through WebKitWebDriver. Prints TAP; exits non-zero when a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUOBE_BUILD="${1:-build}"
export NO_AT_BRIDGE=1
shift || true
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(e2e/*.test.mjs)
exec dbus-run-session --config-file="$PWD/e2e/lib/session-bus.conf" -- node --test --test-concurrency=1 --test-reporter=tap --test-timeout=180000 "${files[@]}"
