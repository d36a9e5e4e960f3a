#!/usr/bin/env bash
# The main job: build the demo and show the built-in firmware image's chunks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset demo >/dev/null
cmake --build --preset demo
build/demo/bin/brenvale-image show --builtin
