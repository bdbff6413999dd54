#!/bin/bash
# End-to-end tests of the folvane command: exit codes, messages on stdout and
# stderr, and the files it writes, read back with "folvane info" and pdfinfo.
# Usage: cli_test.sh PATH-TO-FOLVANE VERSION
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pdfgen.sh"
. "$here/harness.sh"
harness_start cli

# pdfinfo_rotations FILE: the same as pdfinfo sees them (when it is installed).
pdfinfo_rotations() {
    pdfinfo -f 1 -l 1000 "$1" 2>/dev/null | sed -n 's/^Page *[0-9]* rot: *\([0-9]*\)$/\1/p' |
        paste -sd, - | sed 's/,/, /g'
}

# check_rotations WHAT FILE EXPECTED: both readers agree with EXPECTED ("0, 90").
check_rotations() {
    local got
    got=$(rotations "$2")
    [ "$got" = "$3" ] || fail "$1: folvane info says [$got], expected [$3]"
    if command -v pdfinfo >/dev/null; then
        got=$(pdfinfo_rotations "$2")
        [ "$got" = "$3" ] || fail "$1: pdfinfo says [$got], expected [$3]"
    fi
}

make_mixed mixed.pdf
make_plain plain.pdf 3
make_plain single.pdf 1
: >empty.pdf
printf 'just some text\n1 0 R\n' >notpdf.txt
TRAILER_EXTRA='/Encrypt 9 0 R' make_plain encrypted.pdf 2
mkpdf broken.pdf '<</Type/Catalog/Pages 2 0 R>>' '<</Type/Font>>'
hint="Try 'folvane --help'."
broken_tree="could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is broken)"

# --- Version and help -------------------------------------------------------
run --version
expect "--version" 0 "folvane $version" ""
for args in "--help" "-h" "rotate --help" "info --help" "rotate --by 45 --help"; do
    # shellcheck disable=SC2086
    run $args
    [ "$rc" = 0 ] && [ -z "$err" ] || fail "$args: exit $rc, stderr [$err]"
    for word in --by --to --pages -o --output --in-place --incremental --verbose --json --help --version \
        odd even "rN" "N-M" "folvane rotate" "folvane info"; do
        case "$out" in *"$word"*) ;; *) fail "$args: help does not mention '$word'" ;; esac
    done
done

# Every option the help describes is in its usage lines and is offered by the
# bash completion (long forms; after "rotate -" or "info -", or as the command word).
help=$("$tool" --help)
usage_lines=$(printf '%s\n' "$help" | sed '/^$/q')
# shellcheck disable=SC1091
. "$here/../folvane.bash"
completed=' '
for line in "folvane " "folvane rotate -" "folvane info -"; do
    read -r -a COMP_WORDS <<<"$line"
    [ "${line: -1}" = " " ] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _folvane
    completed+="${COMPREPLY[*]} "
done
described=$(printf '%s\n' "$help" | grep -oE '^  (-[a-z], )?--[a-z-]+')
[ "$(printf '%s\n' "$described" | wc -l)" -ge 12 ] || fail "the help describes few options: [$described]"
while read -r short long; do
    [ -n "$long" ] || { long=$short; short=; }
    short=${short%,}
    case "$usage_lines" in
    *"$long"[]\ \|\)]* | *"$long" | *"${short:-$long} "* | *"${short:-$long}]"*) ;;
    *) fail "the usage lines leave out $long" ;;
    esac
    case "$completed" in *" $long "*) ;; *) fail "the completion leaves out $long" ;; esac
done <<<"$described"

# --- Usage errors: exit 2, the message, the hint, nothing written -----------
run
expect "no arguments" 2 "" "folvane: missing command (rotate or info)
$hint"
bad_item="(use N, N-M, N-, z, rN, odd, even, landscape or portrait)"
page0="(pages count from 1, and r1 is the last)"
by_values="--by takes 90, 180 or 270 (clockwise) or -90, -180 or -270 (counter-clockwise)"
while IFS='|' read -r args message; do
    [ -n "$args" ] || continue
    # shellcheck disable=SC2086
    run $args
    expect "$args" 2 "" "folvane: $message
$hint"
    [ ! -e out.pdf ] || fail "$args: wrote out.pdf"
    rm -f out.pdf
