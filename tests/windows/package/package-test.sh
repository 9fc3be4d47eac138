#!/usr/bin/env bash
# scripts/windows-package.sh on stand-in programs of two versions (small MinGW programs that
# print their version), without a built ktinit-cli.exe:
#
#   package-test.sh [--wine]
#
# checks each package (check-msi.sh), the product codes (the same for two builds of one
# version, another for the next version) and the script's refusals. With --wine, also under
# the host Wine's msiexec: the major upgrade from the older to the newer version leaves one
# product and one PATH entry, the older version is then refused, and removing the newer leaves
# nothing; and check-msi.sh --wine installs and removes the newer one alone.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
package=$source_dir/scripts/windows-package.sh
wine_too=false
if [ "${1:-}" = --wine ]; then
    wine_too=true
fi
readonly older=2.4.5 newer=2.4.6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A build tree with a stand-in program of the version, as CMake leaves it for the script.
stand_in_tree() {
    local version=$1 tree=$work/build-$1
    mkdir -p "$tree/packaging/windows" "$tree/cli"
    printf '#include <stdio.h>\nint main(void) { puts("%s"); return 0; }\n' "$version" \
        >"$tree/stand-in.c"
    x86_64-w64-mingw32-gcc -static -o "$tree/cli/ktinit-cli.exe" "$tree/stand-in.c" || exit 1
    printf 'version=%s\nexe=%s\n' "$version" "$tree/cli/ktinit-cli.exe" \
        >"$tree/packaging/windows/package.inputs"
}

product_code() {
    msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'
}

msi_of() { echo "$work/out-$1/ktinit-cli-$1-windows-x64.msi"; }

for version in "$older" "$newer"; do
    stand_in_tree "$version"
    if ! "$package" "$work/build-$version" "$work/out-$version" >/dev/null; then
        fail "windows-package.sh failed for $version"
        continue
    fi
    # One installation under Wine (with --wine) is enough: both packages are made alike.
    check_options=()
    if $wine_too && [ "$version" = "$newer" ]; then
        check_options=(--wine)
    fi
    "$here/check-msi.sh" "${check_options[@]}" "$(msi_of "$version")" \
        "$work/out-$version/ktinit-cli-$version-windows-x64.zip" "$version" ||
        fail "the package of $version"
done

# One version's builds are one product; the next version is another.
"$package" "$work/build-$older" "$work/again" >/dev/null || fail "the second build failed"
[ "$(product_code "$work/again/ktinit-cli-$older-windows-x64.msi")" = \
    "$(product_code "$(msi_of "$older")")" ] || fail "two builds of $older differ in ProductCode"
[ "$(product_code "$(msi_of "$older")")" != "$(product_code "$(msi_of "$newer")")" ] ||
    fail "$older and $newer share a ProductCode"

# Refusals: a tree not configured for Windows, a program not built.
refusal() {
    local name=$1 expected=$2
    shift 2
    local output
    if output=$("$package" "$@" 2>&1); then
        fail "$name: accepted"
    elif [[ $output != *"$expected"* ]]; then
        fail "$name: said '$output'"
    fi
}
mkdir -p "$work/unconfigured"
refusal "unconfigured tree" "configure $work/unconfigured for Windows" \
    "$work/unconfigured" "$work/out"
rm "$work/build-$newer/cli/ktinit-cli.exe"
refusal "program not built" "is not built" "$work/build-$newer" "$work/out"
refusal "missing argument" "usage:" "$work/build-$older"

if $wine_too; then
    # shellcheck source-path=SCRIPTDIR
    source "$here/wine-msi.sh"
    wine_msi_prefix
    trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$work"' EXIT
    path_before=$(wine_path_entries)
    installed() {
        wine "C:\\Program Files\\ktinit\\ktinit-cli.exe" 2>/dev/null | tr -d '\r'
    }

    wine_msi_install "$(msi_of "$older")" || fail "installing $older failed"
    wine_msi_install "$(msi_of "$newer")" || fail "upgrading to $newer failed"
    [ "$(wine_installed_products)" = "$(product_code "$(msi_of "$newer")")" ] ||
        fail "installed after the upgrade: $(wine_installed_products | tr '\n' ' ')"
    [ "$(installed)" = "$newer" ] || fail "after the upgrade the program is '$(installed)'"
    [ "$(wine_path_entries)" = "$path_before"$'\n'"$(wine_msi_path_entry)" ] ||
        fail "PATH after the upgrade is '$(wine_path_entries | tr '\n' ';')'"

    if wine_msi_install "$(msi_of "$older")"; then
        fail "$older installed over $newer"
    fi
    [ "$(installed)" = "$newer" ] || fail "after the refused downgrade the program is '$(installed)'"

    wine_msi_remove "$(msi_of "$newer")" || fail "removing $newer failed"
    [ -z "$(wine_installed_products)" ] || fail "left installed: $(wine_installed_products)"
    [ ! -e "$(wine_msi_install_dir)" ] || fail "the install folder is left"
    [ "$(wine_path_entries)" = "$path_before" ] ||
        fail "PATH after removal is '$(wine_path_entries | tr '\n' ';')'"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures package tests failed"
    exit 1
fi
echo "package tests passed"
