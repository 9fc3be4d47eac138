#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer trees, and runs
# every test with ctest. Runs as the calling user: only installing packages asks
# for sudo. The integration and GUI tests start their own pcscd, virtual readers
# and token simulators in private namespaces (tests/bench/hermetic.sh), which an
# ordinary user gets inside a user namespace of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DKTINIT_TESTS=ON
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKTINIT_SANITIZE=ON -DKTINIT_TESTS=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== fuzz targets, a short bounded run each (clang, AddressSanitizer)"
scripts/fuzz.sh 10 || status=1
echo "== tests, normal build"
ctest --test-dir build --output-on-failure -j2 --timeout 600 || status=1
echo "== tests, AddressSanitizer + UndefinedBehaviorSanitizer build"
ctest --test-dir build-asan --output-on-failure -j2 --timeout 900 || status=1
echo "== the Windows program: MinGW-w64 cross build, unit tests under Wine 8, the package, end to end under Wine 10"
scripts/windows-check.sh || status=1
exit "$status"
