#!/usr/bin/env bash
# Checks what both manual pages say of the option -admin, as an operator reads
# them (rendered by man): the confirmation of the operation is still asked once
# per start, there is no result window, a short pause ends each run, and a
# notice comes at start.
#
#   check-manpages.sh SOURCE_DIR
set -euo pipefail
src=$1
failures=0

# The rendered entry of -admin: from its heading to the next option's. awk
# reads to the end: leaving early would end man and col with SIGPIPE, which
# pipefail reports as a failure.
admin_entry() {
    LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$1" 2>/dev/null | col -bx |
        awk '!done && /^ +-admin( |$)/ { on = 1; sub(/^ +-admin/, "") }
             on && /^ +-t/ { on = 0; done = 1 }
             on { print }' |
        tr -s ' \n' ' '
}

check() {
    local page=$1 entry
    shift
    entry=$(admin_entry "$src/packaging/$page")
    if [ -z "$entry" ]; then
        echo "FAIL: $page: no entry for -admin" >&2
        failures=$((failures + 1))
        return
    fi
    while [ "$#" -gt 0 ]; do
        local sense=$1 pattern=$2
        shift 2
        if grep -Eiq -- "$pattern" <<<"$entry"; then found=yes; else found=no; fi
        if [ "$found" != "$sense" ]; then
            echo "FAIL: $page: -admin entry (expected $sense match for /$pattern/):$entry" >&2
            failures=$((failures + 1))
        fi
    done
    echo "checked: $page"
}

check ktinit.1 \
    no 'no confirmation' \
    yes 'confirmation[^.]*still asked once per start' \
    yes 'no result window' \
    yes 'short pause ends each run' \
    yes 'notice at start'
check ktinit.uk.1 \
    no 'без підтвердження' \
    yes 'підтвердження операції[^.]*запитується один раз за запуск' \
    yes 'без вікна результату' \
    yes 'короткою паузою' \
    yes 'повідомлення під час запуску'

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "manual pages: -admin described as it works"
