#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each over its seed corpus for a bounded time.
# Usage: fuzz/run.sh [seconds-per-target] [target...]   (default 5 seconds, every target)
# Fails on the first crash, sanitizer report, leak or time-out. New corpus entries and crash
# inputs go to $FUZZ_WORK (default a fresh temporary folder); the source tree is only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(update d2xx_list config box_server command_line image)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
bin=build/fuzz/bin
work=${FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/brenvale-fuzz.XXXXXX")}
mkdir -p "$work"
work=$(realpath "$work")
seeds=$PWD/fuzz/corpus  # absolute: some targets change their working folder

for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  # The checked-in seeds are read; what libFuzzer adds goes to the work folder (the first one).
  if ! "$bin/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target/" \
      "$work/$target" "$seeds/$target" >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log" >&2
    echo "fuzz: $target failed; its input and log are in $work" >&2
    exit 1
  fi
  printf 'fuzz: %-13s %s\n' "$target" \
    "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -n 1 | sed -E 's/^#[0-9]+[[:space:]]+DONE[[:space:]]+//')"
done
