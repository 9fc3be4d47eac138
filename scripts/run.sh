#!/usr/bin/env bash
# Builds ktinit and starts it.
#
#   scripts/run.sh [-- OPTIONS...]          a private pcscd with two virtual readers,
#                                           a simulated KT-521 token in the first
#   scripts/run.sh --real-readers [-- OPTIONS...]
#                                           the machine's own pcscd and real readers
#   scripts/run.sh --cli [-c COMMAND]       the command-line program instead: a shell
#                                           with ktinit-cli in a private pcscd with
#                                           four virtual readers, simulated tokens of
#                                           both models and a short guide
#                                           (scripts/cli-bench.sh); -c runs COMMAND
#                                           there instead of an interactive shell
#
# OPTIONS go to ktinit (-admin, -tXX, -cr:keyfile). --build DIR takes the
# programs from a tree built before (with the simulator: KTINIT_TESTS is not
# needed) instead of building. Closing the window or leaving the shell stops
# everything the script started. Runs as the calling user; only installing
# packages asks for sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

usage() {
    echo "usage: $0 [--build DIR] [--real-readers] [-- ktinit options]" >&2
    echo "       $0 --cli [--build DIR] [-c COMMAND]" >&2
    exit 2
}

real=0
cli=0
build=
shell_arguments=()
while [ "$#" -gt 0 ]; do
    case $1 in
        --real-readers) real=1; shift ;;
        --cli) cli=1; shift ;;
        --build) [ "$#" -ge 2 ] || usage; build=$2; shift 2 ;;
        -c) [ "$#" -ge 2 ] || usage; shell_arguments=(-c "$2"); shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
if [ "$cli" -eq 1 ] && { [ "$real" -eq 1 ] || [ "$#" -gt 0 ]; }; then
    usage
fi
if [ "$cli" -eq 0 ] && [ "${#shell_arguments[@]}" -gt 0 ]; then
    usage
fi

if [ "$cli" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
ktinit is a desktop program and this session has no display (neither DISPLAY
nor WAYLAND_DISPLAY is set). Start it from a terminal of a graphical desktop,
or, to try it on a machine without a screen, inside a virtual one:
    xvfb-run -a scripts/run.sh
To try the command-line program instead, which needs no display:
    scripts/run.sh --cli
MSG
    exit 2
fi

if [ -z "$build" ]; then
    scripts/install-deps.sh
    scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTINIT_TESTS=OFF
    build=$top/build
fi
build=$(cd "$build" && pwd)
if [ "$cli" -eq 1 ]; then
    needed=("$build/cli/ktinit-cli" "$build/tools/tokensim/tokensim")
elif [ "$real" -eq 1 ]; then
    needed=("$build/app/ktinit")
else
    needed=("$build/app/ktinit" "$build/tools/tokensim/tokensim")
fi
for program in "${needed[@]}"; do
    [ -x "$program" ] || { echo "$0: $program is missing: build it first" >&2; exit 2; }
done

if [ "$cli" -eq 1 ]; then
    # The bench's folder is made and removed out here: closing the terminal
    # kills the namespace at once, with nothing left inside to clean up. The
    # bench runs in the background so that a signal to this script is passed
    # on at once (hermetic.sh then ends the namespace); it keeps our standard
    # input through fd 3.
    bench=$(mktemp -d "${TMPDIR:-/tmp}/ktinit-cli-bench.XXXXXX")
    trap 'rm -rf "$bench"' EXIT
    exec 3<&0
    tests/bench/hermetic.sh scripts/cli-bench.sh "$build" "$bench" \
        ${shell_arguments[@]+"${shell_arguments[@]}"} <&3 3<&- &
    hermetic=$!
    exec 3<&-
    # A signal ends the bench (hermetic.sh ends the namespace on TERM) and,
    # once it is gone, this script with the signal's status.
    # shellcheck disable=SC2317  # called from the traps
    pass_on() {
        kill -TERM "$hermetic" 2>/dev/null || true
        wait "$hermetic" || true
        exit "$1"
    }
    trap 'pass_on 129' HUP
    trap 'pass_on 130' INT
    trap 'pass_on 143' TERM
    status=0
    wait "$hermetic" || status=$?
    exit "$status"
fi

ktinit=$build/app/ktinit
if [ "$real" -eq 1 ]; then
    if [ ! -S /run/pcscd/pcscd.comm ] && ! pgrep -x pcscd >/dev/null; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "The PC/SC service is not running; start it with: sudo systemctl start pcscd.socket" >&2
            exit 1
        fi
        systemctl start pcscd.socket 2>/dev/null || pcscd
    fi
    exec "$ktinit" "$@"
fi

exec tests/bench/hermetic.sh scripts/simulated-token.sh "$build" "$ktinit" "$@"
