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

# Runs one target; its output goes to $work/$target.log.
run_target() {
  mkdir -p "$work/$1"
  # The checked-in seeds are read; what libFuzzer adds goes to the work folder (the first one).
  "$bin/${1}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$1/" \
    "$work/$1" "$seeds/$1" >"$work/$1.log" 2>&1
}

# Waits for one target and prints its line, or its log's end and stops at its failure.
declare -A pid_of
finish_target() {
  if ! wait "${pid_of[$1]}"; then
    tail -n 40 "$work/$1.log" >&2
    echo "fuzz: $1 failed; its input and log are in $work" >&2
    exit 1
  fi
  printf 'fuzz: %-13s %s\n' "$1" \
    "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$1.log" | tail -n 1 | sed -E 's/^#[0-9]+[[:space:]]+DONE[[:space:]]+//')"
}

# One target per core runs at a time, each for its time; the lines come in the order given.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
running=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pid_of[$target]=$!
  running+=("$target")
  if [ ${#running[@]} -ge "$(nproc)" ]; then
    finish_target "${running[0]}"
    running=("${running[@]:1}")
  fi
done
for target in "${running[@]}"; do
  finish_target "$target"
done
