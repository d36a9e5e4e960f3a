#!/usr/bin/env bash
# Packs the emulated-USB guest's initramfs (uncompressed newc cpio): busybox,
# the kernel modules, /init, and the programs under test in /opt/brenvale/bin with the shared
# libraries they need (as ldd finds them on this machine).
# Usage: make-initramfs.sh PARTS PROGRAM_FOLDER OUTPUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
parts=$1
programs=$2
output=$3

fail() { echo "make-initramfs: $*" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,proc,sys,dev,tmp,etc,lib/modules,opt/brenvale/bin}

cp "$parts/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"  # /init makes the other applets' links
cp "$parts"/modules/*.ko "$root/lib/modules/"
cp "$here/modules.list" "$root/etc/guest-modules"
cp "$here/init" "$root/init"
chmod 0755 "$root/init"

guest_programs=(brenvale-cli brenvale-usbbox usb_emulated_guest_tests libks_cvsh_2XX.so
  libbrenvale_winusb.so)
for program in "${guest_programs[@]}"; do
  [ -f "$programs/$program" ] || fail "$programs/$program is missing (build it first)"
  cp "$programs/$program" "$root/opt/brenvale/bin/"
  ldd "$programs/$program" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'
done | sort -u | while read -r library; do
  cp -L --parents "$library" "$root/"
done
# A sanitizer build's runtime intercepts dlopen and hides the programs' run path from it. grep
# reads all of ldd's output: with -q it could quit early and fail the pipe (pipefail) by SIGPIPE.
if ldd "$programs/usb_emulated_guest_tests" | grep -E 'lib(asan|tsan)' >/dev/null; then
  touch "$root/opt/brenvale/sanitized"
fi

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) > "$output.new"
mv "$output.new" "$output"
