#!/usr/bin/env bash
# Checks the built package the way Debian's tools check one, beyond lintian (which
# scripts/package.sh runs): its file list, desktop entry, AppStream metadata and
# manual pages, its relations, and that every place that names the version or the
# application id agrees.
#
#   check-contents.sh SOURCE_DIR DIST_DIR
set -euo pipefail
src=$1
dist=$2
here=$(cd "$(dirname "$0")" && pwd)
app_id=io.github.ktinit.KtInit

debs=("$dist"/ktinit_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one ktinit_*.deb in $dist" >&2
    exit 1
fi
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Runs a checker that must end with 0 and print nothing that matches PATTERN.
check_quiet() {
    local what=$1 pattern=$2
    shift 2
    local out status=0
    out=$("$@" 2>&1) || status=$?
    if [ "$status" -ne 0 ] || grep -Eq "$pattern" <<<"$out"; then
        fail "$what (status $status):"$'\n'"$out"
    else
        echo "ok: $what"
    fi
}

# Exactly the installed files and Debian's own documents; directories follow from them.
if diff -u "$here/expected-files.txt" <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort); then
    echo "ok: file list"
else
    fail "file list differs from expected-files.txt (- expected, + in the package)"
fi

check_quiet "desktop-file-validate" '(error|warning):' \
    desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
check_quiet "appstreamcli validate" '^[EW]:' \
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
# lintian's call, with every groff warning on: only the messages are kept.
man_warnings() {
    { LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$1" >/dev/null; } 2>&1
}
for page in usr/share/man/man1/ktinit.1.gz usr/share/man/uk/man1/ktinit.1.gz; do
    check_quiet "man --warnings $page" '.' man_warnings "$root/$page"
done

# Relations: the service and the font from debian/control, the libraries from the
# binary's own links (an empty shlibs substitution would drop them).
depends=$(dpkg-deb -f "$deb" Depends)
for p in pcscd fonts-liberation2 libpcsclite1 libqt6widgets6 libqt6gui6 libqt6core6; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
# The CCID reader driver, and Qt's Wayland platform so that the window runs
# natively on a Wayland desktop.
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "libccid, qt6-wayland" ] || fail "Recommends is not libccid, qt6-wayland: $recommends"

# One version everywhere: the project's.
version=$(sed -n 's/^project(ktinit VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
package_version=$(dpkg-deb -f "$deb" Version)
[ "${package_version%-*}" = "$version" ] || fail "package version $package_version, project $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo's newest release is not $version"
for page in "$src"/packaging/ktinit.1 "$src"/packaging/ktinit.uk.1; do
    grep -q "^\.TH KTINIT 1 [0-9-]* \"ktinit $version\"" "$page" || fail "$page is not of version $version"
done

# One application id: the entry's icon, the metadata's id and launchable.
grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry icon"
grep -q "<id>$app_id</id>" "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo launchable"

# Every bitmap of the icon has the size its folder names.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/"$app_id".png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    actual=$(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')
    [ "$actual" = "$size" ] || fail "$png is $actual"
done

# The command-line program's package: its files, pages, and no toolkit or X
# library among its relations, so that it installs on a machine without either.
cli_debs=("$dist"/ktinit-cli_*.deb)
if [ "${#cli_debs[@]}" -ne 1 ] || [ ! -f "${cli_debs[0]}" ]; then
    fail "expected one ktinit-cli_*.deb in $dist"
else
    cli_deb=${cli_debs[0]}
    cli_root=$(mktemp -d)
    trap 'rm -rf "$root" "$cli_root"' EXIT
    dpkg-deb -x "$cli_deb" "$cli_root"
    if diff -u "$here/expected-files-cli.txt" \
        <(dpkg-deb -c "$cli_deb" | awk '$1 !~ /^d/ { print $6 }' | sort); then
        echo "ok: ktinit-cli file list"
    else
        fail "ktinit-cli file list differs from expected-files-cli.txt (- expected, + in the package)"
    fi
    for page in usr/share/man/man1/ktinit-cli.1.gz usr/share/man/uk/man1/ktinit-cli.1.gz; do
        check_quiet "man --warnings $page" '.' man_warnings "$cli_root/$page"
    done
    cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
    # libgpgme11: sealing codes to OpenPGP keys links GPGME.
    for p in pcscd libpcsclite1 libgpgme11; do
        grep -Eq "(^|, )$p( |,|$)" <<<"$cli_depends" || fail "ktinit-cli Depends lacks $p: $cli_depends"
    done
    # age seals codes to age recipients, run as a program: recommended.
    cli_recommends=$(dpkg-deb -f "$cli_deb" Recommends)
    grep -Eq "(^|, )age( |,|$)" <<<"$cli_recommends" || fail "ktinit-cli Recommends lacks age: $cli_recommends"
    if grep -Eiq 'qt|xcb|libx11|libgl' <<<"$cli_depends"; then
        fail "ktinit-cli depends on a toolkit or X library: $cli_depends"
    else
        echo "ok: ktinit-cli needs neither Qt nor X"
    fi
    [ "${cli_deb##*/}" = "ktinit-cli_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
        fail "ktinit-cli is not of the window's version"
    for page in "$src"/packaging/ktinit-cli.1 "$src"/packaging/ktinit-cli.uk.1; do
        grep -q "^\.TH KTINIT-CLI 1 [0-9-]* \"ktinit $version\"" "$page" ||
            fail "$page is not of version $version"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all package checks passed"
