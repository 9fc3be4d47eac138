#!/usr/bin/env bash
# The command line's trial bench, `scripts/run.sh --cli`, on a tree built before:
# the shell it starts is fed on its standard input the `ktinit-cli list` its
# guide prints, which must show the four virtual readers with a KT-521 in the
# first and a KT-522 in the second; then the guide's `token` helper (a new
# token in the third reader, the first one's taken out, seen by the next list)
# and a run on the KT-522 with the session's card password.
#
#   try-bench-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
    echo "FAIL: $1" >&2
    echo "--- what the bench printed:" >&2
    cat "$out"/* >&2
    exit 1
}

coproc BENCH { exec "$src/scripts/run.sh" --cli --build "$build" 2>&1; }
# shellcheck disable=SC2153  # coproc sets BENCH_PID
bench_pid=$BENCH_PID
exec {from_bench}<&"${BENCH[0]}" {to_bench}>&"${BENCH[1]}"

# The guide comes first; the shell reads nothing before its list command is sent.
list=
while IFS= read -r -t 60 line <&"$from_bench"; do
    printf '%s\n' "$line" >>"$out/1-guide"
    case $line in
        *'$ ktinit-cli list'*) list=${line#*\$ }; break ;;
    esac
done
[ -n "$list" ] || fail "the guide shows no ktinit-cli list"

cat >&"$to_bench" <<COMMANDS
echo '--- list'
$list
echo '--- tokens'
token insert 3 --model KT-522 && token remove 1
echo '--- list again'
$list
echo '--- init'
printf '%s\n' 1234 >pin.txt
ktinit-cli init -r "Virtual PCD 00 01" --yes --pin file:pin.txt --json
echo "--- init status \$?"
exit
COMMANDS
exec {to_bench}>&-
timeout 60 cat <&"$from_bench" >"$out/2-shell" || true
status=0
wait "$bench_pid" || status=$?
[ "$status" -eq 0 ] || fail "scripts/run.sh --cli ended with $status"

# The lines of one section of the shell's output.
section() {
    awk -v name="--- $1" '$0 == name { on = 1; next } /^--- / { on = 0 } on' "$out/2-shell"
}
# What the list shows in the reader's column of what it holds.
content() {
    awk -F '\t' -v reader="$2" '$1 == reader { print $2 }' <<<"$1"
}

first=$(section list)
[ "$(grep -c $'^Virtual PCD .*\t' <<<"$first")" -eq 4 ] || fail "the list does not show four readers"
[ "$(content "$first" "Virtual PCD 00 00")" = KT-521 ] || fail "no KT-521 in the first reader"
[ "$(content "$first" "Virtual PCD 00 01")" = KT-522 ] || fail "no KT-522 in the second reader"
for reader in "Virtual PCD B 00 00" "Virtual PCD B 00 01"; do
    case $(content "$first" "$reader") in
        "" | KT-*) fail "$reader is not listed as empty" ;;
    esac
done

again=$(section "list again")
[ "$(content "$again" "Virtual PCD B 00 00")" = KT-522 ] || fail "token insert 3 is not listed"
case $(content "$again" "Virtual PCD 00 00") in
    "" | KT-*) fail "token remove 1 left the token listed" ;;
esac

grep -q '"outcome":"initialized"' <<<"$(section init)" ||
    fail "the KT-522 was not initialized with the session's card password"
grep -qx -- '--- init status 0' "$out/2-shell" || fail "init did not end with 0"
echo "scripts/run.sh --cli: the guide's list, token and init work"
