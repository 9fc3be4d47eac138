#!/usr/bin/env bash
# Builds ktinit and starts it.
#
#   scripts/run.sh [-- OPTIONS...]          a private pcscd with two virtual readers,
#                                           a simulated KT-521 token in the first
#   scripts/run.sh --real-readers [-- OPTIONS...]
#                                           the machine's own pcscd and real readers
#
# OPTIONS go to ktinit (-admin, -tXX, -cr:keyfile). Closing the window stops
# everything the script started.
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
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,PATH "$0" \
        $([ "$real" -eq 1 ] && echo --real-readers) -- "$@"
fi

scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTINIT_TESTS=OFF
ktinit=$top/build/app/ktinit

# The window belongs to the desktop's user, not to root.
as_user=()
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    as_user=(runuser -u "$SUDO_USER" -- env DISPLAY="${DISPLAY:-}"
        WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}"
        XAUTHORITY="${XAUTHORITY:-$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority}")
fi

if [ "$real" -eq 1 ]; then
    if ! pgrep -x pcscd >/dev/null; then
        systemctl start pcscd.socket 2>/dev/null || pcscd
    fi
    exec "${as_user[@]}" "$ktinit" "$@"
fi

exec tests/bench/hermetic.sh scripts/simulated-token.sh "$top/build" "${as_user[@]}" "$ktinit" "$@"