done <<EOF_CASES
frobnicate mixed.pdf|unknown command 'frobnicate'
--help extra|unexpected argument 'extra' after --help
-h rotate|unexpected argument 'rotate' after -h
--help --version|unexpected argument '--version' after --help
--version extra|unexpected argument 'extra' after --version
--version --help|unexpected argument '--help' after --version
--version mixed.pdf -o out.pdf|unexpected argument 'mixed.pdf' after --version
--pages 1 mixed.pdf|unknown command '--pages'
rotate mixed.pdf -o out.pdf|missing --by, --to or --auto
rotate --by 90 --to 0 mixed.pdf -o out.pdf|give either --by or --to, not both
rotate --by 90 mixed.pdf|missing -o OUTPUT or --in-place
rotate --by 90 mixed.pdf -o out.pdf --in-place|give either -o or --in-place, not both
rotate --by 90 -o out.pdf|missing INPUT file
rotate --by 90 mixed.pdf plain.pdf -o out.pdf|-o must name an existing directory when more than one INPUT is given, not 'out.pdf'
rotate --by|option '--by' needs a value
rotate --by 90 mixed.pdf -o|option '-o' needs a value
rotate --by 90 --by 90 mixed.pdf -o out.pdf|option '--by' given twice
rotate --by 45 mixed.pdf -o out.pdf|$by_values, not '45'
rotate --by 0 mixed.pdf -o out.pdf|$by_values, not '0'
rotate --by 360 mixed.pdf -o out.pdf|$by_values, not '360'
rotate --by -360 mixed.pdf -o out.pdf|$by_values, not '-360'
rotate --by ninety mixed.pdf -o out.pdf|$by_values, not 'ninety'
rotate --by 90x mixed.pdf -o out.pdf|$by_values, not '90x'
rotate --by= mixed.pdf -o out.pdf|$by_values, not ''
rotate --by + mixed.pdf -o out.pdf|$by_values, not '+'
rotate --by ++90 mixed.pdf -o out.pdf|$by_values, not '++90'
rotate --by +-90 mixed.pdf -o out.pdf|$by_values, not '+-90'
rotate --by -+90 mixed.pdf -o out.pdf|$by_values, not '-+90'
rotate --by +0 mixed.pdf -o out.pdf|$by_values, not '+0'
rotate --by +360 mixed.pdf -o out.pdf|$by_values, not '+360'
rotate --by +45 mixed.pdf -o out.pdf|$by_values, not '+45'
rotate --to 45 mixed.pdf -o out.pdf|--to takes 0, 90, 180 or 270, not '45'
rotate --to -90 mixed.pdf -o out.pdf|--to takes 0, 90, 180 or 270, not '-90'
rotate --to 360 mixed.pdf -o out.pdf|--to takes 0, 90, 180 or 270, not '360'
rotate --to +90 mixed.pdf -o out.pdf|--to takes 0, 90, 180 or 270, not '+90'
rotate --by 90 --pages 1,,2 mixed.pdf -o out.pdf|empty item in page range '1,,2'
rotate --by 90 --pages 2-x mixed.pdf -o out.pdf|bad page range item '2-x' $bad_item
rotate --by=90 --pages= mixed.pdf -o out.pdf|empty page range
rotate --by 90 --json mixed.pdf -o out.pdf|unknown option '--json' for rotate
rotate --by 90 --in-place=yes mixed.pdf|option '--in-place' takes no value
rotate --by 90 --bogus mixed.pdf -o out.pdf|unknown option '--bogus' for rotate
info|missing INPUT file
info -o out.pdf mixed.pdf|unknown option '-o' for info
info --by 90 mixed.pdf|unknown option '--by' for info
info --json=yes mixed.pdf|option '--json' takes no value
info --pages 1 --pages 2 mixed.pdf|option '--pages' given twice
info --pages odd,-1 mixed.pdf|bad page range item '-1' $bad_item
rotate --by 45 missing.pdf -o out.pdf|$by_values, not '45'
info --pages x missing.pdf|bad page range item 'x' $bad_item
rotate --by 90 --in-place -|--in-place needs an INPUT file, not '-'
rotate --by 90 --pages 0 mixed.pdf -o out.pdf|no page 0 in '0' $page0
info --pages 0 missing.pdf|no page 0 in '0' $page0
info --pages 1,r0 mixed.pdf|no page 0 in 'r0' $page0
rotate --to 0 --pages 0-2 mixed.pdf -o out.pdf|no page 0 in '0-2' $page0
info --pages 2147483648 mixed.pdf|page number too large in '2147483648'
info --pages 1-2147483648 mixed.pdf|page number too large in '1-2147483648'
rotate --by 90 --in-place .|--in-place needs a regular file, not '.'
rotate --by 90 --in-place mixed.pdf /dev/null|--in-place needs a regular file, not '/dev/null'
rotate --by 90 mixed.pdf - -o .|-o DIRECTORY needs INPUT files, not '-' (standard input has no name)
rotate --by 90 - -o .|-o DIRECTORY needs INPUT files, not '-' (standard input has no name)
info /dev/null mixed.pdf /dev/null|'/dev/null' is given twice; a pipe or device can be read once
rotate --by 90 -o|option '-o' needs a value
EOF_CASES

