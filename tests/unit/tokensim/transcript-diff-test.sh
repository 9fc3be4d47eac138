#!/bin/sh
# transcript-diff over small transcripts: what counts as a difference, what a mask leaves out,
# and that a command's data (a code) is never shown.
#   transcript-diff-test.sh PATH-TO-transcript-diff
set -u
diff_tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# The code block 1122334455667788 and its stand-in 8877665544332211 must never be shown.
header='> 80F6000008
< 05210000000123459000
> 00A40000023F00
< 9000'
printf '%s\n> 80F401060A0500%s\n< 9000\n' "$header" 1122334455667788 >"$dir/base"
printf '%s\n> 80F401060A0500%s\n< 9000\n' "$header" 8877665544332211 >"$dir/drawn"
printf '%s\n> 80F40106090500%s\n< 9000\n' "$header" 88776655443322 >"$dir/shorter"
printf '%s\n> 80F401060A0500%s\n' "$header" 1122334455667788 >"$dir/unanswered"
printf '%s\n> 80F401060A0400%s\n< 9000\n' "$header" 1122334455667788 >"$dir/other-tries"
printf '%s\nverify 1122334455667788\n' "$header" >"$dir/malformed"

# name | arguments | exit status | text the output holds
while IFS='|' read -r name arguments status expected; do
    # shellcheck disable=SC2086  # arguments are words
    output=$("$diff_tool" $arguments 2>&1)
    got=$?
    if [ "$got" -ne "$status" ]; then
        echo "FAIL $name: exit $got, not $status"; failures=$((failures + 1))
    fi
    case $output in
        *"$expected"*) ;;
        *) echo "FAIL $name: no '$expected' in the output"; failures=$((failures + 1)) ;;
    esac
    case $output in
        *1122334455667788* | *8877665544332211* | *88776655443322*)
            echo "FAIL $name: a code block was shown"; failures=$((failures + 1)) ;;
    esac
done <<CASES
same transcripts|$dir/base $dir/base|0|same: 6 lines
drawn code without a mask|$dir/base $dir/drawn|1|> 80F40106 ... (15 bytes)
drawn code masked|--mask 80F40106 $dir/base $dir/drawn|0|same: 6 lines
lower-case mask|--mask 80f40106 $dir/base $dir/drawn|0|same: 6 lines
masked command of another length|--mask 80F40106 $dir/base $dir/shorter|1|(14 bytes)
mask keeps the bytes before the code|--mask 80F40106 $dir/base $dir/other-tries|1|lines 5-5
command left unanswered|$dir/base $dir/unanswered|1|-< 9000
line that is no transcript line|$dir/base $dir/malformed|2|malformed:5: not a transcript line
missing file|$dir/base $dir/none|2|cannot read
malformed mask|--mask 80F4G1 $dir/base $dir/base|2|--mask needs
CASES

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
