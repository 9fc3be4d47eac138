#!/usr/bin/env bash
# Takes pictures of the main window, the confirmation, the result dialog, the
# help window and the about box on a virtual X server, with a simulated KT-521
# token in a private pcscd (tests/bench/hermetic.sh; no root needed). The main
# window's picture is the one in the README. For review; not run in CI.
#
#   tools/screenshots.sh [BUILD_DIR [OUTPUT_FOLDER]]    defaults: build, docs
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "${1:-build}")
out=$(realpath "${2:-docs}")
mkdir -p "$out"

for tool in xvfb-run cmake; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (package xvfb / cmake)" >&2; exit 2; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j2 --target gui_screenshots tokensim

exec tests/bench/hermetic.sh scripts/simulated-token.sh "$build" \
    env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$build/tests/gui/gui_screenshots" "$out"
