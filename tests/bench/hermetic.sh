#!/bin/sh
# Runs one command in private mount, network and pid namespaces so that the pcscd it starts,
# the virtual readers' TCP ports and the /run/pcscd socket are its own: a test never meets the
# machine's pcscd, and two tests running at the same time never meet each other.
#
#   hermetic.sh CMD [ARGS...]
#
# The command gets KTINIT_HERMETIC=1 and a fresh, empty /run/pcscd and /run/systemd/journal; it
# starts pcscd itself, and listens on the journal's socket when it wants the entries.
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

# /run/pcscd and /run/systemd/journal are tmpfs of the namespace: fresh for every run, gone with
# the namespace however the run ends, so a killed test leaves no stale socket or folder behind.
#
# Where such a folder does not exist and cannot be made (pcscd never ran on the machine, and only
# root may write to /run), a tmpfs over the whole of its parent holds it. Every other entry of the
# parent is bound into that tmpfs first, so what lives there stays in reach: above all the
# desktop session's runtime folder under /run/user, with its display sockets and authority files.
# An entry that cannot be bound is left out; the bench itself only needs the two folders.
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
        # A fresh tmpfs at $1/$2 (parent, name), made in the namespace alone.
        private_folder() {
            if [ -d "$1/$2" ] || mkdir -m 0755 "$1/$2" 2>/dev/null; then
                mount -n -t tmpfs -o mode=0755,size=16m "ktinit-$2" "$1/$2"
                return
            fi
            copy=$(mktemp -d /tmp/ktinit-run.XXXXXX)
            mount -n -t tmpfs -o mode=0755,size=16m "ktinit-$2" "$copy"
            for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
                [ -e "$entry" ] || [ -L "$entry" ] || continue
                name=${entry#"$1"/}
                if [ -L "$entry" ]; then
                    cp -P "$entry" "$copy/$name"
                elif [ -d "$entry" ]; then
                    mkdir "$copy/$name"
                    mount -n --rbind "$entry" "$copy/$name" 2>/dev/null || rmdir "$copy/$name"
                else
                    : >"$copy/$name"
                    mount -n --bind "$entry" "$copy/$name" 2>/dev/null || rm -f "$copy/$name"
                fi
            done
            mkdir -m 0755 "$copy/$2"
            mount -n --move "$copy" "$1"
            rmdir "$copy"
        }
        private_folder /run pcscd
        # The socket folder of the journal: a test listens there itself, and the
        # entries of the programs it starts never reach the journal of the machine.
        [ -d /run/systemd ] || mkdir -m 0755 /run/systemd 2>/dev/null ||
            private_folder /run systemd
        private_folder /run/systemd journal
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
