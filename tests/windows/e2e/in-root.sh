#!/usr/bin/env bash
# Runs a command of the host in private mount, network and pid namespaces that
# hold the Debian 13 root (make-root.sh) ready to use: its /dev, /proc, a fresh
# /tmp and /run/pcscd, and FOLDER of the host at /ktinit. The command starts
# that root's pcscd and Wine itself, with `chroot "$KTINIT_ROOT" ...`; the
# host's own programs (the token simulator, tmux) run beside them in the same
# namespaces and meet them over loopback and the shared /tmp.
#
#   in-root.sh ROOT FOLDER CMD [ARGS...]
#
# No root needed: an ordinary user is root in a user namespace of their own,
# and the root's files, unpacked by that user, are theirs. Everything started
# dies with the pid namespace.
set -euo pipefail

if [ "$#" -lt 3 ]; then
    echo "usage: $0 ROOT FOLDER CMD [ARGS...]" >&2
    exit 2
fi
root=$(realpath "$1")
folder=$(realpath "$2")
shift 2

user_namespace=()
if [ "$(id -u)" -ne 0 ]; then
    user_namespace=(--user --map-root-user)
fi
exec 3<&0
unshare "${user_namespace[@]}" --mount --net --pid --fork --kill-child --mount-proc \
    --propagation private \
    /bin/bash -c '
        set -eu
        root=$1 folder=$2
        shift 2
        ip link set lo up
        mount -n --rbind /dev "$root/dev"
        mount -n -t proc proc "$root/proc"
        # A fresh /tmp for the root, which the host side reaches as
        # $KTINIT_ROOT/tmp: the secrets handed over, the Wine prefix, the
        # results. The host'"'"'s own /tmp stays: the build may live there.
        mount -n -t tmpfs -o mode=1777,size=1g ktinit-tmp "$root/tmp"
        mkdir -p "$root/run/pcscd" "$root/ktinit"
        mount -n -t tmpfs -o mode=0755,size=16m ktinit-pcscd "$root/run/pcscd"
        mount -n --bind "$folder" "$root/ktinit"
        export KTINIT_ROOT=$root KTINIT_HERMETIC=1
        "$@" <&3 3<&-
    ' in-root "$root" "$folder" "$@" &
wait $!