# --- Failures of the work: exit 1, the library's message with the reason of a
# failed file operation, and the file's name where the message lacks it -----
while IFS='|' read -r args message; do
    [ -n "$args" ] || continue
    # shellcheck disable=SC2086
    run $args
    expect "$args" 1 "" "folvane: $message"
    [ ! -e out.pdf ] || fail "$args: wrote out.pdf"
    rm -f out.pdf
done <<EOF_CASES
info missing.pdf|cannot open missing.pdf: No such file or directory
rotate --by 90 missing.pdf -o out.pdf|cannot open missing.pdf: No such file or directory
info .|cannot open .: Is a directory
info empty.pdf|empty input file: empty.pdf
info broken.pdf|broken.pdf: $broken_tree
rotate --by 90 broken.pdf -o out.pdf|broken.pdf: $broken_tree
info notpdf.txt|no PDF objects found — not a PDF: notpdf.txt
rotate --by 90 encrypted.pdf -o out.pdf|encrypted.pdf: encrypted PDF: its /Encrypt dictionary cannot be read
info --pages 5 mixed.pdf|5: no such page (document has 4 pages)
info --pages 1,r5 mixed.pdf|r5: no such page (document has 4 pages)
rotate --to 0 --pages 2-9 mixed.pdf -o out.pdf|2-9: no such page 9 (document has 4 pages)
rotate --by 90 --pages z-r7 plain.pdf -o out.pdf|z-r7: no such page r7 (document has 3 pages)
rotate --by 90 --pages even single.pdf -o out.pdf|even: no such page (document has 1 page)
rotate --by 90 mixed.pdf -o no-such-dir/out.pdf|cannot write no-such-dir/out.pdf: No such file or directory
rotate --by 90 mixed.pdf -o /dev/full|short write to /dev/full: No space left on device
rotate --by 90 mixed.pdf -o mixed.pdf/|cannot write mixed.pdf/: Not a directory
EOF_CASES

# With many files each message names its file once: the library's message
# where it names the file, else the file's name before it.
run info missing.pdf empty.pdf broken.pdf mixed.pdf
[ "$rc" = 1 ] || fail "many files, some failing: exit $rc"
[ "$err" = "folvane: cannot open missing.pdf: No such file or directory
folvane: empty input file: empty.pdf
folvane: broken.pdf: $broken_tree" ] || fail "many files, some failing: stderr [$err]"

# A name with control characters is quoted in messages as ls quotes it (a
# newline would split the line); other names are printed as they are.
if ls --quoting-style=shell-escape . >/dev/null 2>&1; then
    for name in $'new\nline.pdf' $'\ttab.pdf' $'end\n' $'bell\a\001.pdf' $'del\177.pdf' \
        $'\033[31mred.pdf' "it's plain.pdf"; do
        : >"$name"
        want=$(LC_ALL=C ls -d --quoting-style=shell-escape -- "$name")
        case "$name" in *"'"*) want=$name ;; esac
        run info -- "$name"
        expect "info on an empty [$want]" 1 "" "folvane: empty input file: $want"
        run info -- "$name" mixed.pdf
        [ "$err" = "folvane: empty input file: $want" ] || fail "[$want] among many: [$err]"
        rm -f -- "$name"
        run rotate --by 90 -o out.pdf -- "$name"
        expect "rotate a missing [$want]" 1 "" "folvane: cannot open $want: No such file or directory"
        cp mixed.pdf "$name"
        run info --pages 2 -- "$name" single.pdf
        [ "$err" = "folvane: single.pdf: 2: no such page (document has 1 page)" ] ||
            fail "[$want]: a page another file lacks: [$err]"
        run info --pages 9 -- "$name" single.pdf
        [ "${err%%$'\n'folvane: single.pdf: *}" = "folvane: $want: 9: no such page (document has 4 pages)" ] ||
            fail "[$want]: a page it lacks: [$err]"
        run info --pages 1 -- "$name" single.pdf
        case "$out" in "==> $want <=="*) ;; *) fail "[$want]: info heading [$out]" ;; esac
        run rotate -v --by 90 -o "$name" -- "$name"
        expect "rotate -v [$want]" 0 "turned 4 pages, wrote $want" ""
        run rotate --by 90 -o "$name" -- "$name" mixed.pdf
        expect "-o [$want] with two inputs" 2 "" "folvane: -o must name an existing directory \
when more than one INPUT is given, not $([ "$want" = "$name" ] && echo "'$name'" || echo "$want")
$hint"
        rm -f -- "$name"
    done
fi

# A failed rotate leaves an existing output file as it was.
cp plain.pdf keep.pdf
run rotate --by 90 --pages 7 mixed.pdf -o keep.pdf
expect "bad page over an existing output" 1 "" \
    "folvane: 7: no such page (document has 4 pages)"
