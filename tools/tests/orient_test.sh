#!/bin/bash
# End-to-end tests of automatic orientation: info --orientation's table and JSON,
# and rotate --auto over files, in place, incrementally, from a pipe and on many files.
# Usage: orient_test.sh PATH-TO-FOLVANE
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pdfgen.sh"
. "$here/harness.sh"
harness_start orient

line='(The quick brown fox jumps over the lazy dog)'
# text Q: a content stream object showing the line turned by Q quarters counterclockwise.
text() {
    local m
    case $1 in 0) m='1 0 0 1' ;; 1) m='0 1 -1 0' ;; 2) m='-1 0 0 -1' ;; 3) m='0 -1 1 0' ;; esac
    local s="BT /F1 12 Tf $m 300 400 Tm $line Tj ET ${2:-}"
    printf '<</Length %d>>\nstream\n%s\nendstream' "${#s}" "$s"
}
page() { printf '<</Type/Page/Parent 2 0 R/Contents %d 0 R/Resources<</Font<</F1 3 0 R>>>>%s>>' "$1" "${2:-}"; }

# sideways.pdf: page 1 reads bottom to top, page 2 upright, page 3 has no text,
# page 4 has two lines in three turned, page 5 is upside down under /Rotate 90.
mkpdf sideways.pdf '<</Type/Catalog/Pages 2 0 R>>' \
    '<</Type/Pages/Kids[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R]/Count 5/MediaBox[0 0 612 792]>>' \
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>' \
    "$(page 9)" "$(page 10)" "$(page 11)" "$(page 12)" "$(page 13 /Rotate\ 90)" \
    "$(text 1)" "$(text 0)" '<</Length 10>>
stream
0 0 9 9 re
endstream' "$(text 0 "BT /F1 12 Tf 0 1 -1 0 0 0 Tm $line Tj $line Tj ET")" "$(text 2)"
mkpdf upright.pdf '<</Type/Catalog/Pages 2 0 R>>' \
    '<</Type/Pages/Kids[4 0 R]/Count 1/MediaBox[0 0 612 792]>>' \
    '<</Type/Font/Subtype/Type1>>' "$(page 5)" "$(text 0)"

# --- info --orientation -----------------------------------------------------
run info --orientation sideways.pdf
expect "info --orientation" 0 "pages: 5
page  rotation     width    height     turn  confidence  method
   1         0       612       792       90        1.00  text
   2         0       612       792        0        1.00  text
   3         0       612       792  unknown        0.00  none (no text)
   4         0       612       792       90        0.67  text
   5        90       792       612       90        1.00  text" ""
run info --orientation --json --pages 1,3 sideways.pdf
expect "info --orientation --json" 0 '{"pages": 5, "page_numbers": [1, 3], "rotation": [0, 0], "size": [[612, 792], [612, 792]], "orientation": [{"turn": 90, "confidence": 1.00, "method": "text"}, {"turn": null, "confidence": 0.00, "method": "none"}]}' ""
if command -v python3 >/dev/null; then
    "$tool" info --orientation --json sideways.pdf upright.pdf | python3 -c '
import json, sys
docs = [json.loads(l) for l in sys.stdin]
assert [o["turn"] for o in docs[0]["orientation"]] == [90, 0, None, 90, 90], docs
assert docs[1]["orientation"][0]["method"] == "text"
' || fail "python3 does not read the JSON of info --orientation"
fi

# --- rotate --auto ----------------------------------------------------------
run rotate --auto -v sideways.pdf -o out.pdf
expect "rotate --auto -v" 0 "page 1: turned 90 (confidence 1.00, text)
page 5: turned 90 (confidence 1.00, text)
turned 2 pages, wrote out.pdf" ""
[ "$(rotations out.pdf)" = "90, 0, 0, 0, 180" ] || fail "rotate --auto: rotations [$(rotations out.pdf)]"
if command -v pdfinfo >/dev/null; then
    pdfinfo out.pdf >/dev/null 2>&1 || fail "rotate --auto: pdfinfo cannot read the output"
