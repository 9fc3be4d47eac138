#!/usr/bin/env bash
# Installs the built packages (the window's and ktinit-cli) into a throw-away root
# and starts the installed programs against a simulated KT-521 on the hermetic bench:
#
#   installed-package.sh DIST_DIR BUILD_DIR WINDOW_PROBE
#
# The throw-away root is an overlay over / inside the private mount namespace of
# tests/bench/hermetic.sh: dpkg really installs the package there, its
# dependencies checked against what the machine has installed, while every write
# lands in a tmpfs that ends with the namespace. Afterwards the machine's own package
# database must be as it was. WINDOW_PROBE (WindowProbe.cpp) is preloaded into the
# program to read the main window. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

# ---- Inside the namespace: install and start. ----
if [ "${1:-}" = --inside ]; then
    scratch=$2 deb=$3 build=$4 probe=$5 cli_deb=$6
    [ "${KTINIT_HERMETIC:-}" = 1 ] || { echo "$0: --inside runs only through hermetic.sh" >&2; exit 2; }
    mount -t tmpfs -o mode=0755,size=1g ktinit-throwaway "$scratch"
    mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
    mount -t overlay ktinit-throwaway \
        -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
    root=$scratch/root
    # Never go on unless the root really is the overlay: dpkg must not reach the machine.
    [ "$(findmnt -n -o FSTYPE --mountpoint "$root")" = overlay ] || { echo "no overlay on $root" >&2; exit 1; }
    for m in /proc /sys /dev; do
        mount --rbind "$m" "$root$m"
    done
    # Submounts are not part of the overlay: the namespace's own pcscd socket folder,
    # and the sources, the build tree and the package wherever they are (outer first,
    # so that a later bind inside an earlier one stays visible).
    mkdir -p "$root/run/pcscd"
    mount --bind /run/pcscd "$root/run/pcscd"
    for d in "$src" "$build" "$(dirname "$deb")" "$(dirname "$cli_deb")"; do
        mkdir -p "$root$d"
        mount --bind "$d" "$root$d"
    done
    touch "$root/.ktinit-throwaway-root"

    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        KTINIT_HERMETIC=1 LC_ALL=C.UTF-8 HOME=/root /bin/bash -s -- "$deb" "$build" "$probe" "$src" "$cli_deb" <<'IN_ROOT'
set -euo pipefail
deb=$1 build=$2 probe=$3 src=$4 cli_deb=$5
[ -e /.ktinit-throwaway-root ] || { echo "not in the throw-away root" >&2; exit 1; }

# dpkg refuses the package unless every dependency is installed, and never
# downloads: what the package needs must already be on the machine.
echo "== dpkg -i $deb (throw-away root)"
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }
dpkg-query -W -f='${Package} ${Version} ${Status}\n' ktinit
[ "$(command -v ktinit)" = /usr/bin/ktinit ] || { echo "ktinit is not /usr/bin/ktinit on PATH" >&2; exit 1; }
[ "$(dpkg -S /usr/bin/ktinit)" = "ktinit: /usr/bin/ktinit" ]

# The manual pages are found by name, in English and in Ukrainian. Each page is
# read whole before it is searched: a grep that leaves early would end man with
# SIGPIPE, which pipefail takes for a failure.
grep -q KTINIT_CARD_PASSWORD <<<"$(MANWIDTH=100 man -P cat ktinit 2>/dev/null)" ||
    { echo "man ktinit does not show the page" >&2; exit 1; }
grep -q 'СЕРЕДОВИЩЕ' <<<"$(MANWIDTH=100 man -L uk -P cat ktinit 2>/dev/null)" ||
    { echo "man -L uk ktinit does not show the Ukrainian page" >&2; exit 1; }
echo "man ktinit: English and Ukrainian pages found"

# The command-line program installs on its own, without the window's toolkit
# being asked for, and answers --help with its exit statuses.
echo "== dpkg -i $cli_deb (throw-away root)"
DEBIAN_FRONTEND=noninteractive dpkg -i "$cli_deb" >/tmp/dpkg-cli.log 2>&1 || { cat /tmp/dpkg-cli.log >&2; exit 1; }
[ "$(dpkg -S /usr/bin/ktinit-cli)" = "ktinit-cli: /usr/bin/ktinit-cli" ]
help=$(ktinit-cli --help)
grep -q '78' <<<"$help" && grep -q 'init' <<<"$help" && grep -q 'list' <<<"$help" ||
    { echo "ktinit-cli --help does not name its commands and exit statuses" >&2; exit 1; }
grep -q KTINIT_CARD_PASSWORD <<<"$(MANWIDTH=100 man -P cat ktinit-cli 2>/dev/null)" ||
    { echo "man ktinit-cli does not show the page" >&2; exit 1; }
echo "ktinit-cli --help and man ktinit-cli from the installed package"

echo "== ktinit from PATH, a simulated KT-521 in the first reader"
"$src/scripts/simulated-token.sh" "$build" \
    env QT_QPA_PLATFORM=offscreen LD_PRELOAD="$probe" ktinit
IN_ROOT
fi

# ---- Outside: the machine's package database before and after. ----
dist=$1 build=$2 probe=$3
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP by design for an ordinary user: installing the package needs root (an overlay over / in a mount namespace, and a chroot); it runs as root in CI"
    exit 77
fi
debs=("$dist"/ktinit_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one ktinit_*.deb in $dist" >&2
    exit 1
fi
deb=$(realpath "${debs[0]}")
cli_debs=("$dist"/ktinit-cli_*.deb)
if [ "${#cli_debs[@]}" -ne 1 ] || [ ! -f "${cli_debs[0]}" ]; then
    echo "expected one ktinit-cli_*.deb in $dist" >&2
    exit 1
fi
cli_deb=$(realpath "${cli_debs[0]}")

fingerprint() {
    sha256sum /var/lib/dpkg/status | cut -d' ' -f1
    find /var/lib/dpkg/info -printf '%f %s %T@\n' | sort | sha256sum | cut -d' ' -f1
    [ -e /usr/bin/ktinit ] && echo "/usr/bin/ktinit present" || echo "/usr/bin/ktinit absent"
    [ -e /usr/bin/ktinit-cli ] && echo "/usr/bin/ktinit-cli present" || echo "/usr/bin/ktinit-cli absent"
}
before=$(fingerprint)
scratch=$(mktemp -d /tmp/ktinit-throwaway.XXXXXX)
trap 'rmdir "$scratch"' EXIT
status=0
"$src/tests/bench/hermetic.sh" "$0" --inside "$scratch" "$deb" "$(realpath "$build")" \
    "$(realpath "$probe")" "$cli_deb" || status=$?
after=$(fingerprint)
if [ "$before" != "$after" ]; then
    printf 'FAIL: the machine'"'"'s package database changed\nbefore:\n%s\nafter:\n%s\n' "$before" "$after" >&2
    status=1
else
    echo "the machine's package database is untouched ($(head -c 16 <<<"$before")… of /var/lib/dpkg/status)"
fi
exit "$status"
