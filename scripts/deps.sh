#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need; quiet and fast when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  libx11-dev libxi-dev libxtst-dev libxfixes-dev libxss-dev libssl-dev libargon2-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth xdotool xclip x11-utils webkit2gtk-driver dbus dbus-x11 at-spi2-core
  imagemagick minisign desktop-file-utils appstream openssl python3 lintian file
  libwayland-dev librust-wayland-protocols-dev
  sway xwayland wl-clipboard xdg-desktop-portal python3-dbus python3-gi
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