cmp -s plain.pdf keep.pdf || fail "a failed rotate changed the existing output file"

# --- info ------------------------------------------------------------------
run info mixed.pdf
expect "info table" 0 "pages: 4
page  rotation     width    height
   1         0       612       792
   2        90       792       612
   3       180       612       792
   4       270       792       612" ""
run info --pages z-2,3,r4 mixed.pdf
expect "info table, chosen pages in the order given" 0 "pages: 4
page  rotation     width    height
   4       270       792       612
   3       180       612       792
   2        90       792       612
   1         0       612       792" ""
run info --json mixed.pdf
expect "info --json" 0 \
    '{"pages": 4, "rotation": [0, 90, 180, 270], "size": [[612, 792], [792, 612], [612, 792], [792, 612]]}' ""
run info --pages=z,2,z,even --json mixed.pdf
expect "info --json --pages" 0 \
    '{"pages": 4, "page_numbers": [4, 2], "rotation": [270, 90], "size": [[792, 612], [792, 612]]}' ""
run info -- mixed.pdf
expect "info after --" 0 "pages: 4
page  rotation     width    height
   1         0       612       792
   2        90       792       612
   3       180       612       792
   4       270       792       612" ""
if command -v python3 >/dev/null; then
    "$tool" info --json --pages odd mixed.pdf | python3 -c '
import json, sys
d = json.load(sys.stdin)
assert d == {"pages": 4, "page_numbers": [1, 3], "rotation": [0, 180],
             "size": [[612, 792], [612, 792]]}, d
' || fail "python3 does not read the JSON of info --json --pages odd"
fi
if command -v jq >/dev/null; then
    got=$("$tool" info --json mixed.pdf | jq -c '[.pages, .rotation[3]]')
    [ "$got" = "[4,270]" ] || fail "jq read [$got] from info --json"
fi
if [ -w /dev/full ]; then
    "$tool" info mixed.pdf >/dev/full 2>"$work/.stderr"
    rc=$?
    [ "$rc" = 1 ] || fail "info to a full device: exit $rc, expected 1"
    grep -qx "folvane: cannot write to standard output" "$work/.stderr" ||
        fail "info to a full device: stderr was [$(cat "$work/.stderr")]"
fi

# --- rotate: the rotations written -----------------------------------------
# Each case: arguments before the input, then the rotations of the result.
while IFS='|' read -r args expected; do
    [ -n "$args" ] || continue
    rm -f out.pdf
    # shellcheck disable=SC2086
    run rotate $args mixed.pdf -o out.pdf
    expect "rotate $args" 0 "" ""
    check_rotations "rotate $args" out.pdf "$expected"
done <<EOF_CASES
--by 90|90, 180, 270, 0
--by 180|180, 270, 0, 90
--by 270|270, 0, 90, 180
--by -90|270, 0, 90, 180
--by -180|180, 270, 0, 90
--by -270|90, 180, 270, 0
--by +90|90, 180, 270, 0
--by +180|180, 270, 0, 90
--by=+270|270, 0, 90, 180
--by +090 --pages 1|90, 90, 180, 270
--by 90 --pages 3|0, 90, 270, 270
--by -90 --pages 2,4|0, 0, 180, 180
--by 90 --pages 1,1,r4|90, 90, 180, 270
--by 180 --pages odd|180, 90, 0, 270
--by 90 --pages even|0, 180, 180, 0
--by 90 --pages z-3|0, 90, 270, 0
--to 0|0, 0, 0, 0
--to 90|90, 90, 90, 90
--to 180|180, 180, 180, 180
--to 270|270, 270, 270, 270
--to 0 --pages odd|0, 90, 0, 270
--by=90 --pages=2-|0, 180, 270, 0
EOF_CASES

# The written file is a sound PDF with every page.
"$tool" rotate --by 90 mixed.pdf -o out.pdf
if command -v pdfinfo >/dev/null; then
    pdfinfo out.pdf | grep -qx "Pages: *4" || fail "pdfinfo does not count 4 pages in the output"
fi
if command -v qpdf >/dev/null; then
    qpdf --check out.pdf >/dev/null 2>&1 || fail "qpdf --check finds errors in the output"
fi
grep -q "BT /F1 12 Tf 72 720 Td (a) Tj ET" out.pdf || fail "the content stream was not copied"

# --to leaves pages already there as they were: page 3's dictionary and the
# node above pages 3 and 4 are copied byte for byte, page 4 gets its own entry.
run rotate -v --to 180 mixed.pdf -o out.pdf
expect "rotate -v --to 180" 0 "turned 3 pages, wrote out.pdf" ""
grep -qF '<</Type/Page/Parent 5 0 R/Rotate 180>>' out.pdf ||
    fail "--to 180 rewrote a page that was already at 180"
