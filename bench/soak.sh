#!/usr/bin/env bash
# The station's fault soak:
#   bench/soak.sh [N] [--seed S] [--sealed | --derived] [--build DIR]
#
# --derived: administrative-key mode, each token's key derived from a master
# and compared with what derive-key computes for its serial number.
#
# Runs `ktinit-cli init --wait` against four virtual readers of its own pcscd
# (the hermetic bench, readers-two) and feeds it N simulated tokens with
# random faults; see bench/soak.py for what is compared. The same seed gives
# the same tokens, faults and order. With --sealed the station seals each
# drawn code to an age recipient made for the soak, and each card is compared
# with the code `age -d` opens from its record. Exit status 0 only without a
# mismatch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

build="${KTINIT_BUILD_DIR:-$root/build}"
args=()
while [ "$#" -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
build=$(cd "$build" && pwd)

cli="$build/cli/ktinit-cli"
tokensim="$build/tools/tokensim/tokensim"
config="$build/tests/bench/readers/readers-two"
for need in "$cli" "$tokensim" "$config/vpcd"; do
    if [ ! -e "$need" ]; then
        echo "soak: $need is missing: build ktinit-cli and tokensim with KTINIT_TESTS=ON" >&2
        exit 2
    fi
done

# Inside the bench's namespaces: a private /run/pcscd, network and pid space.
if [ -z "${KTINIT_HERMETIC:-}" ]; then
    exec "$root/tests/bench/hermetic.sh" "$0" --build "$build" ${args[@]+"${args[@]}"}
fi

work=$(mktemp -d /tmp/ktinit-soak.XXXXXX)
# A failed soak keeps the station's standard error, the audit file and
# pcscd's log for a look; the PIN and master files go either way.
keep=
trap 'if [ -n "$keep" ]; then rm -f "$work/pin" "$work/master"; else rm -rf "$work"; fi' EXIT
rm -f /run/pcscd/pcscd.comm /run/pcscd/pcscd.pid
pcscd -f -c "$config" >"$work/pcscd.log" 2>&1 &
# The socket shows once pcscd serves; the vpcd ports listen by then.
for _ in $(seq 100); do
    [ -S /run/pcscd/pcscd.comm ] && break
    sleep 0.1
done
if [ ! -S /run/pcscd/pcscd.comm ]; then
    echo "soak: pcscd did not start" >&2
    cat "$work/pcscd.log" >&2
    exit 2
fi
status=0
python3 "$here/soak.py" --cli "$cli" --tokensim "$tokensim" --work "$work" \
    ${args[@]+"${args[@]}"} || status=$?
if [ "$status" -ne 0 ]; then
    keep=1
    echo "soak: kept $work" >&2
fi
exit "$status"
