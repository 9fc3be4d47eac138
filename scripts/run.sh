#!/usr/bin/env bash
# Builds ktinit and starts it.
#
#   scripts/run.sh [-- OPTIONS...]          a private pcscd with two virtual readers,
#                                           a simulated KT-521 token in the first
#   scripts/run.sh --real-readers [-- OPTIONS...]
#                                           the machine's own pcscd and real readers
#
# OPTIONS go to ktinit (-admin, -tXX, -cr:keyfile). Closing the window stops
# everything the script started. Runs as the calling user; only installing
# packages asks for sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

real=0
while [ "$#" -gt 0 ]; do
    case $1 in
        --real-readers) real=1; shift ;;
        --) shift; break ;;
        *) echo "usage: $0 [--real-readers] [-- ktinit options]" >&2; exit 2 ;;
    esac
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
ktinit is a desktop program and this session has no display (neither DISPLAY
nor WAYLAND_DISPLAY is set). Start it from a terminal of a graphical desktop,
or, to try it on a machine without a screen, inside a virtual one:
    xvfb-run -a scripts/run.sh
MSG
    exit 2
fi

scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTINIT_TESTS=OFF
ktinit=$top/build/app/ktinit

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

exec tests/bench/hermetic.sh scripts/simulated-token.sh "$top/build" "$ktinit" "$@"
