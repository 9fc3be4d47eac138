#!/bin/sh
# Runs one command in private mount, network and pid namespaces so that the pcscd it starts,
# the virtual readers' TCP ports and the /run/pcscd socket are its own: a test never meets the
# machine's pcscd, and two tests running at the same time never meet each other.
#
#   hermetic.sh CMD [ARGS...]
#
# The command gets KTINIT_HERMETIC=1 and a fresh, empty /run/pcscd; it starts pcscd itself.
# Its exit code is ours. Everything it leaves running dies with the pid namespace.
#
# No root needed: an ordinary user gets the namespaces inside a user namespace of their own, in
# which they are root. That is all pcscd needs (it is built without polkit, and the virtual
# readers talk TCP on loopback), and whatever the command writes still belongs to the user.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

# Root keeps the machine's user namespace: a new one would map root alone, and root would lose
# its access to files of other users, such as a build tree it is asked to test.
user_namespace=""
if [ "$(id -u)" -ne 0 ]; then
    user_namespace="--user --map-root-user"
fi

# /run/pcscd is a tmpfs of the namespace: fresh for every run, gone with the namespace however
# the run ends, so a killed test leaves no stale socket or folder behind.
#
# Where /run/pcscd does not exist and cannot be made (pcscd never ran on the machine, and only
# root may write to /run), a tmpfs over the whole of /run holds it. Every other entry of /run is
# bound into that tmpfs first, so what lives there stays in reach: above all the desktop
# session's runtime folder under /run/user, with its display sockets and authority files.
# An entry that cannot be bound is left out; the bench itself only needs /run/pcscd.
#
# The client library would follow PCSCLITE_CSOCK_NAME to another socket; pcscd always listens
# on /run/pcscd/pcscd.comm.
#
# unshare runs in the background so that a signal to this script is handled at once. unshare
# itself ignores SIGTERM and SIGINT while its child runs; killing it ends the namespace and
# everything in it (--kill-child). A background command's standard input would be /dev/null;
# the command keeps ours through fd 3.
exec 3<&0
# shellcheck disable=SC2086  # user_namespace is empty or two options
unshare $user_namespace --mount --net --pid --fork --kill-child --mount-proc \
    --propagation private \
    /bin/sh -c '
        set -eu
        ip link set lo up
        if [ -d /run/pcscd ] || mkdir -m 0755 /run/pcscd 2>/dev/null; then
            mount -n -t tmpfs -o mode=0755,size=16m ktinit-pcscd /run/pcscd
        else
            run=$(mktemp -d /tmp/ktinit-run.XXXXXX)
            mount -n -t tmpfs -o mode=0755,size=16m ktinit-run "$run"
            for entry in /run/* /run/.[!.]* /run/..?*; do
                [ -e "$entry" ] || [ -L "$entry" ] || continue
                name=${entry#/run/}
                if [ -L "$entry" ]; then
                    cp -P "$entry" "$run/$name"
                elif [ -d "$entry" ]; then
                    mkdir "$run/$name"
                    mount -n --rbind "$entry" "$run/$name" 2>/dev/null || rmdir "$run/$name"
                else
                    : >"$run/$name"
                    mount -n --bind "$entry" "$run/$name" 2>/dev/null || rm -f "$run/$name"
                fi
            done
            mkdir -m 0755 "$run/pcscd"
            mount -n --move "$run" /run
            rmdir "$run"
        fi
        unset PCSCLITE_CSOCK_NAME
        # pcscd lives in sbin, which is not on the PATH of ordinary users.
        export PATH="$PATH:/usr/sbin:/sbin"
        export KTINIT_HERMETIC=1
        # Not exec: this shell stays pid 1 of the namespace, so the command is an ordinary
        # process (default signal handling) and orphans have a parent that reaps them.
        status=0
        "$@" || status=$?
        exit "$status"
    ' hermetic "$@" <&3 3<&- &
namespace_pid=$!
exec 3<&-

signalled=""
end_namespace() {
    signalled=$1
    kill -KILL "$namespace_pid" 2>/dev/null || true
}
trap 'end_namespace 129' HUP
trap 'end_namespace 130' INT
trap 'end_namespace 143' TERM

# wait also returns when a trapped signal arrives; only the end of unshare ends the loop.
while :; do
    status=0
    wait "$namespace_pid" || status=$?
    kill -0 "$namespace_pid" 2>/dev/null || break
done
exit "${signalled:-$status}"
