#!/bin/bash
# End-to-end tests of the folvane command on many files at once: outputs in
# the order given, failures reported per file, output paths, pages chosen by
# shape, and the progress line only on a terminal.
# Usage: batch_test.sh PATH-TO-FOLVANE
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pdfgen.sh"
. "$here/harness.sh"
harness_start batch

# shapes.pdf: pages displayed landscape, portrait, square, landscape (by its
# rotation), portrait (a CropBox cut from a landscape MediaBox).
make_shapes() {
    mkpdf "$1" \
        '<</Type/Catalog/Pages 2 0 R>>' \
        '<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R 7 0 R]/Count 5/MediaBox[0 0 612 792]>>' \
        '<</Type/Page/Parent 2 0 R/MediaBox[0 0 842 595.5]>>' \
        '<</Type/Page/Parent 2 0 R>>' \
        '<</Type/Page/Parent 2 0 R/MediaBox[0 0 500 500]>>' \
        '<</Type/Page/Parent 2 0 R/Rotate 90>>' \
        '<</Type/Page/Parent 2 0 R/MediaBox[0 0 842 595]/CropBox[0 0 300 500]>>'
}

# --- Many files: the same results with any number of jobs ------------------
# Twelve files of different kinds; info lists them in the order given.
files=()
for i in $(seq 1 12); do
    case $((i % 3)) in
    0) make_mixed "f$i.pdf" ;;
    1) make_plain "f$i.pdf" $((i % 5 + 1)) ;;
    2) make_shapes "f$i.pdf" ;;
    esac
    files+=("f$i.pdf")
done
want_info=""
want_json=""
for f in "${files[@]}"; do
    [ -z "$want_info" ] || want_info="$want_info

"
    want_info="$want_info==> $f <==
$("$tool" info "$f")"
    one=$("$tool" info --json "$f")
    want_json="$want_json${want_json:+
}{\"file\": \"$f\", ${one#\{}"
done
for jobs in "" "-j 1" "-j 3" "--jobs=64" "-j12"; do
    # shellcheck disable=SC2086
    run info $jobs "${files[@]}"
    expect "info $jobs of 12 files" 0 "$want_info" ""
    # shellcheck disable=SC2086
    run info --json $jobs "${files[@]}"
    expect "info --json $jobs of 12 files" 0 "$want_json" ""
done
if command -v python3 >/dev/null; then
    "$tool" info --json --pages 1 "${files[@]}" | python3 -c '
import json, sys
rows = [json.loads(line) for line in sys.stdin]
assert [r["file"] for r in rows] == ["f%d.pdf" % i for i in range(1, 13)], rows
assert all(r["page_numbers"] == [1] and len(r["size"]) == 1 for r in rows), rows
' || fail "info --json of many files is not JSON Lines with a file field each"
fi

# rotate --in-place turns every file, -v reports each in the order given.
for jobs in "-j 1" "-j 4" ""; do
    rm -rf inplace && mkdir inplace && cp "${files[@]}" inplace/
    verbose=""
    for f in "${files[@]}"; do
        n=$("$tool" info --json "$f" | sed 's/{"pages": \([0-9]*\).*/\1/')
        verbose="$verbose${verbose:+
}turned $n $([ "$n" = 1 ] && echo page || echo pages), wrote inplace/$f"
    done
    # shellcheck disable=SC2086
    run rotate --by 90 -v $jobs --in-place "${files[@]/#/inplace/}"
    expect "rotate --in-place $jobs" 0 "$verbose" ""
    for f in "${files[@]}"; do
        want=$(rotations "$f" | tr ',' '\n' | while read -r r; do echo $(((r + 90) % 360)); done |
            paste -sd, - | sed 's/,/, /g')
        [ "$(rotations "inplace/$f")" = "$want" ] || fail "rotate --in-place $jobs: $f not turned"
    done
    left=$(ls inplace | wc -l)
    [ "$left" = 12 ] || fail "rotate --in-place $jobs left $left files"
done

