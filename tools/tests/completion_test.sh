#!/bin/bash
# Tests of the folvane command's bash completion: the file is sourced as
# bash-completion would, and the completion function is called on command lines.
# Usage: completion_test.sh PATH-TO-folvane.bash
set -u
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# shellcheck disable=SC1090
. "$script" || fail "sourcing the completion file failed"
registered=$(complete -p folvane 2>&1)
[ "$registered" = "complete -F _folvane folvane" ] || fail "complete -p folvane: [$registered]"

mkdir sub
: >a.pdf
: >B.PDF
: >notes.txt
: >sub/c.pdf

# replies LINE: what completing LINE offers, sorted, one space between. The
# word under the cursor is the last one (empty when LINE ends with a space).
# Words are split at spaces only: "--by=" is one word, as when "=" is not in
# COMP_WORDBREAKS, and "--by = " is how bash splits it by default.
replies() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [ "${line: -1}" = " " ] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _folvane
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd' ' -
}

while IFS='|' read -r line expected; do
    [ -n "$line" ] || continue
    got=$(replies "$line")
    [ "$got" = "$expected" ] || fail "[$line]: offered [$got], expected [$expected]"
done <<'EOF_CASES'
folvane |--help --version info rotate
folvane r|rotate
folvane --|--help --version
folvane --help |
folvane frob -|
folvane rotate -|--auto --by --help --in-place --incremental --jobs --min-confidence --output --pages --password --password-file --quiet --to --verbose -j -o -q -v
folvane rotate --|--auto --by --help --in-place --incremental --jobs --min-confidence --output --pages --password --password-file --quiet --to --verbose
folvane rotate --by 90 --pages 1 -v -|--help --in-place --incremental --jobs --output --password --password-file --quiet -j -o -q
folvane rotate --to=90 -o out.pdf -|--help --incremental --jobs --pages --password --password-file --quiet --verbose -j -q -v
folvane rotate --in-place --verbose -|--auto --by --help --incremental --jobs --min-confidence --pages --password --password-file --quiet --to -j -q
folvane rotate --incremental --in-place -|--auto --by --help --jobs --min-confidence --pages --password --password-file --quiet --to --verbose -j -q -v
folvane rotate --auto -o x.pdf -|--help --incremental --jobs --min-confidence --pages --password --password-file --quiet --verbose -j -q -v
folvane rotate --auto --min-confidence 0.9 -|--help --in-place --incremental --jobs --output --pages --password --password-file --quiet --verbose -j -o -q -v
folvane info -|--help --jobs --json --orientation --pages --password --password-file --quiet -j -q
folvane info --json --pages=odd -|--help --jobs --orientation --password --password-file --quiet -j -q
folvane info --json --pages=odd -j 2 --quiet --orientation -|--help --password --password-file
folvane info --password-file pw -|--help --jobs --json --orientation --pages --quiet -j -q
folvane rotate --password |-
folvane rotate --by |-180 -270 -90 180 270 90
folvane rotate --by -|-180 -270 -90
folvane rotate --by 1|180
folvane rotate --by=|--by=-180 --by=-270 --by=-90 --by=180 --by=270 --by=90
folvane rotate --by=2|--by=270
folvane rotate --by = |-180 -270 -90 180 270 90
folvane rotate --by = 9|90
folvane rotate --to |0 180 270 90
folvane info --pages |even landscape odd portrait
folvane rotate --pages=l|--pages=landscape
folvane rotate --by 90 a.pdf B.PDF |B.PDF a.pdf sub
folvane rotate --by 90 |B.PDF a.pdf sub
folvane info --json |B.PDF a.pdf sub
folvane rotate --by 90 sub/|sub/c.pdf
folvane rotate --by 90 a.pdf -o |B.PDF a.pdf notes.txt sub
folvane rotate --by 90 a.pdf --output=n|--output=notes.txt
folvane rotate --by 90 -- -|
folvane info -- |B.PDF a.pdf sub
EOF_CASES

# A file name with a space comes back as one reply.
: >"my scan.pdf"
COMP_WORDS=(folvane info my)
COMP_CWORD=2
COMPREPLY=()
_folvane
[ "${#COMPREPLY[@]}" = 1 ] && [ "${COMPREPLY[0]}" = "my scan.pdf" ] ||
    fail "a name with a space: [${COMPREPLY[*]}]"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all completion checks passed"
