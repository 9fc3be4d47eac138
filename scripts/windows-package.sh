#!/usr/bin/env bash
# Makes the Windows package of ktinit-cli from a cross-built tree:
#
#   scripts/windows-package.sh BUILD-DIR OUT-DIR
#
# writes OUT-DIR/ktinit-cli-VERSION-windows-x64.msi (installs under Program Files\ktinit, puts
# that folder on the system PATH, registers the event source ktinit-cli) and
# OUT-DIR/ktinit-cli-VERSION-windows-x64.zip (the program, README.md and LICENSE in a folder
# ktinit-cli-VERSION, for those who do not install). BUILD-DIR is a tree configured for Windows
# (cmake/mingw-w64-x86_64.cmake) in which ktinit-cli.exe was built; its
# packaging/windows/package.inputs names the version and the program.
#
# Needs wixl and msibuild (Debian packages wixl and msitools), cmake and python3.
set -euo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: $0 BUILD-DIR OUT-DIR" >&2
    exit 2
fi
build_dir=$1
out_dir=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wxs=$source_dir/packaging/windows/ktinit-cli.wxs

inputs=$build_dir/packaging/windows/package.inputs
if [ ! -f "$inputs" ]; then
    echo "$0: no $inputs: configure $build_dir for Windows first" >&2
    exit 1
fi
version=
exe=
while IFS='=' read -r key value; do
    case $key in
        version) version=$value ;;
        exe) exe=$value ;;
    esac
done <"$inputs"
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "$0: $inputs: the version '$version' is not three numbers" >&2
    exit 1
fi
if [ ! -f "$exe" ]; then
    echo "$0: the program $exe is not built" >&2
    exit 1
fi

# A product code of this version, the same in every build of it: a rebuilt package of one
# version is then the same product to Windows Installer (not a second installation of it),
# and every other version is another product, which the major upgrade replaces. Derived from
# the upgrade code, which never changes, and the version (a name-based UUID).
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]\{36\}\)".*/\1/p' "$wxs")
if [ -z "$upgrade_code" ]; then
    echo "$0: no UpgradeCode in $wxs" >&2
    exit 1
fi
product_code=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "ktinit-cli " + sys.argv[2])).upper())' \
    "$upgrade_code" "$version")

name=ktinit-cli-$version-windows-x64
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
msi=$out_dir/$name.msi
zip=$out_dir/$name.zip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wixl takes file sources relative to the folder it runs in (an absolute one is refused).
stage=$work/ktinit-cli-$version
mkdir "$stage"
cp "$exe" "$stage/ktinit-cli.exe"
# The symbol tables are most of the statically linked program (20 MB, 4.4 MB
# without); the message table the event log reads stays.
x86_64-w64-mingw32-strip --strip-all "$stage/ktinit-cli.exe"
cp "$source_dir/README.md" "$source_dir/LICENSE" "$stage/"

rm -f "$msi" "$zip"
(cd "$stage" && wixl --arch x64 \
    -D Version="$version" -D ProductCode="$product_code" \
    -D ExeSource=ktinit-cli.exe -D ReadmeSource=README.md -D LicenseSource=LICENSE \
    -o "$msi" "$wxs")

# What this wixl (0.101, Debian 12) cannot say in the .wxs:
# - no Environment element: the row that appends the install folder to the system PATH on
#   install and takes it out on uninstall ("=-*": set, removed with the component, the
#   machine's environment; "[~];" appends to the value there), and the two actions that
#   apply such rows;
# - RegistryValue Type="expandable" comes out as a plain string: "#%" makes EventMessageFile
#   a REG_EXPAND_SZ, as the event log expects;
# - no RegistryKey action: the "*" row creates the event source's key on install and removes
#   it, with whatever was put into it, on uninstall.
event_source='SYSTEM\CurrentControlSet\Services\EventLog\Application\ktinit-cli'
printf '%s\t%s\t%s\t%s\n' \
    Environment Name Value Component_ \
    s72 l255 L255 s72 >"$work/Environment.idt"
printf 'Environment\tEnvironment\n' >>"$work/Environment.idt"
printf '%s\t%s\t%s\t%s\n' PathEntry '=-*PATH' '[~];[INSTALLDIR]' PathEntry >>"$work/Environment.idt"
msibuild "$msi" -i "$work/Environment.idt" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`)
        VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`)
        VALUES ('WriteEnvironmentStrings', 5200)" \
    -q "UPDATE \`Registry\` SET \`Value\` = '#%[INSTALLDIR]ktinit-cli.exe'
        WHERE \`Name\` = 'EventMessageFile'" \
    -q "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`)
        VALUES ('EventSourceKey', 2, '$event_source', '*', 'EventSource')"

(cd "$work" && cmake -E tar cf "$zip" --format=zip "ktinit-cli-$version")

echo "$msi"
echo "$zip"
