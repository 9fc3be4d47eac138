#!/usr/bin/env bash
# The Windows programs: cross-builds ktinit-cli.exe, the unit tests of the
# card, initialization and run layers and of the Windows platform parts with
# MinGW-w64 (cmake/mingw-w64-x86_64.cmake), and runs
#   1. the unit tests under the host's Wine 8 (the scripted PC/SC service only:
#      Debian 12's winscard.dll is a stub),
#   2. the MSI and zip builds and their table checks,
#   3. the end-to-end cases under Wine 10 in a Debian 13 root (made once per
#      build folder, tests/windows/e2e/make-root.sh) against that release's
#      pcscd, its virtual readers and the token simulator, with the Linux
#      program's card traffic for the same inputs beside it.
#
#   scripts/windows-check.sh [BUILD-DIR]     (default build-win)
#
# The end-to-end cases take the Linux ktinit-cli and tokensim from
# KTINIT_LINUX_BUILD (default build), built there if missing.
# Runs as the calling user; only installing packages asks for sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
linux_build=${KTINIT_LINUX_BUILD:-build}
started=$SECONDS

scripts/install-deps.sh
source scripts/compiler-cache.sh

echo "== Windows cross build (MinGW-w64) in $build"
# No build type: unoptimized code builds in less than half the time of a
# Release build, and the widths and layouts under test are the same.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE= \
    -DKTINIT_CARD_ONLY=OFF -DKTINIT_CLI_ONLY=ON -DKTINIT_TESTS=ON -DKTINIT_WERROR=ON \
    -DKTINIT_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
cmake --build "$build" -j"$(nproc)"
unit_tests=(tests/unit/card/card_unit_tests.exe tests/unit/emission/emission_unit_tests.exe
    tests/unit/run/run_unit_tests.exe tests/windows/console/console_windows_tests.exe
    tests/windows/station/station_windows_tests.exe)
programs=("${unit_tests[@]}" cli/ktinit-cli.exe tests/windows/station/audit_acl_probe.exe)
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
for program in "${unit_tests[@]}"; do
    echo "== under Wine 8: $program"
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
cleanup
trap - EXIT

echo "== the MSI package and the zip: their tables, and installed under Wine 8"
version=$(sed -n 's/^version=//p' "$build/packaging/windows/package.inputs")
rm -rf "$build/dist"
if scripts/windows-package.sh "$build" "$build/dist"; then
    tests/windows/package/check-msi.sh --wine "$build/dist/ktinit-cli-$version-windows-x64.msi" \
        "$build/dist/ktinit-cli-$version-windows-x64.zip" "$version" || status=1
else
    status=1
fi
# The upgrade from one version to the next, on stand-ins of two versions.
tests/windows/package/package-test.sh --wine || status=1

echo "== end to end under Wine 10 in a Debian 13 root, against pcscd and simulated tokens"
if [ ! -x "$linux_build/cli/ktinit-cli" ] || [ ! -x "$linux_build/tools/tokensim/tokensim" ]; then
    if [ -f "$linux_build/CMakeCache.txt" ]; then
        cmake --build "$linux_build" --target ktinit-cli tokensim
    else
        scripts/build.sh "$linux_build" -DCMAKE_BUILD_TYPE=Release -DKTINIT_TESTS=ON
    fi
fi
e2e_started=$SECONDS
root=$build/debian13-root
tests/windows/e2e/make-root.sh "$root"
# In the build folder: the root's namespaces have a /tmp of their own.
reference=$(realpath -m "$build/e2e-reference")
rm -rf "$reference"
# One throwaway card password for both programs' runs: it is part of the
# card traffic compared.
KTINIT_E2E_CARD_PASSWORD=$(printf '%08d' $(($(od -An -N4 -tu4 /dev/urandom) % 100000000)))
export KTINIT_E2E_CARD_PASSWORD
tokensim=$(realpath "$linux_build/tools/tokensim/tokensim")
if tests/bench/hermetic.sh tests/windows/e2e/cases.py linux --cli "$(realpath "$linux_build/cli/ktinit-cli")" \
    --tokensim "$tokensim" --out "$reference" &&
    tests/windows/e2e/in-root.sh "$root" "$build" tests/windows/e2e/cases.py windows \
        --exe /ktinit/cli/ktinit-cli.exe \
        --acl-probe /ktinit/tests/windows/station/audit_acl_probe.exe \
        --tokensim "$tokensim" --reference "$reference"; then
    echo "== end to end: passed in $((SECONDS - e2e_started)) s"
else
    status=1
fi
echo "== Windows check: $((SECONDS - started)) s in all"
exit "$status"
