#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running, packaging and testing
# ktinit need.
# Skips apt entirely when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    qt6-base-dev libgl-dev libxcb1-dev
    libpcsclite-dev pcscd vsmartcard-vpcd
    libcli11-dev nlohmann-json3-dev libsystemd-dev gettext systemd-journal-remote
    locales-all libc-l10n
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    fonts-liberation2 xvfb xauth xdotool x11-utils
    iproute2 util-linux python3
    debhelper librsvg2-bin lintian desktop-file-utils appstream man-db
    mingw-w64 googletest wine wine64 file wixl msitools mmdebstrap uidmap tmux
    age libgpgme-dev gnupg gpg-agent libgcrypt20-dev libgcrypt-mingw-w64-dev
    python3-cryptography-vectors
    systemd-journal-remote openssl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
# Through env: sudo would drop a variable set in front of it.
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
