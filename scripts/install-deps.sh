#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Brenvale need.
# Idempotent, and quiet when everything is already there. Run as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev
  libftdi1-dev libusb-1.0-0-dev
  libcli11-dev libsystemd-dev
  xvfb xauth srecord dbus-daemon
  qemu-system-x86 cpio
  clang libclang-rt-14-dev
  scdoc dpkg-dev file bash-completion man-db systemd lintian appstream
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
