#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds (default 10), one
# after the other, under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   fuzz/run.sh            short run, as the test command does it
#   fuzz/run.sh 600        a longer search: 10 minutes per target
#   fuzz/run.sh 60 emis    one target only
#
# Every run first replays the seeds in fuzz/corpus/<target> (crashing inputs
# found earlier are kept there as regression seeds). New inputs go to the
# working corpus in <build>/corpus/<target>, crashing inputs to
# <build>/artifacts; to keep one, copy it into fuzz/corpus/<target>.
# The build directory is KTINIT_FUZZ_BUILD, default build-fuzz beside fuzz/.
set -euo pipefail

seconds="${1:-10}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KTINIT_FUZZ_BUILD:-$root/build-fuzz}"
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    targets=(atr options rtf card_answers emis)
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: fuzz/run.sh [seconds per target] [target...]" >&2
    exit 2
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export XDG_RUNTIME_DIR="$scratch"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:${LSAN_OPTIONS:-}"

failed=()
for target in "${targets[@]}"; do
    binary="$build/${target}_fuzzer"
    seeds="$root/fuzz/corpus/$target"
    if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
        echo "fuzz: no target '$target' (build $build first)" >&2
        exit 2
    fi
    work="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    log="$build/logs/$target.log"
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"

    status=0
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$seeds" >"$log" 2>&1 || status=$?

    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    coverage="$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)"
    corpus="$(find "$work" -type f | wc -l)"
    if [ "$status" -eq 0 ]; then
        printf 'fuzz %-13s ok     %8s runs  cov %5s  corpus %5s\n' \
            "$target" "${runs:-?}" "${coverage:-?}" "$corpus"
    else
        printf 'fuzz %-13s FAILED (exit %d), log %s\n' "$target" "$status" "$log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|.*runtime error)' "$log" | head -n 5 || true
        ls "$artifacts" | sed 's/^/  artifact: /' || true
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