grep -qF '<</Type/Pages/Parent 2 0 R/Kids[6 0 R 7 0 R]/Count 2/Rotate 270>>' out.pdf ||
    fail "--to 180 changed the inner page-tree node"
check_rotations "rotate --to 180" out.pdf "180, 180, 180, 180"

# --verbose reports the pages turned and the output path, one line.
while IFS='|' read -r args message; do
    [ -n "$args" ] || continue
    # shellcheck disable=SC2086
    run rotate $args
    expect "rotate $args" 0 "$message" ""
done <<EOF_CASES
-v --by 90 --pages 1-2 mixed.pdf -o out.pdf|turned 2 pages, wrote out.pdf
--verbose --by 90 --pages 2,2 mixed.pdf -o out.pdf|turned 1 page, wrote out.pdf
mixed.pdf --to 90 --pages 2 -o out.pdf --verbose|turned 0 pages, wrote out.pdf
EOF_CASES

# --in-place and -o INPUT replace the input and leave no other file behind.
for mode in in-place same-output; do
    rm -rf inplace && mkdir inplace && make_mixed inplace/doc.pdf
    if [ "$mode" = in-place ]; then
        run rotate --by 90 --pages 1 --in-place inplace/doc.pdf
    else
        run rotate --by 90 --pages 1 inplace/doc.pdf -o inplace/doc.pdf
    fi
    expect "rotate $mode" 0 "" ""
    check_rotations "rotate $mode" inplace/doc.pdf "90, 90, 180, 270"
    left=$(ls -A inplace)
    [ "$left" = doc.pdf ] || fail "rotate $mode left [$left] in the directory"
done

# Short options take their value attached as well as in the next argument.
rm -f out.pdf
run rotate --by 90 -oout.pdf -j1 mixed.pdf
expect "rotate -oFILE -jN" 0 "" ""
check_rotations "rotate -oout.pdf" out.pdf "90, 180, 270, 0"
run rotate --by 90 -o- -j 1 mixed.pdf
[ "$rc" = 0 ] && [ "${out:0:8}" = "%PDF-1.4" ] || fail "rotate -o-: exit $rc"
run info -j2 -oout.pdf mixed.pdf
expect "info -oFILE" 2 "" "folvane: unknown option '-o' for info
$hint"

# A file name that starts with a dash, after --.
make_plain ./-dash.pdf 2
run rotate --by 90 -o out.pdf -- -dash.pdf
expect "rotate -- -dash.pdf" 0 "" ""
check_rotations "rotate -- -dash.pdf" out.pdf "90, 90"

# Page ranges against a longer document.
make_plain ten.pdf 10
run rotate --by 90 --pages 1,r2-z,5-3 ten.pdf -o out.pdf
expect "rotate with several ranges" 0 "" ""
check_rotations "rotate with several ranges" out.pdf "90, 0, 90, 90, 90, 0, 0, 0, 90, 90"

# --- Standard input and output, pipes and FIFOs ----------------------------
table="pages: 4
page  rotation     width    height
   1         0       612       792
   2        90       792       612
   3       180       612       792
   4       270       792       612"
for how in "-" "/dev/stdin"; do
    out=$(cat mixed.pdf | "$tool" info "$how" 2>&1)
    [ "$out" = "$table" ] || fail "info $how from a pipe: [$out]"
    out=$("$tool" info "$how" <mixed.pdf 2>&1)
    [ "$out" = "$table" ] || fail "info $how from a file: [$out]"
done
mkfifo fifo.pdf
cat mixed.pdf >fifo.pdf &
run info fifo.pdf
expect "info of a FIFO" 0 "$table" ""
wait
out=$(: | "$tool" info - 2>&1)
[ "$out" = "folvane: empty input file: /dev/stdin" ] || fail "empty standard input: [$out]"

# A pipe, a FIFO or a device stops at FOLVANE_MAX_INPUT (K, M or G after the
# number), fast and in bounded memory; exactly the limit is still read.
limit_memory=
grep -q __asan_init "$tool" || limit_memory="ulimit -v 600000;"
while IFS='|' read -r what feed setting message; do
    [ -n "$what" ] || continue
    out=$(FOLVANE_MAX_INPUT=$setting timeout 60 bash -c \
        "$limit_memory $feed | \"\$1\" info -" _ "$tool" 2>&1)
    [ "$message" != table ] || message=$table
    [ "$out" = "$message" ] || fail "$what: [$out], expected [$message]"
