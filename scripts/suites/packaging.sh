#!/usr/bin/env bash
# What a release is made of and what a system does with it: the version check, the release
# tree without the automation hooks, `cmake --install` into a prefix, and the Debian package
# that `make package` makes (its control data, files, lintian, and its binary started from
# an unpacked root under a private X server). Prints TAP; exits non-zero when a check failed.
# Usage: scripts/suites/packaging.sh [test-tree]; the release tree is $QUOBE_RELEASE_BUILD
# (default build-release), built here only when it is missing.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
RELEASE="${QUOBE_RELEASE_BUILD:-build-release}"
ID=com.tovrinstudio.tovrin-quobe
tmp=$(mktemp -d)
prefix=$tmp/prefix
dist=$tmp/dist
root=$tmp/root
xvfb=""
app=""
stop_app() {  # the app, its bus and everything else in its session
  [ -n "$app" ] && kill -- "-$app" 2>/dev/null && wait "$app" 2>/dev/null
  app=""
}
cleanup() {
  stop_app
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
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

# ---- the version: Semantic Versioning 2.0 or the configuration stops, naming the value

version_is_refused() {  # value
  local out
  if out=$(cmake "-DQUOBE_VERSION=$1" -P cmake/version.cmake 2>&1); then echo "accepted: $out"; return 1; fi
  grep -qF "QUOBE_VERSION \"$1\" is not a Semantic Versioning 2.0 version" <<<"$out" || { echo "$out"; return 1; }
}
version_maps_to() {  # value, Debian version
  local out
  out=$(cmake "-DQUOBE_VERSION=$1" -P cmake/version.cmake 2>&1) || { echo "$out"; return 1; }
  grep -qx -- "-- [0-9.]* $2" <<<"$out" || { echo "$out"; return 1; }
}
for v in 2.1 v2.1.0 2.1.0.0 01.2.3 1.0.0-beta.01 1.0.0- 1.0.0-be_ta 2.1.0_beta 1.0.0+; do
  check "the version \"$v\" stops the configuration with a message naming it" version_is_refused "$v"
done
check "a pre-release sorts before its release in the package version" version_maps_to 2.1.0-beta.4 '2.1.0~beta.4'
check "build metadata stays in the package version" version_maps_to 1.0.0-rc.1+build.5 '1.0.0~rc.1+build.5'

# ---- the release tree: what `make run`, `make install` and `make package` use

if [ ! -x "$RELEASE/tovrin-quobe" ]; then
  scripts/release-build.sh "$RELEASE" >"$tmp/release-build.log" 2>&1 || { cat "$tmp/release-build.log"; exit 1; }
fi
. "$RELEASE/package/release.env"

make_run_starts_the_release_tree() {
  local cmd
  cmd=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -n run 2>/dev/null | tail -1)
  [ "$cmd" = "build-release/tovrin-quobe" ] || { echo "make run starts: $cmd"; return 1; }
  grep -qx 'QUOBE_AUTOMATION:BOOL=OFF' build-release/CMakeCache.txt 2>/dev/null || { echo "build-release has the automation hooks"; return 1; }
}
no_automation_hooks() {  # executable
  ! grep -c -a -e TOVRIN_QUOBE_AUTOMATION -e TOVRIN_QUOBE_UPDATE_ENDPOINT -e TOVRIN_QUOBE_SUMMON_PROBE "$1"
}
check "make run builds and starts the release tree, configured without automation" make_run_starts_the_release_tree
check "the release executable carries no automation hooks" no_automation_hooks "$RELEASE/tovrin-quobe"

# ---- cmake --install into a fresh prefix

