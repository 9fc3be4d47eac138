# shellcheck shell=bash
# Helpers for installing an MSI under the host's Wine, sourced by the package checks.
# wine_msi_prefix makes a throw-away prefix (removed on exit) and starts it; the others act in
# it. The prefix is 64-bit: Program Files is the 64-bit folder there.

wine_msi_prefix() {
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ktinit-msi.XXXXXX")
    export WINEPREFIX
    export WINEDEBUG=-all
    # No offer to install Wine's Mono or Gecko, which an installation never needs.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
    wineboot --init >/dev/null 2>&1
}

# The install folder of the package, as seen from Linux.
wine_msi_install_dir() {
    printf '%s\n' "$WINEPREFIX/drive_c/Program Files/ktinit"
}

# The install folder as the entry the package adds to the PATH.
wine_msi_path_entry() {
    # shellcheck disable=SC1003  # a backslash at the end, no escape
    printf '%s\n' 'C:\Program Files\ktinit\'
}

# msiexec's exit status: 0 installed or removed, anything else refused or failed.
wine_msi_install() {
    wine msiexec /i "$1" /qn >/dev/null 2>&1
}

wine_msi_remove() {
    wine msiexec /x "$1" /qn >/dev/null 2>&1
}

# "TYPE DATA" of a registry value, or nothing (status 1) when the key or value is missing.
wine_reg_value() {
    local line
    line=$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -F "    $2    ") || return 1
    line=${line#*"    $2    "}
    printf '%s %s\n' "${line%%    *}" "${line#*    }"
}

# Status 0 when the registry key exists.
wine_reg_key() {
    wine reg query "$1" >/dev/null 2>&1
}

# The entries of the machine's PATH, one a line, without empty ones: Wine's msiexec leaves
# the separator of an entry it removes, so an upgrade there gives "...;;C:\...". (Wine's cmd
# then stops its search at the empty entry and finds no program after it.)
wine_path_entries() {
    wine_reg_value 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' PATH |
        cut -d' ' -f2- | tr ';' '\n' | grep -v '^$'
}

# The product codes of installed products named ktinit-cli, one a line.
wine_installed_products() {
    local key='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall'
    wine reg query "$key" /s 2>/dev/null | tr -d '\r' |
        UNINSTALL_KEY="$key\\" awk '
            # From the environment: awk -v would take the backslashes for escapes.
            index($0, ENVIRON["UNINSTALL_KEY"]) == 1 {
                product = substr($0, length(ENVIRON["UNINSTALL_KEY"]) + 1)
            }
            $1 == "DisplayName" && $3 ~ /^ktinit-cli/ { print product }'
}
