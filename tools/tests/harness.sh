# The shared part of the command's shell tests: a scratch directory to work
# in, and run/expect/fail helpers over "$tool". Sourced after tool is set.
# harness_start NAME: makes and enters the scratch directory, removed on exit.
harness_start() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    failures=0
}

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run ARGS... runs the command; sets rc, out and err.
run() {
    "$tool" "$@" >"$work/.stdout" 2>"$work/.stderr"
    rc=$?
    out=$(cat "$work/.stdout")
    err=$(cat "$work/.stderr")
}

# expect WHAT RC STDOUT STDERR: compares the last run with what was expected.
expect() {
    [ "$rc" = "$2" ] || fail "$1: exit $rc, expected $2 (stderr: $err)"
    [ "$out" = "$3" ] || fail "$1: stdout was [$out], expected [$3]"
    [ "$err" = "$4" ] || fail "$1: stderr was [$err], expected [$4]"
}

# rotations FILE: the effective rotations of every page ("0, 90"), by "folvane info --json".
rotations() {
    "$tool" info --json "$1" 2>&1 | sed -n 's/.*"rotation": \[\([^]]*\)\].*/\1/p'
}
