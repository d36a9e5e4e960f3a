#!/usr/bin/env bash
# Builds and passes every test: the plain test build, the AddressSanitizer +
# UndefinedBehaviorSanitizer build and the ThreadSanitizer build each run the CTest suite; every
# fuzz target runs briefly over its seeds; the Debian package is built and checked, with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

started=$SECONDS
timings=()
stage_start=$SECONDS
finish_stage() {
  timings+=("$(printf '%-9s %4d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}

for preset in test asan tsan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: tests"
  ctest --preset "$preset"
  finish_stage "$preset"
done

echo "== fuzz: every target over its seeds"
fuzz/run.sh 3
finish_stage fuzz

echo "== package"
scripts/check-package.sh --lint
finish_stage package

printf '== %s\n' "${timings[@]}" "total     $((SECONDS - started)) s"
