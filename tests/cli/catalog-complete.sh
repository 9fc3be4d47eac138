#!/usr/bin/env bash
# Every text the command-line program translates has its Ukrainian form in
# po/uk.po, and the catalog keeps no text the program no longer uses: the
# texts are extracted from the sources as xgettext does, and merged with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword=Tr --keyword=TrFormat --keyword=TrMark \
    --flag=TrFormat:1:c-format --flag=TrMark:1:c-format --force-po --sort-output --output="$work/ktinit-cli.pot" \
    cli/*.cpp cli/*.h station/*.cpp station/*.h
msgmerge --quiet --force-po --no-fuzzy-matching --output-file="$work/merged.po" po/uk.po \
    "$work/ktinit-cli.pot"
status=0
msgattrib --force-po --untranslated --no-obsolete --no-wrap --output-file="$work/untranslated.po" \
    "$work/merged.po"
if grep -v '^msgid ""$' "$work/untranslated.po" | grep -q '^msgid '; then
    echo "texts without a Ukrainian form in po/uk.po:" >&2
    grep -v '^msgid ""$' "$work/untranslated.po" | grep '^msgid ' >&2
    status=1
fi
if grep '^#~ msgid' "$work/merged.po" >&2; then
    echo "po/uk.po keeps the texts above, which the program no longer uses" >&2
    status=1
fi
if [ "$status" = 0 ]; then
    echo "po/uk.po: every text translated, none left over"
fi
exit "$status"
