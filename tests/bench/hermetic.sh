#!/bin/sh
# Runs one command in private mount, network and pid namespaces so that the pcscd it starts,
# the virtual readers' TCP ports and the /run/pcscd socket are its own: a test never meets the
# machine's pcscd, and two tests running at the same time never meet each other.
#
#   hermetic.sh CMD [ARGS...]
#
# The command gets KTINIT_HERMETIC=1 and a fresh, empty /run/pcscd; it starts pcscd itself.
# Its exit code is ours. Everything it leaves running dies with the pid namespace.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root: it creates mount, network and pid namespaces and mounts on /run/pcscd" >&2
    exit 1
fi

# The mount point must exist; what is mounted on it is seen only inside the namespace.
mkdir -p /run/pcscd

# /run/pcscd is a tmpfs of the namespace: fresh for every run, gone with the namespace however
# the run ends, so a killed test leaves no stale socket or folder behind.
#
# unshare runs in the background so that a signal to this script is handled at once. unshare
# itself ignores SIGTERM and SIGINT while its child runs; killing it ends the namespace and
# everything in it (--kill-child). A background command's standard input would be /dev/null;
# the command keeps ours through fd 3.
exec 3<&0
unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private \
    /bin/sh -c '
        set -eu
        ip link set lo up
        mount -t tmpfs -o mode=0755,size=16m ktinit-pcscd /run/pcscd
        rm -f /run/pcscd/pcscd.comm /run/pcscd/pcscd.pid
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