done <<EOF_CASES
2M from a 1M pipe|head -c 2M /dev/zero|1M|folvane: /dev/stdin: input is too large
an endless pipe|cat /dev/zero|4M|folvane: /dev/stdin: input is too large
exactly the limit|cat mixed.pdf|$(wc -c <mixed.pdf)|table
one byte past it|cat mixed.pdf|$(($(wc -c <mixed.pdf) - 1))|folvane: /dev/stdin: input is too large
EOF_CASES
out=$(FOLVANE_MAX_INPUT=1M timeout 60 bash -c "$limit_memory \"\$1\" info /dev/zero" _ "$tool" 2>&1)
[ "$out" = "folvane: /dev/zero: input is too large" ] || fail "info /dev/zero: [$out]"
mkfifo endless.fifo
(cat /dev/zero >endless.fifo 2>/dev/null &)
out=$(FOLVANE_MAX_INPUT=1M timeout 60 "$tool" info endless.fifo 2>&1)
[ "$out" = "folvane: endless.fifo: input is too large" ] || fail "an endless FIFO: [$out]"
FOLVANE_MAX_INPUT=1 "$tool" info mixed.pdf >/dev/null 2>&1 || fail "the limit held back a regular file"

# A pipe, a FIFO or a device named twice is refused before anything is read
# (two jobs would share its bytes), and so is one that --in-place would have
# to write back: nothing blocks, nothing is printed on standard output.
mkfifo twice.fifo
while IFS='#' read -r what command message; do
    [ -n "$what" ] || continue
    out=$(timeout 20 bash -c "$command" _ "$tool" 2>"$work/.stderr")
    rc=$?
    [ "$rc" = 2 ] && [ -z "$out" ] || fail "$what: exit $rc, stdout [$out]"
    [ "$(cat "$work/.stderr")" = "folvane: $message
$hint" ] || fail "$what: stderr [$(cat "$work/.stderr")]"
done <<'EOF_CASES'
- twice#cat mixed.pdf | "$1" info - -#'-' is given twice; a pipe or device can be read once
- twice for rotate#cat mixed.pdf | "$1" rotate --by 90 - - -o .#'-' is given twice; a pipe or device can be read once
- and /dev/stdin#cat mixed.pdf | "$1" info --json - /dev/stdin#'/dev/stdin' names the same pipe or device as '-'; it can be read once
a FIFO twice#"$1" info twice.fifo mixed.pdf twice.fifo#'twice.fifo' is given twice; a pipe or device can be read once
a FIFO and - on it#"$1" info twice.fifo - <>twice.fifo#'-' names the same pipe or device as 'twice.fifo'; it can be read once
a FIFO in place#"$1" rotate --by 90 --in-place twice.fifo#--in-place needs a regular file, not 'twice.fifo'
EOF_CASES
[ ! -e ./- ] || fail "a refused command created a file named -"
# The same regular file twice is read twice, as any two files are.
run info --json mixed.pdf mixed.pdf
[ "$rc" = 0 ] && [ "$(printf '%s\n' "$out" | wc -l)" = 2 ] || fail "a file named twice: exit $rc [$out]"

# -o - writes the document to standard output, byte for byte what -o FILE writes.
"$tool" rotate --by 90 mixed.pdf -o file.pdf
cat mixed.pdf | "$tool" rotate --by 90 - -o - >piped.pdf
rc=$?
[ "$rc" = 0 ] || fail "rotate - -o -: exit $rc"
cmp -s file.pdf piped.pdf || fail "rotate - -o - differs from rotate INPUT -o FILE"
check_rotations "rotate - -o -" piped.pdf "90, 180, 270, 0"
[ ! -e ./- ] || fail "-o - created a file named -"
"$tool" rotate -v --by 90 mixed.pdf -o - >piped.pdf 2>"$work/.stderr"
cmp -s file.pdf piped.pdf || fail "-v added to the document on standard output"
[ "$(cat "$work/.stderr")" = "turned 4 pages, wrote standard output" ] ||
    fail "rotate -v -o -: stderr [$(cat "$work/.stderr")]"
if [ -w /dev/full ]; then
    "$tool" rotate --by 90 mixed.pdf -o - >/dev/full 2>"$work/.stderr"
    rc=$?
    [ "$rc" = 1 ] || fail "-o - to a full device: exit $rc, expected 1"
    [ "$(cat "$work/.stderr")" = "folvane: short write to standard output: No space left on device" ] ||
        fail "-o - to a full device: stderr [$(cat "$work/.stderr")]"
fi

# --- A rotation that changes nothing writes nothing -------------------------
make_plain upright.pdf 3
cp upright.pdf upright-copy.pdf
run rotate --to 0 upright.pdf -o same.pdf
expect "--to 0 on upright pages, -o" 0 "" ""
cmp -s upright.pdf same.pdf || fail "--to 0 on upright pages did not copy the input"
before=$(stat -c '%i %y %z' upright.pdf)
sleep 0.01
run rotate -v --to 0 --in-place upright.pdf
expect "--to 0 on upright pages, --in-place" 0 "turned 0 pages, left unchanged upright.pdf" ""
[ "$(stat -c '%i %y %z' upright.pdf)" = "$before" ] || fail "--in-place rewrote an unchanged file"
run rotate --to 0 upright.pdf -o upright.pdf
expect "--to 0 -o INPUT" 0 "" ""
[ "$(stat -c '%i %y %z' upright.pdf)" = "$before" ] || fail "-o INPUT rewrote an unchanged file"
"$tool" rotate --to 0 - -o - <upright.pdf | cmp -s - upright.pdf ||
    fail "--to 0 - -o - did not copy standard input"
cmp -s upright.pdf upright-copy.pdf || fail "the unchanged file changed"

# --- The file keeps its version and identity --------------------------------
TRAILER_EXTRA='/ID[<00112233445566778899AABBCCDDEEFF><0F0E0D0C0B0A09080706050403020100>]' \
    make_plain ident.pdf 2
sed -i '1s/%PDF-1.4/%PDF-1.7/' ident.pdf
run rotate --by 90 ident.pdf -o ident-out.pdf
expect "rotate a PDF 1.7 file with an /ID" 0 "" ""
[ "$(head -c 9 ident-out.pdf)" = "%PDF-1.7" ] || fail "the version became $(head -c 8 ident-out.pdf)"
if command -v qpdf >/dev/null; then
    qpdf --check ident-out.pdf >/dev/null 2>&1 || fail "qpdf --check finds errors in ident-out.pdf"
    trailer=$(qpdf --show-object=trailer ident-out.pdf 2>/dev/null)
    case "$trailer" in
    *"/ID [ <00112233445566778899aabbccddeeff> <"*) ;;
    *) fail "the /ID's first string was not kept: $trailer" ;;
    esac
    case "$trailer" in
    *"0f0e0d0c0b0a09080706050403020100"*) fail "the /ID's second string was not renewed" ;;
    esac
