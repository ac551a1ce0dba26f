#!/usr/bin/env bash
# The clipboard service against a real X server (a private Xvfb) and with no display.
exec "$(dirname "$0")/../x11-tests.sh" "${1:-build}"
