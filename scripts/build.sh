#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [CMAKE OPTIONS...]
# Warnings are errors in every tree the project's scripts build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
# A compiler cache keyed on paths relative to the tree: a fresh clone in another
# folder (as CI makes) reuses what an earlier build compiled.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DKTINIT_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