entry_names_installed_files() {
  local entry=$prefix/share/applications/$ID.desktop
  grep -qx "Exec=tovrin-quobe" "$entry" && [ -x "$prefix/bin/tovrin-quobe" ] &&
    grep -qx "Icon=$ID" "$entry" && [ -f "$prefix/share/icons/hicolor/128x128/apps/$ID.png" ] &&
    grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$prefix/share/metainfo/$ID.metainfo.xml"
}
check "cmake --install into a fresh prefix" cmake --install "$RELEASE" --prefix "$prefix"
check "desktop-file-validate accepts the desktop entry" validate_desktop "$prefix/share/applications/$ID.desktop"
check "appstreamcli validate accepts the metainfo" validate_metainfo "$prefix/share/metainfo/$ID.metainfo.xml"
for size in 32 128 256; do
  check "the hicolor ${size} px icon is a ${size}x${size} PNG" png_size_is "$prefix/share/icons/hicolor/${size}x${size}/apps/$ID.png" "$size"
done
check "the entry and the metainfo name the installed executable, icon and entry" entry_names_installed_files
check "the metainfo's release is the project version" grep -q "<release version=\"$QUOBE_VERSION\"" "$prefix/share/metainfo/$ID.metainfo.xml"

# ---- the Debian package and the self-update executable, as `make package` makes them

package_without_key() {
  local out
  out=$(env -u MINISIGN_KEY scripts/package.sh "$RELEASE" "$dist" 2>&1) || { echo "$out"; return 1; }
  echo "$out" >"$tmp/package.log"
  [ "$(grep -c '^Signing skipped: MINISIGN_KEY is not set' <<<"$out")" -eq 1 ] || { echo "$out"; return 1; }
  [ ! -e "$dist/latest.json" ] && [ ! -e "$dist/tovrin-quobe-linux-$QUOBE_ARCH.minisig" ]
}
check "make package without a key makes the .deb and the executable and says signing was skipped" package_without_key
deb=$dist/tovrin-quobe_${QUOBE_DEB_VERSION}_$(dpkg --print-architecture).deb
exe=$dist/tovrin-quobe-linux-$QUOBE_ARCH
check "the package is named tovrin-quobe_<version>_<arch>.deb" test -f "$deb"

control_is_complete() {
  local info field
  info=$(dpkg-deb --info "$deb") || return 1
  echo "$info" >"$tmp/info.txt"
  field() { sed -n "s/^ $1: //p" <<<"$info"; }
  [ "$(field Package)" = tovrin-quobe ] || { echo "Package: $(field Package)"; return 1; }
  [ "$(field Version)" = "$QUOBE_DEB_VERSION" ] || { echo "Version: $(field Version)"; return 1; }
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || { echo "Architecture: $(field Architecture)"; return 1; }
  [ "$(field Maintainer)" = "Tovrin Studio <support@tovrinstudio.com>" ] || { echo "Maintainer: $(field Maintainer)"; return 1; }
  [ "$(field Homepage)" = "https://tovrinstudio.com" ] || { echo "Homepage: $(field Homepage)"; return 1; }
  for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsoup-3.0-0 libssl3 libx11-6 libc6; do
    grep -q "\b$lib\b" <<<"$(field Depends)" || { echo "Depends lacks $lib: $(field Depends)"; return 1; }
  done
  [ "$(field Recommends)" = "libayatana-appindicator3-1, fonts-noto-color-emoji" ] || { echo "Recommends: $(field Recommends)"; return 1; }
}
contents_are_complete() {
  local list
  list=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $NF}') || return 1
  echo "$list" >"$tmp/contents.txt"
  for f in ./usr/bin/tovrin-quobe ./usr/share/applications/$ID.desktop ./usr/share/metainfo/$ID.metainfo.xml \
    ./usr/share/icons/hicolor/32x32/apps/$ID.png ./usr/share/icons/hicolor/128x128/apps/$ID.png \
    ./usr/share/icons/hicolor/256x256/apps/$ID.png ./usr/share/doc/tovrin-quobe/copyright \
    ./usr/share/doc/tovrin-quobe/changelog.gz ./usr/share/man/man1/tovrin-quobe.1.gz; do
    grep -q " $f$" <<<"$list" || { echo "missing $f"; echo "$list"; return 1; }
  done
  grep -q '^-rwxr-xr-x root/root ./usr/bin/tovrin-quobe$' <<<"$list" || { grep tovrin-quobe$ <<<"$list"; return 1; }
  ! grep -v ' root/root ' <<<"$list"
}
check "dpkg-deb --info: name, version, maintainer, homepage, library Depends and the Recommends" control_is_complete
check "dpkg-deb --contents: executable, desktop entry, icons, metainfo, copyright, changelog, manual, owned by root" contents_are_complete

