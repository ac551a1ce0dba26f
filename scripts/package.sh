#!/usr/bin/env bash
# Makes a release from a built release tree (scripts/release-build.sh): the Debian package
# and the self-update artifacts (scripts/release-artifacts.sh), all in OUT.
# Usage: scripts/package.sh [release-tree] [OUT]   (defaults build-release, dist)
# Signing settings are release-artifacts.sh's: MINISIGN_KEY, MINISIGN_PASSWORD_FILE,
# RELEASE_URL_PREFIX (default: the release's download folder beside the update manifest).
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build-release}"
out="${2:-dist}"
env_file="$tree/package/release.env"
[ -f "$env_file" ] || { echo "package: $tree is not a configured build tree" >&2; exit 1; }
# shellcheck disable=SC1090
. "$env_file"
case "$QUOBE_AUTOMATION" in
  OFF | off | 0 | FALSE | false | NO | no | "") ;;
  *) echo "package: $tree is built with the automation hooks; package the release tree" >&2; exit 1 ;;
esac

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$tree" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work" -maxdepth 1 -name '*.deb' -print -quit)
[ -n "$deb" ] || { cat "$work/cpack.log" >&2; echo "package: cpack made no .deb" >&2; exit 1; }
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"

# The updater downloads the very executable the package installs.
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/bin/tovrin-quobe
export RELEASE_URL_PREFIX="${RELEASE_URL_PREFIX:-${QUOBE_UPDATE_ENDPOINT%/releases/latest/download/latest.json}/releases/download/v$QUOBE_VERSION}"
export MINISIGN_PUBKEY_BASE64="$QUOBE_UPDATE_PUBKEY"
scripts/release-artifacts.sh "$work/usr/bin/tovrin-quobe" "$QUOBE_VERSION" "$QUOBE_ARCH" "$out"
