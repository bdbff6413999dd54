# Small PDF files for the command's tests, written with the shell alone.
# Sourced by the test scripts; defines mkpdf and the standard fixtures.

# mkpdf FILE BODY... writes a classic PDF whose objects 1..n are the bodies in
# order, with a correct cross-reference table and a trailer naming /Root 1 0 R.
# $TRAILER_EXTRA, when set, is added to the trailer dictionary.
mkpdf() {
    local out=$1 n=0 offsets="" body xref
    shift
    printf '%%PDF-1.4\n' >"$out"
    for body in "$@"; do
        n=$((n + 1))
        offsets="$offsets $(wc -c <"$out")"
        printf '%d 0 obj\n%s\nendobj\n' "$n" "$body" >>"$out"
    done
    xref=$(wc -c <"$out")
    printf 'xref\n0 %d\n0000000000 65535 f \n' $((n + 1)) >>"$out"
    for body in $offsets; do printf '%010d 00000 n \n' "$body" >>"$out"; done
    printf 'trailer\n<</Size %d/Root 1 0 R%s>>\nstartxref\n%d\n%%%%EOF\n' \
        $((n + 1)) "${TRAILER_EXTRA:-}" "$xref" >>"$out"
}

# mixed.pdf: four pages whose effective rotations are 0, 90, 180 and 270; the
# last two sit below a node with /Rotate 270, page 3 overrides it with 180,
# page 4 inherits it. Page 1 has a content stream.
make_mixed() {
    mkpdf "$1" \
        '<</Type/Catalog/Pages 2 0 R>>' \
        '<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 4/MediaBox[0 0 612 792]>>' \
        '<</Type/Page/Parent 2 0 R/Contents 8 0 R>>' \
        '<</Type/Page/Parent 2 0 R/Rotate 90>>' \
        '<</Type/Pages/Parent 2 0 R/Kids[6 0 R 7 0 R]/Count 2/Rotate 270>>' \
        '<</Type/Page/Parent 5 0 R/Rotate 180>>' \
        '<</Type/Page/Parent 5 0 R>>' \
        "$(printf '<</Length 33>>\nstream\nBT /F1 12 Tf 72 720 Td (a) Tj ET\nendstream')"
}

# plain.pdf: N pages (default 3) without any /Rotate.
make_plain() {
    local out=$1 count=${2:-3} kids="" i bodies=()
    for ((i = 0; i < count; i++)); do
        kids="$kids $((i + 3)) 0 R"
        bodies+=("<</Type/Page/Parent 2 0 R>>")
    done
    mkpdf "$out" '<</Type/Catalog/Pages 2 0 R>>' \
        "<</Type/Pages/Kids[${kids# }]/Count $count/MediaBox[0 0 200 300]>>" "${bodies[@]}"
}
