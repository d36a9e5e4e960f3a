#!/usr/bin/env bash
# Builds the image fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it. Usage: fuzz/run_image_fuzz.sh [seconds] (default 60). Needs a configured build
# folder for the generated settings header (BUILD, default build/test).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD:-build/test}
[ -f "$build/generated/platform/config.h" ] || cmake --preset test >/dev/null
out=$build/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. -I"$build/generated" fuzz/image_fuzz.cpp image/*.cpp -o "$out/image_fuzz"
# Seeds: the plain built-in image as a container and as a program file, an S-record file and an
# Intel HEX file.
{ printf '\x00'; cat firmware/tethra_monitor.bin; } > "$out/corpus/container"
{ printf '\x02'; cat firmware/tethra_monitor.bin; } > "$out/corpus/program_file"
printf '\x01S00600004844521B\nS1060100010203F2\nS5030001FB\nS9030000FC\n' > "$out/corpus/s_records"
printf '\x04:020000040800F2\n:04001000AABBCCDDDE\n:020000021000EC\n:020004001122C7\n:00000001FF\n' > "$out/corpus/intel_hex"
"$out/image_fuzz" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 "$out/corpus"
