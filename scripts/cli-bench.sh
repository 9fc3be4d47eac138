#!/usr/bin/env bash
# Inside a private namespace (tests/bench/hermetic.sh): the bench on which the
# command-line program can be tried without hardware. Starts pcscd with four
# virtual readers (two vpcd channels), a simulated KT-521 in the first and a
# KT-522 in the second, prints a short guide on standard error and runs a shell
# with ktinit-cli and the `token` helper (scripts/bench-token.py) on its PATH.
# Leaving the shell ends everything.
#
#   cli-bench.sh BUILD_DIR BENCH_DIR [BASH ARGUMENTS...]
#
# BENCH_DIR, an empty folder, takes pcscd's configuration and log, the tokens'
# files and the shell's working folder; the caller removes it afterwards
# (scripts/run.sh --cli), also when the namespace was killed.
#
# Without arguments and on a terminal the shell is interactive; otherwise bash
# gets the arguments (-c COMMAND, or commands on standard input).
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
build=$1
bench=$2
shift 2
# shellcheck source=scripts/private-pcscd.sh
source "$scripts/private-pcscd.sh"

start_private_pcscd "$bench" 2
draw_card_password
# The tokens read the session's password from here, whatever the shell does
# with its variable (a wrong one makes a run fail as on a real card).
(umask 077 && printf '%s\n' "$KTINIT_CARD_PASSWORD" >"$bench/card-password")

mkdir "$bench/bin" "$bench/work"
ln -s "$build/cli/ktinit-cli" "$bench/bin/ktinit-cli"
ln -s "$scripts/bench-token.py" "$bench/bin/token"
export KTINIT_BENCH_DIR=$bench
export KTINIT_TOKENSIM=$build/tools/tokensim/tokensim
export PATH="$bench/bin:$PATH"
token insert 1 --model KT-521 >/dev/null
token insert 2 --model KT-522 >/dev/null

cat >&2 <<'GUIDE'
ktinit-cli on a simulated bench: a private pcscd with four virtual readers,
  1  Virtual PCD 00 00     a KT-521 token
  2  Virtual PCD 00 01     a KT-522 token
  3  Virtual PCD B 00 00   empty
  4  Virtual PCD B 00 01   empty
ktinit-cli is on the PATH, KTINIT_CARD_PASSWORD holds the simulated tokens'
throwaway card password, and this shell works in a temporary folder. Leaving
the shell (exit or Ctrl+D) stops everything and removes the folder. The bench
has no system journal: ktinit-cli says so once and goes on.

The readers and what they hold:
  $ ktinit-cli list
Initialize the KT-521 (it asks for the new PIN twice and for a confirmation):
  $ ktinit-cli init -r "Virtual PCD 00 00" --unblock-code random
A station in the background that initializes each token put into readers 3
and 4, and the helper `token` that puts tokens in and takes them out:
  $ echo 1234 > pin.txt
  $ ktinit-cli init --wait -r "Virtual PCD B 00 00" -r "Virtual PCD B 00 01" --yes --pin file:pin.txt &
  $ token insert 3 --model KT-522     # a new token; KT-521 without --model
  $ token remove 3
  $ kill %1                           # stops the station; its summary follows
GUIDE

cd "$bench/work"
# The bench runs as a background command of a script, which starts it with
# SIGINT and SIGQUIT ignored; the shell's programs would keep them so, and a
# station would not stop on Ctrl+C.
shell=(env "--default-signal=INT,QUIT" bash)
status=0
if [ "$#" -eq 0 ] && [ -t 0 ]; then
    # The user's own settings first, then the bench's PATH and a prompt that
    # says where one is.
    cat >"$bench/bashrc" <<'RC'
[ -f ~/.bashrc ] && source ~/.bashrc
PATH="$KTINIT_BENCH_DIR/bin:$PATH"
PS1="(ktinit bench) ${PS1:-\w\$ }"
RC
    "${shell[@]}" --rcfile "$bench/bashrc" -i || status=$?
else
    "${shell[@]}" "$@" || status=$?
fi
exit "$status"
