#!/usr/bin/env bash
# The emulated-USB test: boots a minimal QEMU guest (Debian's kernel, busybox, our programs) in
# which dummy_hcd joins brenvale-usbbox's gadgets to the guest's own USB host stack, and runs
# usb_emulated_guest_tests there against the real brenvale-cli and the real USB libraries.
# Usage: run-emulated-usb-test.sh WORK_FOLDER PROGRAM_FOLDER
# The guest's parts are cached in WORK_FOLDER/parts; the console log is WORK_FOLDER/console.log.
# BRENVALE_GUEST_KERNEL chooses the guest's kernel package (see fetch-guest-parts.sh);
# BRENVALE_GUEST_STEP_LIMIT_S sets each check's time limit in the guest (default 60);
# BRENVALE_GUEST_UPDATE_ALL_RUNS how many times the update --all check runs, each time as a
# check of its own with fresh boxes (default 1; raise it for a proof run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
programs=$2

fail() { echo "emulated-usb: $*" >&2; exit 1; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", b - a}'; }

started=$(now)
if ! command -v qemu-system-x86_64 >/dev/null || ! command -v cpio >/dev/null; then
  [ "$(id -u)" = 0 ] || fail "qemu-system-x86 and cpio are missing; run scripts/install-deps.sh as root"
  "$here/../install-deps.sh"
fi
mkdir -p "$work"
"$here/fetch-guest-parts.sh" "$work/parts"
"$here/make-initramfs.sh" "$work/parts" "$programs" "$work/initramfs.cpio"
kernel=$(awk '{sub(/:$/, "", $1); print $1, $2}' "$work/parts/parts.stamp")
echo "emulated-usb: guest kernel $kernel"

step_limit=${BRENVALE_GUEST_STEP_LIMIT_S:-}
[[ "$step_limit" =~ ^[0-9]*$ ]] || fail "BRENVALE_GUEST_STEP_LIMIT_S='$step_limit' is not a number of seconds"
update_all_runs=${BRENVALE_GUEST_UPDATE_ALL_RUNS:-1}
[[ "$update_all_runs" =~ ^[1-9][0-9]*$ ]] ||
  fail "BRENVALE_GUEST_UPDATE_ALL_RUNS='$update_all_runs' is not a number of runs"
# The whole guest has a limit too: each update --all run beyond the first may take up to a
# check's limit.
guest_limit_s=$((240 + (update_all_runs - 1) * ${step_limit:-60}))
log="$work/console.log"
rm -f "$log"
booted=$(now)
# One CPU: with two, a loaded host starves the guest's timers and the box's 100 ms answer
# windows are missed now and then.
timeout "$guest_limit_s" qemu-system-x86_64 -machine pc,accel=tcg -cpu max -smp 1 -m 512 \
  -nodefaults -nic none -display none -vga none -no-reboot -serial "file:$log" \
  -kernel "$work/parts/vmlinuz" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet rdinit=/init${step_limit:+ BRENVALE_GUEST_STEP_LIMIT_S=$step_limit} BRENVALE_GUEST_UPDATE_ALL_RUNS=$update_all_runs" || echo "emulated-usb: QEMU ended with $?"
ended=$(now)

tr -d '\r' < "$log" | sed -n '/^guest: init started/,$p'
echo "emulated-usb: wall time $(seconds "$started" "$ended") s, guest run $(seconds "$booted" "$ended") s"
status=$(tr -d '\r' < "$log" | awk '/^guest: exit status/ {print $4}')
if [ -z "$status" ]; then
  tail -n 40 "$log"
  fail "the guest never reported its checks' result on kernel $kernel (console log: $log)"
fi
ran_out=$(tr -d '\r' < "$log" | sed -n 's/^guest: step \(.* ran out after .*\) on kernel .*/\1/p')
[ -z "$ran_out" ] || fail "the guest's step $ran_out on kernel $kernel (stacks above)"
[ "$status" = 0 ] || fail "the guest's checks failed on kernel $kernel (exit status $status)"
if grep -q '^\[  SKIPPED \]' "$log"; then
  echo "emulated-usb: SKIPPED: the guest skipped checks (above); everything else passed"
  exit 77
fi
