#!/usr/bin/env bash
# Fetches the emulated-USB guest's parts from Debian packages into CACHE, without installing
# anything on this machine: the kernel and the modules listed in modules.list, and
# busybox-static. The kernel package is BRENVALE_GUEST_KERNEL when it is set (a package name
# such as linux-image-6.1.0-50-amd64), else the one linux-image-amd64 currently depends on.
# Usage: fetch-guest-parts.sh CACHE
# Does nothing when CACHE already holds the parts of the chosen kernel and package versions.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1

fail() { echo "fetch-guest-parts: $*" >&2; exit 1; }
kernel=${BRENVALE_GUEST_KERNEL:-}
if [ -n "$kernel" ]; then
  [[ "$kernel" =~ ^linux-image-[0-9][A-Za-z0-9.+-]*$ ]] ||
    fail "BRENVALE_GUEST_KERNEL='$kernel' is not a kernel package name (such as linux-image-6.1.0-50-amd64)"
else
  kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ {print $2; exit}')
  [ -n "$kernel" ] || fail "apt knows no linux-image-amd64 package (run apt-get update)"
fi
# The kernel package and the versions apt would take now name the parts.
wanted=$(apt-cache policy "$kernel" busybox-static 2>/dev/null |
  awk '/^[^ ]/ {name = $1} /Candidate:/ {printf "%s %s ", name, $2}')
case "$wanted" in
  "$kernel: "[0-9]*busybox-static:\ [0-9]*) ;;
  *) fail "apt knows no $kernel or busybox-static package (run apt-get update)" ;;
esac
if [ -f "$cache/parts.stamp" ] && [ "$(cat "$cache/parts.stamp")" = "$wanted" ]; then
  exit 0
fi

echo "fetch-guest-parts: downloading $kernel and busybox-static"
mkdir -p "$cache"
download=$(mktemp -d "$cache/download.XXXXXX")
trap 'rm -rf "$download"' EXIT
chmod 0777 "$download"  # apt's download user writes here
(cd "$download" && apt-get download -qq "$kernel" busybox-static) ||
  fail "apt-get download $kernel busybox-static failed"
dpkg -x "$download"/linux-image-*.deb "$download/kernel"
dpkg -x "$download"/busybox-static_*.deb "$download/busybox"

release=${kernel#linux-image-}
rm -rf "$cache/modules" "$cache/parts.stamp"
mkdir -p "$cache/modules"
cp "$download/kernel/boot/vmlinuz-$release" "$cache/vmlinuz"
while read -r module _; do
  [ -n "$module" ] || continue
  file=$(find "$download/kernel" -path "*/modules/$release/*" -name "$module.ko*" | head -n 1)
  [ -n "$file" ] || fail "$kernel has no module $module"
  case "$file" in
    *.xz) xz -dc "$file" > "$cache/modules/$module.ko" ;;
    *.zst) zstd -qdc "$file" > "$cache/modules/$module.ko" ;;
    *) cp "$file" "$cache/modules/$module.ko" ;;
  esac
done < "$here/modules.list"
cp "$download/busybox/bin/busybox" "$cache/busybox"
echo "$wanted" > "$cache/parts.stamp"
