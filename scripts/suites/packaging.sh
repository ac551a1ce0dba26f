#!/usr/bin/env bash
# Checks that `make run` starts the release tree, built without the automation hooks, then
# installs that tree into a temporary prefix and checks what a Linux desktop needs to list,
# show and start the app. Prints TAP; exits non-zero when a check failed.
# Usage: scripts/suites/packaging.sh [test-tree]; the release tree is $QUOBE_RELEASE_BUILD
# (default build-release), built here only when it is missing.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
RELEASE="${QUOBE_RELEASE_BUILD:-build-release}"
ID=com.tovrinstudio.tovrin-quobe
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
n=0
pass=0
fail=0

check() {  # description, command...
  local what=$1 out
  shift
  n=$((n + 1))
  if out=$("$@" 2>&1); then
    echo "ok $n - $what"
    pass=$((pass + 1))
  else
    echo "not ok $n - $what"
    printf '%s\n' "$out" | sed 's/^/#   /'
    fail=$((fail + 1))
  fi
}

# Quiet validators: any error or warning text fails the check, not only the exit status.
validate_desktop() { local out; out=$(desktop-file-validate "$1" 2>&1) || { echo "$out"; return 1; }; [ -z "$out" ] || { echo "$out"; return 1; }; }
validate_metainfo() { local out; out=$(appstreamcli validate --no-net "$1" 2>&1) || { echo "$out"; return 1; }; ! grep -E '^[EW]:' <<<"$out"; }

png_size_is() {  # file, size
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h = struct.unpack(">II", data[16:24])
assert (w, h) == (int(sys.argv[2]),) * 2, f"{w}x{h}"
PY
}

entry_names_installed_files() {
  local entry=$prefix/share/applications/$ID.desktop
  grep -qx "Exec=tovrin-quobe" "$entry" && [ -x "$prefix/bin/tovrin-quobe" ] &&
    grep -qx "Icon=$ID" "$entry" && [ -f "$prefix/share/icons/hicolor/128x128/apps/$ID.png" ] &&
    grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$prefix/share/metainfo/$ID.metainfo.xml"
}

# ---- the release tree: what `make run` and `make install` use

if [ ! -x "$RELEASE/tovrin-quobe" ]; then
  scripts/release-build.sh "$RELEASE" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
  rm -f "$prefix.log"
fi

make_run_starts_the_release_tree() {
  local cmd
  cmd=$(make -n run 2>/dev/null | tail -1)
  [ "$cmd" = "build-release/tovrin-quobe" ] || { echo "make run starts: $cmd"; return 1; }
  grep -qx 'QUOBE_AUTOMATION:BOOL=OFF' build-release/CMakeCache.txt 2>/dev/null || { echo "build-release has the automation hooks"; return 1; }
}
no_automation_hooks() {  # executable
  ! grep -c -a -e TOVRIN_QUOBE_AUTOMATION -e TOVRIN_QUOBE_UPDATE_ENDPOINT "$1"
}
check "make run builds and starts the release tree, configured without automation" make_run_starts_the_release_tree
check "the release executable carries no automation hooks" no_automation_hooks "$RELEASE/tovrin-quobe"

# ---- cmake --install into a fresh prefix

check "cmake --install into a fresh prefix" cmake --install "$RELEASE" --prefix "$prefix"
check "desktop-file-validate accepts the desktop entry" validate_desktop "$prefix/share/applications/$ID.desktop"
check "appstreamcli validate accepts the metainfo" validate_metainfo "$prefix/share/metainfo/$ID.metainfo.xml"
for size in 32 128 256; do
  check "the hicolor ${size} px icon is a ${size}x${size} PNG" png_size_is "$prefix/share/icons/hicolor/${size}x${size}/apps/$ID.png" "$size"
done
check "the entry and the metainfo name the installed executable, icon and entry" entry_names_installed_files
check "the metainfo carries the build's version" grep -q "<release version=\"$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$RELEASE/generated/build_config.hpp")\"" "$prefix/share/metainfo/$ID.metainfo.xml"

echo "1..$n"
echo "# pass $pass"
echo "# fail $fail"
[ "$fail" -eq 0 ]