fi

# --- Long answers -----------------------------------------------------------
# info on one file writes its text as it goes; it must read exactly as the
# same file's part of a two-file answer (held whole) and as the table built here.
# The file is written by awk: mkpdf would take long over thousands of objects.
awk -v n=6000 'BEGIN {
    body[1] = "<</Type/Catalog/Pages 2 0 R>>"
    kids = ""
    for (i = 0; i < n; i++) kids = kids (i ? " " : "") (i + 3) " 0 R"
    body[2] = "<</Type/Pages/Kids[" kids "]/Count " n "/MediaBox[0 0 200 300]>>"
    for (i = 0; i < n; i++) body[i + 3] = i % 3 ? "<</Type/Page/Parent 2 0 R>>" : "<</Type/Page/Parent 2 0 R/Rotate 90>>"
    out = "%PDF-1.4\n"; at = length(out); printf "%s", out
    for (k = 1; k <= n + 2; k++) {
        off[k] = at; obj = k " 0 obj\n" body[k] "\nendobj\n"; printf "%s", obj; at += length(obj)
    }
    printf "xref\n0 %d\n0000000000 65535 f \n", n + 3
    for (k = 1; k <= n + 2; k++) printf "%010d 00000 n \n", off[k]
    printf "trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n", n + 3, at
}' >long.pdf
{
    printf 'pages: 6000\npage  rotation     width    height\n'
    awk 'BEGIN { for (p = 1; p <= 6000; p++) { r = p % 3 == 1; printf "%4d  %8d  %8s  %8s\n", p, r ? 90 : 0, r ? 300 : 200, r ? 200 : 300 } }'
} >long.want
"$tool" info long.pdf >long.got 2>&1 || fail "info on a long file: exit $?"
cmp -s long.want long.got || fail "info on a long file: the table differs"
"$tool" info long.pdf mixed.pdf >long.two 2>&1
sed -n '2,/^$/p' long.two | sed '$d' | cmp -s - long.got ||
    fail "info on a long file: one file's answer differs from its part of two"
"$tool" info --json long.pdf >long.json
"$tool" info --json long.pdf mixed.pdf | head -n 1 | sed 's/^{"file": "long.pdf", /{/' |
    cmp -s - long.json || fail "info --json on a long file differs from its part of two"
case "$(cat long.json)" in
'{"pages": 6000, "rotation": [90, 0, 0, 90, '*'0, 0, 90, 0, 0], "size": [[300, 200], [200, 300], '*'[200, 300]]}') ;;
*) fail "info --json on a long file: $(head -c 200 long.json)" ;;
esac

