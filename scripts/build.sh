#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [CMAKE OPTIONS...]
# Warnings are errors in every tree the project's scripts build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
source scripts/compiler-cache.sh
cmake -S . -B "$dir" -G Ninja -DKTINIT_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
