#!/usr/bin/env bash
# Makes what the self-updater downloads, next to the package in OUT:
#   tovrin-quobe-linux-ARCH           the executable
#   tovrin-quobe-linux-ARCH.minisig   its signature, trusted comment
#                                     "timestamp:<secs>\tfile:tovrin-quobe-linux-ARCH\tversion:VERSION"
#   latest.json                       the update manifest for it
# The last two only with a key: MINISIGN_KEY=path (password from the terminal, or the first
# line of MINISIGN_PASSWORD_FILE; an unencrypted key needs none). Without one it says so and
# makes the executable alone.
# Other settings: RELEASE_URL_PREFIX (where the executable will be downloaded from, https),
# RELEASE_NOTES (text), MINISIGN_PUBKEY_BASE64 (when set, the signature must verify with this
# key: the one compiled into the program), SOURCE_DATE_EPOCH (the time stamp; else now).
# Usage: scripts/release-artifacts.sh EXECUTABLE VERSION ARCH OUT
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 EXECUTABLE VERSION ARCH OUT" >&2; exit 2; }
exe=$1 version=$2 arch=$3 out=$4
name="tovrin-quobe-linux-$arch"

mkdir -p "$out"
install -m 0755 "$exe" "$out/$name"
rm -f "$out/$name.minisig" "$out/latest.json"
echo "$out/$name"

if [ -z "${MINISIGN_KEY:-}" ]; then
  echo "Signing skipped: MINISIGN_KEY is not set, so no $name.minisig and no latest.json were made."
  exit 0
fi
if ! command -v minisign >/dev/null; then
  echo "Signing skipped: minisign is not installed, so no $name.minisig and no latest.json were made."
  exit 0
fi
prefix=${RELEASE_URL_PREFIX:?RELEASE_URL_PREFIX must name where the executable is published (https://...)}
case "$prefix" in
  https://?*) ;;
  *) echo "RELEASE_URL_PREFIX must be an https address, not \"$prefix\"" >&2; exit 1 ;;
esac

stamp=${SOURCE_DATE_EPOCH:-$(date +%s)}
comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$stamp" "$name" "$version")
sign=(minisign -S -s "$MINISIGN_KEY" -m "$out/$name" -x "$out/$name.minisig" -t "$comment")
if [ -n "${MINISIGN_PASSWORD_FILE:-}" ]; then
  head -n 1 "$MINISIGN_PASSWORD_FILE" | "${sign[@]}" >/dev/null
else
  "${sign[@]}" >/dev/null
fi
if [ -n "${MINISIGN_PUBKEY_BASE64:-}" ]; then
  keyline=$(printf '%s' "$MINISIGN_PUBKEY_BASE64" | base64 -d | sed -n 2p)
  if ! minisign -V -q -P "$keyline" -m "$out/$name" -x "$out/$name.minisig" >/dev/null; then
    rm -f "$out/$name.minisig"
    echo "The signature does not verify with the update key compiled into the program: wrong MINISIGN_KEY?" >&2
    exit 1
  fi
fi

node - "$out/latest.json" "$version" "${RELEASE_NOTES:-Release $version.}" "$(date -u -d "@$stamp" +%Y-%m-%dT%H:%M:%SZ)" \
  "linux-$arch" "${prefix%/}/$name" "$out/$name.minisig" <<'JS'
const fs = require('node:fs');
const [file, version, notes, pubDate, platform, url, sig] = process.argv.slice(2);
const manifest = { version, notes, pub_date: pubDate, platforms: { [platform]: { url, signature: fs.readFileSync(sig, 'utf8') } } };
fs.writeFileSync(file, `${JSON.stringify(manifest, null, 2)}\n`);
JS
echo "$out/$name.minisig"
echo "$out/latest.json"
