#!/usr/bin/env bash
# Checks the Windows package that scripts/windows-package.sh made:
#
#   check-msi.sh [--wine] MSI ZIP VERSION
#
# reads the MSI's tables (msidump, msiinfo) for the files, the folder under Program Files,
# the event source's registry rows, the PATH entry, the codes and the major upgrade, compares
# the program in the MSI with the one in the zip and lists the zip. With --wine it also
# installs the MSI with the host Wine's msiexec in a throw-away prefix, looks for the files,
# the registry values and the PATH entry, runs the program through the PATH, removes the
# package and looks that all of it is gone.
#
# Prints each failed check; exits 1 when any failed, 2 on a bad command line.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine_too=false
if [ "${1:-}" = --wine ]; then
    wine_too=true
    shift
fi
if [ "$#" -ne 3 ]; then
    echo "usage: $0 [--wine] MSI ZIP VERSION" >&2
    exit 2
fi
msi=$(realpath "$1")
zip=$(realpath "$2")
version=$3

# Every version of the program carries this code; a changed one breaks upgrades.
readonly upgrade_code='{FE5A0D54-8908-49FA-AEEE-78154AD79B48}'
readonly event_source='SYSTEM\CurrentControlSet\Services\EventLog\Application\ktinit-cli'
readonly guid_pattern='^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$'

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
cleanup_work() { rm -rf "$work"; }
trap cleanup_work EXIT

mkdir "$work/tables"
if ! msidump -t -d "$work/tables" "$msi" >/dev/null 2>&1; then
    echo "FAIL: msidump cannot read $msi"
    exit 1
fi

# The rows of a table (without its three header lines), tab-separated, carriage returns cut.
rows() {
    tail -n +4 "$work/tables/$1.idt" 2>/dev/null | tr -d '\r'
}

# expect_row TABLE ROW: the table holds exactly this row (fields joined by tabs).
expect_row() {
    local table=$1
    shift
    local row
    row=$(printf '%s\t' "$@")
    row=${row%$'\t'}
    if ! rows "$table" | grep -qxF -- "$row"; then
        fail "$table has no row: $(printf '%s | ' "$@")"
    fi
}

property() {
    rows Property | awk -F'\t' -v name="$1" '$1 == name { print $2 }'
}

# The files and where they go: three files in INSTALLDIR, a folder "ktinit" in the 64-bit
# Program Files; every component 64-bit (256) and in that folder.
for file in ktinit-cli.exe README.md LICENSE; do
    if ! rows File | awk -F'\t' -v f="$file" '$3 == f { found = 1 } END { exit !found }'; then
        fail "File has no $file"
    fi
done
[ "$(rows File | wc -l)" -eq 3 ] || fail "File holds other files than the program and its two documents"
expect_row Directory INSTALLDIR ProgramFiles64Folder ktinit
expect_row Directory ProgramFiles64Folder TARGETDIR .
while IFS=$'\t' read -r component _ directory attributes _; do
    [ "$directory" = INSTALLDIR ] || fail "component $component is in $directory"
    ((attributes & 256)) || fail "component $component is not a 64-bit component"
done < <(rows Component)
suminfo=$(msiinfo suminfo "$msi")
grep -qx 'Template: x64;1033' <<<"$suminfo" || fail "the package is not for x64"

# The event source: an expandable string naming the program, the types supported as a DWORD,
# and the key itself removed on uninstall ("*").
expect_row Registry "$(rows Registry | awk -F'\t' '$4 == "EventMessageFile" { print $1 }')" \
    2 "$event_source" EventMessageFile '#%[INSTALLDIR]ktinit-cli.exe' EventSource
expect_row Registry "$(rows Registry | awk -F'\t' '$4 == "TypesSupported" { print $1 }')" \
    2 "$event_source" TypesSupported '#7' EventSource
expect_row Registry EventSourceKey 2 "$event_source" '*' '' EventSource

# The install folder appended to the machine's PATH, removed with its component, and the
# actions that apply it.
expect_row Environment PathEntry '=-*PATH' '[~];[INSTALLDIR]' PathEntry
expect_row FeatureComponents Complete PathEntry
for action in WriteEnvironmentStrings RemoveEnvironmentStrings WriteRegistryValues \
    RemoveRegistryValues InstallFiles RemoveFiles; do
    rows InstallExecuteSequence | cut -f1 | grep -qx "$action" ||
        fail "InstallExecuteSequence lacks $action"
done

