#!/usr/bin/env bash
# Builds the Debian packages of ktinit (the window) and ktinit-cli (the
# command-line program) and checks them with lintian:
#
#   scripts/package.sh [OUT_DIR]
#
# The packages land in OUT_DIR (default: dist/ in the repository), for example
# dist/ktinit_2.4.5-1_amd64.deb and dist/ktinit-cli_2.4.5-1_amd64.deb; install
# them with `apt install ./dist/ktinit_*.deb ./dist/ktinit-cli_*.deb`.
# dpkg-buildpackage works inside the source tree and writes beside it, so the build
# runs on a copy of the tracked and new files in build-deb/ (KTINIT_PACKAGE_WORK
# moves it) and leaves the working copy as it was. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out=$(realpath -m "${1:-$top/dist}")
work=$(realpath -m "${KTINIT_PACKAGE_WORK:-$top/build-deb}")
source scripts/compiler-cache.sh

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
# The build dependencies come from debian/control; lintian checks the result.
if ! command -v dpkg-checkbuilddeps >/dev/null || ! command -v lintian >/dev/null ||
    ! dpkg-checkbuilddeps debian/control 2>/dev/null; then
    echo "Installing the build dependencies of the package and lintian"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
        --no-install-recommends dpkg-dev lintian >/dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq \
        --no-install-recommends "$top" >/dev/null
fi

# The package's version is the project's: the changelog must name it.
project_version=$(sed -n 's/^project(ktinit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "${package_version%-*}" != "$project_version" ]; then
    echo "debian/changelog is at $package_version, the project at $project_version:" \
        "add a changelog entry for $project_version" >&2
    exit 1
fi

src=$work/ktinit-$project_version
rm -rf "$work"
mkdir -p "$src" "$out"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files, as they are now; deleted ones are skipped.
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null --files-from=- -cf - | tar -xf - -C "$src"
else
    tar --exclude='./build*' --exclude=./dist -cf - . | tar -xf - -C "$src"
fi

echo "Building the package in $work"
if ! (cd "$src" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
# The window's package and the command-line program's, from the one build.
debs=()
for package in ktinit ktinit-cli; do
    deb=${package}_${package_version}_$arch.deb
    cp "$work/$deb" "$out/"
    debs+=("$out/$deb")
done

echo "lintian ${debs[*]}:"
lintian --display-info "${debs[@]}" | tee "$work/lintian.log"
if grep -Eq '^[EW]: ' "$work/lintian.log"; then
    echo "lintian reports errors or warnings" >&2
    exit 1
fi
echo "Packages: ${debs[*]}"
