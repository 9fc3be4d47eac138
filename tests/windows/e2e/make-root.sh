#!/usr/bin/env bash
# Makes the Debian 13 root that the Windows end-to-end tests run in, once: its
# Wine 10 bridges winscard.dll to pcsc-lite (Debian 12's has a stub), and its
# pcscd speaks the protocol of that Wine's client (Debian 12's pcscd refuses
# it). A root that is there and complete is reused.
#
#   make-root.sh ROOT
#
# mmdebstrap's unshare mode needs no root (an ordinary user needs uidmap and
# subordinate ids); debootstrap would, for its device nodes. The root is
# written to a tarball first and unpacked as the calling user, so that every
# file belongs to them and a user namespace that maps them to root can run it.
# Needs the package registry and about 1.4 GB.
set -euo pipefail

root=${1:?usage: make-root.sh ROOT}
ready=$root/.ktinit-root-ready
# What the tests run there: Wine 10 (64-bit only), pcsc-lite's service and the
# virtual reader driver; the locales for a Ukrainian console.
packages=wine,wine64,libwine,pcscd,vsmartcard-vpcd,locales-all
if [ -f "$ready" ] && [ "$(cat "$ready")" = "$packages" ]; then
    exit 0
fi

rm -rf "$root"
mkdir -p "$root"
tarball=$root.tar
trap 'rm -f "$tarball"' EXIT
echo "== making the Debian 13 root for the Windows end-to-end tests in $root (once per build folder)"
# The tests run pcscd with --disable-polkit: a root with no running system
# has no polkit to ask.
mmdebstrap --mode=unshare --variant=apt --quiet --include="$packages" \
    trixie "$tarball" http://deb.debian.org/debian
# Device nodes cannot be made by an ordinary user; the tests bind /dev.
tar -xf "$tarball" -C "$root" --exclude='./dev/*' --no-same-owner --no-same-permissions 2>/dev/null ||
    tar -xf "$tarball" -C "$root" --exclude='./dev/*'
echo "$packages" >"$ready"
