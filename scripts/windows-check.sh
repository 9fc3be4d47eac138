#!/usr/bin/env bash
# The card, initialization and run layers on the Windows ABI: cross-builds
# card/, emission/, run/, GoogleTest and their unit tests on the scripted PC/SC
# service with MinGW-w64 (cmake/mingw-w64-x86_64.cmake), then runs the test
# programs under Wine in a throw-away prefix, console only. Wine's winscard.dll
# has no bridge to a PC/SC service in Debian's build, so the fake is the only
# service here.
#
#   scripts/windows-check.sh [BUILD-DIR]     (default build-win)
#
# Runs as the calling user; only installing packages asks for sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

scripts/install-deps.sh
source scripts/compiler-cache.sh

echo "== Windows cross build (MinGW-w64) in $build"
# No build type: unoptimized code builds in less than half the time of a
# Release build, and the widths and layouts under test are the same.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE= \
    -DKTINIT_CARD_ONLY=ON -DKTINIT_TESTS=ON -DKTINIT_WERROR=ON \
    -DKTINIT_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
programs=(tests/unit/card/card_unit_tests.exe tests/unit/emission/emission_unit_tests.exe
    tests/unit/run/run_unit_tests.exe)
cmake --build "$build" -j"$(nproc)" --target card_unit_tests emission_unit_tests run_unit_tests

for program in "${programs[@]}"; do
    kind=$(file -b "$build/$program")
    case "$kind" in
        "PE32+ executable (console) x86-64"*) ;;
        *)
            echo "$program is no 64-bit Windows console program: $kind" >&2
            exit 1
            ;;
    esac
done

# A prefix of its own, gone afterwards; no display, no Wine diagnostics, and no
# offer to install Wine's Mono or Gecko, which a console test never needs.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ktinit-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

if ! wineboot --init >/dev/null 2>&1; then
    # A skip is no pass where the check is what the run is for.
    if [ "${CI:-}" = true ]; then
        echo "Wine cannot start on this machine: the Windows tests did not run" >&2
        exit 1
    fi
    echo "== Windows tests skipped: Wine cannot start on this machine"
    exit 0
fi

status=0
for program in "${programs[@]}"; do
    echo "== under Wine: $program"
    log="$WINEPREFIX/$(basename "$program").log"
    if wine "$build/$program" >"$log" 2>&1; then
        # GoogleTest's closing summary: from the line of the totals on.
        sed -n '/^\[==========\] .* ran\./,$p' "$log"
    else
        cat "$log"
        echo "$program failed under Wine" >&2
        status=1
    fi
done
exit "$status"