fi
run info --orientation --json out.pdf
case $out in *'"orientation": [{"turn": 0, "confidence": 1.00, "method": "text"}, {"turn": 0,'*) ;;
*) fail "rotate --auto: the turned pages do not read upright: $out" ;;
esac
# A lower threshold turns the mixed page too; --pages keeps to the pages named.
run rotate --auto --min-confidence 0.6 --pages 2- sideways.pdf -o out.pdf
expect "rotate --auto --min-confidence" 0 "" ""
[ "$(rotations out.pdf)" = "0, 0, 0, 90, 180" ] || fail "--min-confidence 0.6: [$(rotations out.pdf)]"
run rotate --auto --min-confidence=1 --pages 4 -v sideways.pdf -o out.pdf
expect "rotate --auto, unsure" 0 "turned 0 pages, wrote out.pdf" ""
cmp -s out.pdf sideways.pdf || fail "rotate --auto turning nothing: -o is not a copy"

# Nothing to turn in place: the file is left untouched.
cp upright.pdf kept.pdf
touch -d '2001-01-01' kept.pdf
run rotate --auto -v --in-place kept.pdf
expect "rotate --auto --in-place, upright" 0 "turned 0 pages, left unchanged kept.pdf" ""
[ "$(stat -c %Y kept.pdf)" = "$(date -d 2001-01-01 +%s)" ] || fail "an upright file was rewritten"

# Incrementally in place: the file grows and reads the same turns.
cp sideways.pdf inc.pdf
size=$(stat -c %s inc.pdf)
run rotate --auto --incremental --in-place inc.pdf
expect "rotate --auto --incremental" 0 "" ""
[ "$(stat -c %s inc.pdf)" -gt "$size" ] || fail "--incremental did not append"
cmp -s -n "$size" inc.pdf sideways.pdf || fail "--incremental changed earlier bytes"
[ "$(rotations inc.pdf)" = "90, 0, 0, 0, 180" ] || fail "--incremental: [$(rotations inc.pdf)]"

# Many files on two jobs into a directory, and standard input.
mkdir -p fixed
run rotate --auto -j 2 -q sideways.pdf upright.pdf -o fixed
expect "rotate --auto, many files" 0 "" ""
[ "$(rotations fixed/sideways.pdf)" = "90, 0, 0, 0, 180" ] || fail "many files: sideways"
cmp -s fixed/upright.pdf upright.pdf || fail "many files: upright.pdf not copied as it was"
"$tool" rotate --auto - -o piped.pdf <sideways.pdf || fail "rotate --auto from standard input"
[ "$(rotations piped.pdf)" = "90, 0, 0, 0, 180" ] || fail "standard input: [$(rotations piped.pdf)]"

# --- usage errors -----------------------------------------------------------
hint="Try 'folvane --help'."
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run $args
    expect "$args" 2 "" "folvane: $message
$hint"
done <<'CASES'
rotate --auto --by 90 sideways.pdf -o out.pdf|give either --auto or --by, not both
rotate --to 0 --auto sideways.pdf -o out.pdf|give either --auto or --to, not both
rotate --min-confidence 0.5 --by 90 sideways.pdf -o out.pdf|--min-confidence needs --auto
rotate --auto --min-confidence 1.5 sideways.pdf -o out.pdf|--min-confidence takes a number from 0 to 1, not '1.5'
rotate --auto --min-confidence -1 sideways.pdf -o out.pdf|--min-confidence takes a number from 0 to 1, not '-1'
rotate --auto --auto sideways.pdf -o out.pdf|option '--auto' given twice
rotate --auto --orientation sideways.pdf -o out.pdf|unknown option '--orientation' for rotate
info --auto sideways.pdf|unknown option '--auto' for info
CASES

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all orientation checks passed"
