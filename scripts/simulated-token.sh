#!/usr/bin/env bash
# Inside a private namespace (tests/bench/hermetic.sh): starts pcscd with two
# virtual readers, puts a simulated KT-521 token into the first, then runs the
# given command. Everything started here ends with the namespace.
#
#   simulated-token.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
[ "${KTINIT_HERMETIC:-}" = 1 ] || { echo "$0: run me through tests/bench/hermetic.sh" >&2; exit 2; }

log=$(mktemp -d)
# Without a session's runtime folder Qt would make one of its own under /tmp.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$log}"
driver=$(pkg-config --variable=usbdropdir libpcsclite)/serial/libifdvpcd.so
[ -f "$driver" ] || driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
mkdir "$log/readers"
# One vpcd channel: two readers, their cards on TCP ports 35963 and 35964.
cat >"$log/readers/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:0x8C7B
LIBPATH      $driver
CHANNELID    0x8C7B
CONF
pcscd -f -c "$log/readers" >"$log/pcscd.log" 2>&1 &
for _ in $(seq 100); do
    [ -S /run/pcscd/pcscd.comm ] && break
    sleep 0.05
done
[ -S /run/pcscd/pcscd.comm ] || { echo "pcscd did not start; see $log/pcscd.log" >&2; exit 1; }

# The simulated token and the program share a throwaway administrative card
# password drawn for this session; a deployment's real one is never used here.
KTINIT_CARD_PASSWORD=$(printf '%08d' $(($(od -An -N4 -tu4 /dev/urandom) % 100000000)))
export KTINIT_CARD_PASSWORD

# The simulator keeps its standard input open: end of input would take the token out.
sleep infinity | "$build/tools/tokensim/tokensim" --port 35963 --atr kt521 \
    --card-password "$KTINIT_CARD_PASSWORD" >"$log/tokensim.log" 2>&1 &
"$@"
