#!/bin/sh
# Builds the benchmarks and runs them on the hermetic PC/SC bench (a private pcscd,
# virtual readers and simulated tokens, as the integration tests have them; no root
# needed), then prints one table: figure, value, goal, met.
#
#   bench/run.sh [BUILD_DIR]        (default: build-bench in the repository)
#
# The full benchmark output goes to BUILD_DIR/bench/last-run.log.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTINIT_WERROR=ON -DKTINIT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target ktinit_run_bench ktinit_process_bench ktinit_cli_bench \
    ktinit-cli tokensim

rows=$(mktemp)
log=$build/bench/last-run.log
trap 'rm -f "$rows"' EXIT
: >"$log"

echo "running the in-process benchmarks (about a minute) ..."
"$root/tests/bench/hermetic.sh" "$build/bench/ktinit_run_bench" --benchmark_color=false --benchmark_enable_random_interleaving=true --rows="$rows" >>"$log" 2>&1 || {
    echo "$0: ktinit_run_bench failed; see $log" >&2
    exit 1
}
echo "running the program benchmarks (about 30 s) ..."
"$root/tests/bench/hermetic.sh" "$build/bench/ktinit_process_bench" --rows="$rows" >>"$log" 2>&1 || {
    echo "$0: ktinit_process_bench failed; see $log" >&2
    exit 1
}

echo "running the command-line benchmarks (about 30 s) ..."
"$root/tests/bench/hermetic.sh" "$build/bench/ktinit_cli_bench" --rows="$rows" >>"$log" 2>&1 || {
    echo "$0: ktinit_cli_bench failed; see $log" >&2
    exit 1
}

echo "running the station's pace (40 KT-522 tokens back to back, about 30 s) ..."
"$root/bench/soak.sh" 40 --seed 1 --throughput --rows "$rows" --build "$build" >>"$log" 2>&1 || {
    echo "$0: the station's pace failed; see $log" >&2
    exit 1
}

echo
echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
    "$(. /etc/os-release && echo "$PRETTY_NAME")"
awk -F '\t' '
    BEGIN { printf "| %-55s | %-18s | %-9s | %-4s |\n", "figure", "value", "goal", "met" }
    BEGIN { printf "|%s|%s|%s|%s|\n", "---------------------------------------------------------",
                   "--------------------", "-----------", "------" }
    { printf "| %-55s | %-18s | %-9s | %-4s |\n", $1, $2, $3, $4 }
' "$rows"