check "dpkg -x unpacks the package into a temporary root" dpkg -x "$deb" "$root"
copyright_covers_what_is_compiled_in() {
  local c=$root/usr/share/doc/tovrin-quobe/copyright
  for files in 'third_party/argon2/*' 'ui/node_modules/@fontsource/inter/*' 'ui/node_modules/@fontsource/jetbrains-mono/*' \
    'ui/node_modules/preact/*' 'ui/node_modules/marked/*'; do
    grep -qxF "Files: $files" "$c" || { echo "no paragraph for $files"; return 1; }
  done
  grep -q '^License: OFL-1.1$' "$c" && grep -q '^License: CC0-1.0 or Apache-2.0$' "$c" && grep -q '^ SIL OPEN FONT LICENSE' "$c"
}
check "the copyright file covers the vendored sources, the bundled fonts and the page's libraries" copyright_covers_what_is_compiled_in
check "the self-update executable is the packaged binary, byte for byte" cmp "$exe" "$root/usr/bin/tovrin-quobe"

lintian_has_no_errors() {
  local out
  out=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null)
  echo "$out" >"$tmp/lintian.txt"
  echo "# lintian: $(grep -c '^[EW]: ' <<<"$out") tags; the warnings left:" >&2
  ! grep '^E: ' <<<"$out"
}
check "lintian reports no errors" lintian_has_no_errors
sed 's/^/# /' "$tmp/lintian.txt" 2>/dev/null

