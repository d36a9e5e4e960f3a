#!/usr/bin/env bash
# The main job: build the demo and update a simulated box through the simulated D2XX library,
# in the window when a display is there and on the console otherwise, then show the result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset demo >/dev/null
cmake --build --preset demo

echo "== The built-in firmware image"
build/demo/bin/brenvale-image show --builtin

# The simulated box starts with the old firmware; its flash is saved when the update closes it.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'device serial=KS000001 firmware=0x1000 flash-out=%s\n' "$work/flash.bin" >"$work/box.conf"
export BRENVALE_SIM_D2XX="$work/box.conf"
export LD_LIBRARY_PATH="$PWD/build/demo/sim-lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

status=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "== Updating the simulated box in the window (press Update, then close the message)"
  build/demo/bin/brenvale || status=$?
else
  echo "== No display: updating the simulated box with brenvale-cli"
  build/demo/bin/brenvale-cli || status=$?
fi

echo "== Result"
if [ -s "$work/flash.bin" ]; then
  # The box's version word sits at 0x2004: 4C 4B ("LK") and the version digits.
  printf 'Simulated box flash: %s bytes, version word at 0x2004: %s\n' \
    "$(stat -c %s "$work/flash.bin")" "$(od -An -tx1 -j $((0x2004)) -N4 "$work/flash.bin" | xargs)"
else
  echo "The simulated box was not opened."
fi
exit "$status"