# --- Reasons for failures of the file system --------------------------------
mkdir big && make_plain big/in.pdf 2000
(
    ulimit -f 16
    "$tool" rotate --by 90 big/in.pdf -o big/out.pdf
) 2>"$work/.stderr"
rc=$?
[ "$rc" = 1 ] || fail "a file-size limit: exit $rc, expected 1"
[ "$(cat "$work/.stderr")" = "folvane: short write to big/out.pdf: File too large" ] ||
    fail "a file-size limit: stderr [$(cat "$work/.stderr")]"
[ "$(ls -A big)" = in.pdf ] || fail "a file-size limit left [$(ls -A big)]"
cp big/in.pdf big/keep.pdf
ln big/keep.pdf big/second.pdf
(
    ulimit -f 16
    "$tool" rotate --by 90 --in-place big/keep.pdf
) 2>"$work/.stderr"
[ "$(cat "$work/.stderr")" = "folvane: short write to big/keep.pdf: File too large" ] ||
    fail "a file-size limit in place: stderr [$(cat "$work/.stderr")]"
cmp -s big/in.pdf big/keep.pdf || fail "a failed in-place write changed the file"
if ! grep -q __asan_init "$tool"; then
    truncate -s 64G big/huge.pdf
    (
        ulimit -v 1000000
        "$tool" info big/huge.pdf
    ) >/dev/null 2>"$work/.stderr"
    [ "$(cat "$work/.stderr")" = "folvane: big/huge.pdf: out of memory" ] ||
        fail "an input too big for memory: stderr [$(cat "$work/.stderr")]"
    rm -f big/huge.pdf
fi

# --- Two users on one machine (as root: nobody is the other user) -----------
as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 0711 "$work"
    mkdir -m 0777 users
    cp mixed.pdf users/private.pdf
    chmod 0600 users/private.pdf
    as_nobody "$tool" info users/private.pdf >/dev/null 2>"$work/.stderr"
    [ "$(cat "$work/.stderr")" = "folvane: cannot open users/private.pdf: Permission denied" ] ||
        fail "another user's private file: stderr [$(cat "$work/.stderr")]"

    # A read-only file of one's own is refused as cp would refuse it; root may write it.
    as_nobody cp mixed.pdf users/ro.pdf
    chmod 0444 users/ro.pdf
    cp users/ro.pdf users/ro-copy.pdf
    for args in "-o users/ro.pdf" "--in-place"; do
        # shellcheck disable=SC2086
        as_nobody "$tool" rotate --by 90 users/ro.pdf $args >/dev/null 2>"$work/.stderr"
        [ "$(cat "$work/.stderr")" = "folvane: cannot write users/ro.pdf: Permission denied" ] ||
            fail "a read-only file, $args: stderr [$(cat "$work/.stderr")]"
    done
    cmp -s users/ro.pdf users/ro-copy.pdf || fail "a read-only file was changed"
    run rotate --by 90 --in-place users/ro.pdf
    expect "root and a read-only file" 0 "" ""
    [ "$(stat -c '%U %a' users/ro.pdf)" = "nobody 444" ] ||
        fail "root's write changed the owner or mode: $(stat -c '%U %a' users/ro.pdf)"

    # Another user's link in a sticky directory is not followed, even by root.
    mkdir -m 1777 sticky
    cp mixed.pdf victim.pdf
    as_nobody ln -s "$work/victim.pdf" sticky/out.pdf
    run rotate --by 90 mixed.pdf -o sticky/out.pdf
    expect "another user's link in a sticky directory" 1 "" \
        "folvane: cannot write sticky/out.pdf: Permission denied"
    cmp -s mixed.pdf victim.pdf || fail "the link's target was replaced"
    [ -L sticky/out.pdf ] || fail "the planted link was replaced"

    # A full disk: the message says so and the old file stays.
    mkdir full
    unshare -m sh -c '
        mount -t tmpfs -o size=64k tmpfs full 2>/dev/null || exit 0
        cp "$1" full/out.pdf
        "$2" rotate --by 90 big/in.pdf -o full/out.pdf 2>full/err
        rc=$?
        cmp -s "$1" full/out.pdf || echo "the old file changed"
        [ "$(ls -A full)" = "err
out.pdf" ] || echo "left $(ls -A full)"
        echo "$rc $(cat full/err)"
    ' sh mixed.pdf "$tool" >"$work/.stdout" 2>/dev/null
    case "$(cat "$work/.stdout")" in
    "1 folvane: short write to full/out.pdf: No space left on device") ;;
    "") echo "no tmpfs to fill; the full-disk check is skipped" ;;
    *) fail "a full disk: [$(cat "$work/.stdout")]" ;;
    esac
    chmod 0700 "$work"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all command checks passed"
