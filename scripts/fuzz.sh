#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each of them
# for the given number of seconds (default 10): scripts/fuzz.sh [SECONDS]
# A short run replays the regression seeds and searches briefly; for a longer
# search give more time, e.g. scripts/fuzz.sh 600. See fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"

scripts/install-deps.sh
build="${KTINIT_FUZZ_BUILD:-build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja "${launcher[@]}" >/dev/null
if ! cmake --build "$build" -j"${KTINIT_FUZZ_JOBS:-2}" >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
fi
KTINIT_FUZZ_BUILD="$(cd "$build" && pwd)" fuzz/run.sh "$seconds"