# -o DIR writes each result under its input's base name; inputs stay.
rm -rf outdir && mkdir outdir sub && make_mixed sub/deep.pdf
cp f1.pdf keep.pdf
run rotate --to 180 -q f1.pdf sub/deep.pdf -o outdir
expect "rotate -o DIR" 0 "" ""
[ "$(rotations outdir/f1.pdf)" = "180, 180" ] || fail "-o DIR: outdir/f1.pdf [$(rotations outdir/f1.pdf)]"
[ "$(rotations outdir/deep.pdf)" = "180, 180, 180, 180" ] || fail "-o DIR: outdir/deep.pdf"
cmp -s f1.pdf keep.pdf || fail "-o DIR changed an input"
# One input and -o naming a directory: the same.
rm -rf outdir/*
run rotate --by 90 sub/deep.pdf -o outdir/
expect "rotate one file -o DIR" 0 "" ""
[ "$(rotations outdir/deep.pdf)" = "90, 180, 270, 0" ] || fail "one file -o DIR"

# --- A failing file is reported and the others are still done ---------------
: >empty.pdf
rm -rf part && mkdir part && cp f3.pdf f4.pdf part/ && cp empty.pdf part/
run rotate --by 90 -v -j 2 --in-place part/f3.pdf part/empty.pdf missing.pdf part/f4.pdf
# Each message names its file once, as it does for one file.
err_empty=$("$tool" info part/empty.pdf 2>&1)
err_missing=$("$tool" info missing.pdf 2>&1)
expect "rotate with failing files" 1 "turned 4 pages, wrote part/f3.pdf
turned 5 pages, wrote part/f4.pdf" "$err_empty
$err_missing"
[ "$err_missing" = "folvane: cannot open missing.pdf: No such file or directory" ] ||
    fail "a missing file: [$err_missing]"
[ "$(rotations part/f4.pdf)" = "90, 90, 90, 90, 90" ] || fail "a file after a failed one was not turned"
# A page range that one file lacks fails that file alone.
# The tables of the files that worked stand one empty line apart.
run info --pages 4 f1.pdf f3.pdf f10.pdf f6.pdf
expect "info with a page one file lacks" 1 "==> f3.pdf <==
pages: 4
page  rotation     width    height
   4       270       792       612

==> f6.pdf <==
pages: 4
page  rotation     width    height
   4       270       792       612" "folvane: f1.pdf: 4: no such page (document has 2 pages)
folvane: f10.pdf: 4: no such page (document has 1 page)"

# --- Many outputs committed together keep what each file was -------------------
# Each kind of target in one call, with any number of jobs: a file with its own
# mode (and, as root, owner and group) and an extended attribute, a file with
# two names (written where it stands), a symbolic link to a file (the file is
# turned, the link stays) and a file in another directory.
xattr() { # xattr FILE [VALUE]: sets user.folvane.note, or prints it
    python3 -c '
import os, sys
if len(sys.argv) > 2: os.setxattr(sys.argv[1], "user.folvane.note", sys.argv[2].encode())
else: print(os.getxattr(sys.argv[1], "user.folvane.note").decode())' "$@" 2>/dev/null
}
for jobs in "-j 1" "-j 3" ""; do
    rm -rf keep && mkdir -p keep/sub keep/far
    make_plain keep/mode.pdf 2 && chmod 0640 keep/mode.pdf
    [ "$(id -u)" != 0 ] || chown 60001:60010 keep/mode.pdf
    has_xattr=0
    xattr keep/mode.pdf kept && has_xattr=1
    make_plain keep/linked.pdf 1 && ln keep/linked.pdf keep/sub/second.pdf
    make_plain keep/far/real.pdf 3 && ln -s far/real.pdf keep/alias.pdf
    make_shapes keep/sub/deep.pdf
    before=$(stat -c '%u:%g %a' keep/mode.pdf)
    ino=$(stat -c %i keep/linked.pdf)
    # shellcheck disable=SC2086
    run rotate --by 90 -q $jobs --in-place keep/mode.pdf keep/linked.pdf keep/alias.pdf keep/sub/deep.pdf
    expect "committed together $jobs" 0 "" ""
    [ "$(stat -c '%u:%g %a' keep/mode.pdf)" = "$before" ] ||
        fail "$jobs: owner, group or mode changed: $(stat -c '%u:%g %a' keep/mode.pdf), was $before"
    [ "$has_xattr" = 0 ] || [ "$(xattr keep/mode.pdf)" = kept ] || fail "$jobs: attribute lost"
    [ "$(stat -c %i keep/linked.pdf)" = "$ino" ] && cmp -s keep/linked.pdf keep/sub/second.pdf ||
        fail "$jobs: the two names are no longer one file"
    [ -L keep/alias.pdf ] || fail "$jobs: the link was replaced"
    while read -r f want; do
        [ "$(rotations "keep/$f")" = "$want" ] || fail "$jobs: keep/$f [$(rotations "keep/$f")]"
    done <<EOF_TURNED
mode.pdf 90, 90
linked.pdf 90
far/real.pdf 90, 90, 90
sub/deep.pdf 90, 90, 90, 180, 90
EOF_TURNED
    left=$(find keep -name '.folvane-*' | wc -l)
    [ "$left" = 0 ] || fail "$jobs: $left temporary files left"
done
# Under a small descriptor limit the outputs are committed in many small
# groups: every file is still turned once and reported in the order given.
rm -rf groups && mkdir groups
names=() want=""
for i in $(seq -w 1 40); do
    make_plain "groups/g$i.pdf" 1
    names+=("groups/g$i.pdf")
    want="$want${want:+
}turned 1 page, wrote groups/g$i.pdf"
done
for jobs in "-j 1" "-j 4"; do
    # shellcheck disable=SC2086
    got=$(ulimit -n 80 && "$tool" rotate --by 90 -v $jobs --in-place "${names[@]}" 2>&1) ||
        fail "many groups $jobs: $got"
    [ "$got" = "$want" ] || fail "many groups $jobs: reports out of order or missing"
done
for f in "${names[@]}"; do
    [ "$(rotations "$f")" = 180 ] || fail "many groups: $f at [$(rotations "$f")], not turned twice"
done
[ -z "$(ls -A groups | grep -v '^g.*\.pdf$')" ] || fail "many groups: left $(ls -A groups | grep -v '\.pdf$')"
# New files in -o DIR get the mode a plain creation gives, replaced ones keep theirs.
rm -rf newdir && mkdir newdir && make_plain newdir/f2.pdf 1 && chmod 0604 newdir/f2.pdf
(umask 027 && "$tool" rotate --by 90 -q f1.pdf f2.pdf f3.pdf -o newdir) || fail "rotate -o DIR failed"
[ "$(stat -c %a newdir/f1.pdf newdir/f2.pdf newdir/f3.pdf | paste -sd' ')" = "640 604 640" ] ||
    fail "modes in -o DIR: $(stat -c %a newdir/f1.pdf newdir/f2.pdf newdir/f3.pdf | paste -sd' ')"
# A directory that refuses the rename over its files (append-only, as root can
# make one): the new bytes are written over each target where it stands.
if [ "$(id -u)" = 0 ] && command -v chattr >/dev/null; then
    rm -rf append && mkdir append && make_plain append/a.pdf 2 && make_mixed append/b.pdf
    inodes=$(stat -c %i append/a.pdf append/b.pdf | paste -sd' ')
    if chattr +a append 2>/dev/null; then
        run rotate --by 90 -q --in-place append/a.pdf append/b.pdf
        chattr -a append
        expect "rename refused" 0 "" ""
        [ "$(rotations append/a.pdf)" = "90, 90" ] && [ "$(rotations append/b.pdf)" = "90, 180, 270, 0" ] ||
            fail "rename refused: not turned [$(rotations append/a.pdf)] [$(rotations append/b.pdf)]"
        [ "$(stat -c %i append/a.pdf append/b.pdf | paste -sd' ')" = "$inodes" ] ||
            fail "rename refused: the files were replaced"
    fi
fi
# As another user in a sticky directory, a third user's file cannot be given
# to a new file: it is overwritten where it stands, the others replaced.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 0755 "$work"
    rm -rf sticky && mkdir -m 1777 sticky
    make_plain sticky/own.pdf 2 && chown 60001:60001 sticky/own.pdf
    make_plain sticky/theirs.pdf 2 && chown 60002:60002 sticky/theirs.pdf && chmod 0666 sticky/theirs.pdf
    ino=$(stat -c %i sticky/theirs.pdf)
    setpriv --reuid 60001 --regid 60001 --clear-groups "$tool" rotate --by 90 -q --in-place \
        sticky/own.pdf sticky/theirs.pdf 2>sticky.err || fail "sticky: $(cat sticky.err)"
    [ "$(rotations sticky/own.pdf)" = "90, 90" ] && [ "$(rotations sticky/theirs.pdf)" = "90, 90" ] ||
        fail "sticky: not both turned"
    [ "$(stat -c '%i %u %a' sticky/theirs.pdf)" = "$ino 60002 666" ] ||
        fail "sticky: the third user's file is not the same file: $(stat -c '%i %u %a' sticky/theirs.pdf)"
    [ "$(stat -c %u sticky/own.pdf)" = 60001 ] || fail "sticky: own file changed owner"
    [ -z "$(ls -A sticky | grep -v '\.pdf$')" ] || fail "sticky: left $(ls -A sticky)"
fi

# --- Usage errors: exit 2, nothing written -----------------------------------
mkdir -p a b && cp f1.pdf a/x.pdf && cp f2.pdf b/x.pdf
hint="Try 'folvane --help'."
rm -rf outdir && mkdir outdir
while IFS='|' read -r args message; do
    [ -n "$args" ] || continue
    cp a/x.pdf before.pdf
    # shellcheck disable=SC2086
    run $args
    expect "$args" 2 "" "folvane: $message
$hint"
    [ -z "$(ls outdir)" ] || fail "$args: wrote into outdir"
    cmp -s a/x.pdf before.pdf || fail "$args: changed an input"
done <<EOF_CASES
rotate --by 90 a/x.pdf b/x.pdf -o outdir|two inputs have the base name 'x.pdf'; they would both be written to outdir/x.pdf
rotate --by 90 a/x.pdf f2.pdf -o nodir|-o must name an existing directory when more than one INPUT is given, not 'nodir'
rotate --by 90 a/x.pdf f2.pdf ./a/x.pdf --in-place|'./a/x.pdf' names a file given before it
rotate --by 90 -j 0 a/x.pdf --in-place|-j takes a number of files to work on at once (1 or more), not '0'
info -j x a/x.pdf|-j takes a number of files to work on at once (1 or more), not 'x'
info a/x.pdf -j|option '-j' needs a value
info -q=1 a/x.pdf|unknown option '-q=1' for info
info --quiet=yes a/x.pdf|option '--quiet' takes no value
info --pages portrait-1 a/x.pdf|bad page range item 'portrait-1' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)
EOF_CASES

# --- Pages by shape ------------------------------------------------------------
make_shapes shapes.pdf
run info shapes.pdf
expect "info sizes" 0 "pages: 5
page  rotation     width    height
   1         0       842     595.5
   2         0       612       792
   3         0       500       500
   4        90       792       612
   5         0       300       500" ""
run info --json --pages landscape shapes.pdf
expect "info --pages landscape" 0 '{"pages": 5, "page_numbers": [1, 4], "rotation": [0, 90], "size": [[842, 595.5], [792, 612]]}' ""
run info --json --pages portrait,landscape,3 shapes.pdf
expect "info --pages portrait,landscape,3" 0 '{"pages": 5, "page_numbers": [2, 5, 1, 4, 3], "rotation": [0, 0, 0, 90, 0], "size": [[612, 792], [300, 500], [842, 595.5], [792, 612], [500, 500]]}' ""
# Turning the landscape pages of several files; one without any is left as it was.
cp shapes.pdf s1.pdf && cp f1.pdf s2.pdf && cp s2.pdf s2.before
run rotate --by -90 --pages landscape --in-place -v s1.pdf s2.pdf
expect "rotate --pages landscape" 0 "turned 2 pages, wrote s1.pdf
turned 0 pages, left unchanged s2.pdf" ""
[ "$(rotations s1.pdf)" = "270, 0, 0, 0, 0" ] || fail "landscape pages: s1.pdf [$(rotations s1.pdf)]"
[ "$(rotations s2.pdf)" = "0, 0" ] || fail "landscape pages: s2.pdf changed"
run info --json --pages landscape s1.pdf
expect "no landscape page after the turn" 0 '{"pages": 5, "page_numbers": [], "rotation": [], "size": []}' ""

# --- The progress line: on a terminal only, after about a second -----------------
# A named pipe holds the work back for two seconds (its read then fails, as the
# command takes regular files only), so that the work runs long.
if command -v script >/dev/null && command -v mkfifo >/dev/null; then
    for quiet in "" "-q"; do
        rm -f slow.pdf && mkfifo slow.pdf
        (sleep 2 && cat f1.pdf >slow.pdf) &
        script -qec "'$tool' info $quiet -j 2 slow.pdf f2.pdf >/dev/null" /dev/null >tty.txt 2>&1
        wait
        if [ -z "$quiet" ]; then
            grep -q "folvane: 1/2 files, 0:0[0-9] elapsed" tty.txt ||
                fail "no progress line on a terminal: [$(tr '\r\033' '|^' <tty.txt)]"
        else
            ! grep -q "files," tty.txt || fail "-q: a progress line: [$(tr '\r\033' '|^' <tty.txt)]"
        fi
    done
    rm -f slow.pdf && mkfifo slow.pdf
    (sleep 2 && cat f1.pdf >slow.pdf) &
    run rotate --by 90 -o outdir slow.pdf f1.pdf
    wait
    case "$err" in *files,*) fail "a progress line on a pipe: [$err]" ;; esac
    [ "$(rotations outdir/f1.pdf)" = "90, 90" ] || fail "slow run: f1.pdf not turned"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all batch checks passed"
