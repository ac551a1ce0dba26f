#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a Linux desktop needs to list,
# show and start the app. Prints TAP; exits non-zero when a check failed.
set -uo pipefail
BUILD="${1:-build}"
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

check "cmake --install into a fresh prefix" cmake --install "$BUILD" --prefix "$prefix"
check "desktop-file-validate accepts the desktop entry" validate_desktop "$prefix/share/applications/$ID.desktop"
check "appstreamcli validate accepts the metainfo" validate_metainfo "$prefix/share/metainfo/$ID.metainfo.xml"
for size in 32 128 256; do
  check "the hicolor ${size} px icon is a ${size}x${size} PNG" png_size_is "$prefix/share/icons/hicolor/${size}x${size}/apps/$ID.png" "$size"
done
check "the entry and the metainfo name the installed executable, icon and entry" entry_names_installed_files
check "the metainfo carries the build's version" grep -q "<release version=\"$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$BUILD/generated/build_config.hpp")\"" "$prefix/share/metainfo/$ID.metainfo.xml"

echo "1..$n"
echo "# pass $pass"
echo "# fail $fail"
[ "$fail" -eq 0 ]