entry_resolves_inside_the_package() {
  local entry=$root/usr/share/applications/$ID.desktop exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/usr/bin/$exec" ] || { echo "Exec=$exec is not in /usr/bin of the package"; return 1; }
  ls "$root"/usr/share/icons/hicolor/*/apps/"$icon".png >/dev/null || { echo "Icon=$icon is not in the package's hicolor theme"; return 1; }
}
check "the desktop entry's Exec and Icon resolve inside the package" entry_resolves_inside_the_package
check "desktop-file-validate accepts the packaged desktop entry" validate_desktop "$root/usr/share/applications/$ID.desktop"
check "appstreamcli validate --no-net accepts the packaged metainfo" validate_metainfo "$root/usr/share/metainfo/$ID.metainfo.xml"
check "the packaged metainfo's release is the project version" grep -q "<release version=\"$QUOBE_VERSION\"" "$root/usr/share/metainfo/$ID.metainfo.xml"

# ---- the unpacked binary starts and its page renders, under a private X server and bus

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; return 1; }
  display=":$(tr -d '[:space:]' <"$tmp/display")"
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening_on() {  # port: is anything listening on it?
  local hex
  hex=$(printf ':%04X ' "$1")
  awk 'NR > 1 && $4 == "0A" {print $2 " "}' /proc/net/tcp /proc/net/tcp6 | grep -q "$hex"
}

# Started here, not inside a check (a subshell), so that the clean-up knows their ids.
start_packaged_app() {
  start_xvfb || return 1
  local home=$tmp/home
  mkdir -p "$home/data/tovrin-quobe/notes" "$home/config" "$home/cache" "$home/home"
  printf '# Packaged\n\nA note the packaged app lists.\n' >"$home/data/tovrin-quobe/notes/vault_Packaged.md"
  inspector_port=$(free_port)
  # The hooks' switch and an inspector address, which a release build must ignore. Its own
  # session, so that stopping it stops its bus as well.
  env -i PATH="$PATH" DISPLAY="$display" LANG=C.UTF-8 NO_AT_BRIDGE=1 HOME="$home/home" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    TOVRIN_QUOBE_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector_port" \
    setsid dbus-run-session --config-file="$PWD/e2e/lib/session-bus.conf" -- "$root/usr/bin/tovrin-quobe" >"$tmp/app.log" 2>&1 &
  app=$!
}
packaged_page_renders() {
  [ -n "$app" ] || { echo "the app or its X server did not start"; cat "$tmp/xvfb.log" 2>/dev/null; return 1; }
  for _ in $(seq 600); do
    grep -q 'page painted its first frame (1 notes listed)' "$tmp/app.log" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'page painted its first frame (1 notes listed)' "$tmp/app.log" || { echo "no first frame:"; tail -20 "$tmp/app.log"; return 1; }
  local win colours
  win=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Tovrin Quobe$' | head -1)
  [ -n "$win" ] || { echo "no window titled Tovrin Quobe is mapped"; return 1; }
  DISPLAY=$display import -window "$win" "$tmp/window.png" || return 1
  # A page drawn with text and colours, not an empty or one-colour window.
  colours=$(convert "$tmp/window.png" -format %k info:)
  [ "$colours" -ge 64 ] || { echo "the window shows only $colours colours"; return 1; }
  if listening_on "$inspector_port"; then echo "the release build opened an inspector server on $inspector_port"; return 1; fi
  ! grep -E '\[(error|critical)\]|CRITICAL' "$tmp/app.log"
}
start_packaged_app
check "the unpacked binary starts under X, lists the note and paints its page; no inspector" packaged_page_renders
stop_app
[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
xvfb=""

# ---- signing: the trusted comment, the manifest, and a key that is not the program's

sign_with_test_key() {
  local out=$tmp/signed sig
  MINISIGN_KEY=tests/fixtures/minisign/release.key RELEASE_URL_PREFIX=https://example.test/dl/ SOURCE_DATE_EPOCH=1777636800 \
    scripts/release-artifacts.sh "$exe" "$QUOBE_VERSION" "$QUOBE_ARCH" "$out" >/dev/null || return 1
  sig=$out/tovrin-quobe-linux-$QUOBE_ARCH.minisig
  grep -qxP "trusted comment: timestamp:1777636800\tfile:tovrin-quobe-linux-$QUOBE_ARCH\tversion:\Q$QUOBE_VERSION\E" "$sig" || { cat "$sig"; return 1; }
  minisign -V -q -p tests/fixtures/minisign/release.pub -m "$out/tovrin-quobe-linux-$QUOBE_ARCH" -x "$sig" || return 1
  node -e '
    const [file, version, arch, sig] = process.argv.slice(1);
    const m = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const p = m.platforms[`linux-${arch}`];
    const want = { version, pub_date: "2026-05-01T12:00:00Z", url: `https://example.test/dl/tovrin-quobe-linux-${arch}`,
      signature: require("fs").readFileSync(sig, "utf8") };
    const got = { version: m.version, pub_date: m.pub_date, url: p?.url, signature: p?.signature };
    if (JSON.stringify(got) !== JSON.stringify(want)) { console.log(JSON.stringify(got)); process.exit(1); }
  ' "$out/latest.json" "$QUOBE_VERSION" "$QUOBE_ARCH" "$sig"
}
package_refuses_a_foreign_key() {
  local out
  if out=$(MINISIGN_KEY=tests/fixtures/minisign/other.key scripts/package.sh "$RELEASE" "$tmp/foreign" 2>&1); then
    echo "$out"
    return 1
  fi
  grep -q 'does not verify with the update key compiled into the program' <<<"$out" || { echo "$out"; return 1; }
  [ ! -e "$tmp/foreign/latest.json" ] && [ ! -e "$tmp/foreign/tovrin-quobe-linux-$QUOBE_ARCH.minisig" ]
}
check "a signed release: trusted comment timestamp, file and version; latest.json names it" sign_with_test_key
check "make package refuses a key the program would not accept, and publishes no signature" package_refuses_a_foreign_key

echo "1..$n"
echo "# pass $pass"
echo "# fail $fail"
[ "$fail" -eq 0 ]
