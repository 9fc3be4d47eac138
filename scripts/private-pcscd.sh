# shellcheck shell=bash
# Sourced inside a private namespace (tests/bench/hermetic.sh) by the scripts that start
# a simulated bench for a person to try the programs on: scripts/simulated-token.sh and
# scripts/cli-bench.sh. Everything started here ends with the namespace.

[ "${KTINIT_HERMETIC:-}" = 1 ] || { echo "$0: run me through tests/bench/hermetic.sh" >&2; exit 2; }

# start_private_pcscd FOLDER CHANNELS
# Starts pcscd with CHANNELS (1 or 2) vpcd channels of two readers each, their
# configuration and pcscd's log in FOLDER, and returns once pcscd serves.
start_private_pcscd() {
    local folder=$1 channels=$2 driver
    driver=$(pkg-config --variable=usbdropdir libpcsclite)/serial/libifdvpcd.so
    [ -f "$driver" ] || driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
    mkdir "$folder/readers"
    # The first channel: "Virtual PCD 00 00" and "Virtual PCD 00 01", TCP 35963 and 35964.
    cat >"$folder/readers/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:0x8C7B
LIBPATH      $driver
CHANNELID    0x8C7B
CONF
    if [ "$channels" -eq 2 ]; then
        # "Virtual PCD B 00 00" and "Virtual PCD B 00 01", TCP 35965 and 35966. The driver
        # keeps its slots in globals, so a second channel needs a copy of its own, and a name
        # of its own; in the same file as the first, the readers keep their order.
        cp "$driver" "$folder/libifdvpcd-second.so"
        cat >>"$folder/readers/vpcd" <<CONF

FRIENDLYNAME "Virtual PCD B"
DEVICENAME   /dev/null:0x8C7D
LIBPATH      $folder/libifdvpcd-second.so
CHANNELID    0x8C7D
CONF
    fi
    pcscd -f -c "$folder/readers" >"$folder/pcscd.log" 2>&1 &
    # The socket shows once pcscd serves; the vpcd ports listen by then.
    for _ in $(seq 100); do
        [ -S /run/pcscd/pcscd.comm ] && return
        sleep 0.05
    done
    echo "pcscd did not start; see $folder/pcscd.log" >&2
    exit 1
}

# The simulated tokens and the programs share a throwaway administrative card
# password drawn for the session; a deployment's real one is never used here.
draw_card_password() {
    KTINIT_CARD_PASSWORD=$(printf '%08d' $(($(od -An -N4 -tu4 /dev/urandom) % 100000000)))
    export KTINIT_CARD_PASSWORD
}