# The codes and the version.
[ "$(property UpgradeCode)" = "$upgrade_code" ] || fail "UpgradeCode is $(property UpgradeCode)"
product_code=$(property ProductCode)
[[ $product_code =~ $guid_pattern ]] || fail "ProductCode '$product_code' is not a GUID"
[ "$product_code" != "$upgrade_code" ] || fail "ProductCode equals the UpgradeCode"
# Per machine: the machine's PATH and HKLM, for every user.
[ "$(property ALLUSERS)" = 1 ] || fail "ALLUSERS is '$(property ALLUSERS)', not 1"
[ "$(property ProductVersion)" = "$version" ] || fail "ProductVersion is $(property ProductVersion)"

# The major upgrade: older versions found and removed before the files go in, a newer one
# found and the installation then refused.
expect_row Upgrade "$upgrade_code" '' "$version" '' 1 '' WIX_UPGRADE_DETECTED
expect_row Upgrade "$upgrade_code" "$version" '' '' 2 '' WIX_DOWNGRADE_DETECTED
expect_row LaunchCondition 'NOT WIX_DOWNGRADE_DETECTED' \
    'A newer version of ktinit-cli is already installed.'
sequence() {
    rows InstallExecuteSequence | awk -F'\t' -v a="$1" '$1 == a { print $3 }'
}
[ -n "$(sequence FindRelatedProducts)" ] || fail "InstallExecuteSequence lacks FindRelatedProducts"
removal=$(sequence RemoveExistingProducts)
if [ -z "$removal" ] || [ "$removal" -le "$(sequence InstallValidate)" ] ||
    [ "$removal" -ge "$(sequence InstallInitialize)" ]; then
    fail "RemoveExistingProducts is not between InstallValidate and InstallInitialize"
fi

# The zip: the same three files in one folder, the program the same as in the MSI.
folder=ktinit-cli-$version
listing=$(python3 -c 'import sys, zipfile
print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip") ||
    fail "the zip cannot be read"
expected_listing=$(printf '%s\n' "$folder/" "$folder/LICENSE" "$folder/README.md" \
    "$folder/ktinit-cli.exe")
[ "$listing" = "$expected_listing" ] || fail "the zip holds: $(tr '\n' ' ' <<<"$listing")"
mkdir "$work/msi-files" "$work/zip-files"
(cd "$work/msi-files" && msiextract "$msi" >/dev/null) || fail "msiextract failed"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zip" "$work/zip-files" || fail "the zip cannot be unpacked"
msi_exe=$(find "$work/msi-files" -name ktinit-cli.exe -print -quit)
if [ -z "$msi_exe" ] || ! cmp -s "$msi_exe" "$work/zip-files/$folder/ktinit-cli.exe"; then
    fail "the MSI and the zip hold different programs"
fi

if $wine_too; then
    # shellcheck source-path=SCRIPTDIR
    source "$here/wine-msi.sh"
    wine_msi_prefix
    trap 'cleanup_work; wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
    install_dir=$(wine_msi_install_dir)
    path_before=$(wine_path_entries)

    wine_msi_install "$msi" || fail "msiexec /i failed"
    for file in ktinit-cli.exe README.md LICENSE; do
        [ -f "$install_dir/$file" ] || fail "not installed: $file"
    done
    [ "$(wine_reg_value "HKLM\\$event_source" EventMessageFile)" = \
        'REG_EXPAND_SZ C:\Program Files\ktinit\ktinit-cli.exe' ] ||
        fail "EventMessageFile is '$(wine_reg_value "HKLM\\$event_source" EventMessageFile)'"
    [ "$(wine_reg_value "HKLM\\$event_source" TypesSupported)" = 'REG_DWORD 0x7' ] ||
        fail "TypesSupported is '$(wine_reg_value "HKLM\\$event_source" TypesSupported)'"
    [ "$(wine_path_entries)" = "$path_before"$'\n'"$(wine_msi_path_entry)" ] ||
        fail "PATH after installing is '$(wine_path_entries | tr '\n' ';')'"
    # Found through the PATH from the current folder, which is not the install folder.
    shown=$(wine cmd /c ktinit-cli.exe --version 2>/dev/null | tr -d '\r')
    [ "$shown" = "$version" ] || fail "ktinit-cli.exe --version through the PATH said '$shown'"

    wine_msi_remove "$msi" || fail "msiexec /x failed"
    [ ! -e "$install_dir" ] || fail "left after removal: $(ls "$install_dir")"
    ! wine_reg_key "HKLM\\$event_source" || fail "the event source's key is left"
    ! wine_reg_key 'HKLM\SOFTWARE\ktinit' || fail "the install folder's key is left"
    [ "$(wine_path_entries)" = "$path_before" ] ||
        fail "PATH after removal is '$(wine_path_entries | tr '\n' ';')'"
    [ -z "$(wine_installed_products)" ] || fail "still registered: $(wine_installed_products)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures checks of $msi failed"
    exit 1
fi
echo "package checks passed: $(basename "$msi"), $(basename "$zip")"
