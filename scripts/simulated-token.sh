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
# shellcheck source=scripts/private-pcscd.sh
source scripts/private-pcscd.sh

log=$(mktemp -d)
# Without a session's runtime folder Qt would make one of its own under /tmp.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$log}"
start_private_pcscd "$log" 1
draw_card_password

# The simulator keeps its standard input open: end of input would take the token out.
sleep infinity | "$build/tools/tokensim/tokensim" --port 35963 --atr kt521 \
    --card-password "$KTINIT_CARD_PASSWORD" >"$log/tokensim.log" 2>&1 &
"$@"
