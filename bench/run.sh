#!/usr/bin/env bash
# End-to-end benchmark runner: generates the inputs once, times the folvane
# tool against cat (the copy limit) and qpdf, and prints one table.
set -uo pipefail

usage() {
    cat <<'EOF'
usage: bench/run.sh [options]

Generates the benchmark inputs (once) into a data directory, then times, for
each input, `folvane rotate --by 90` of every page and of page 1, and
`folvane info --pages z`, against `cat IN > OUT` and `qpdf --rotate=+90`.

  --quick            smallest inputs only, one run each; rotate outputs are
                     checked with qpdf --check when qpdf is present (CI smoke)
  --runs N           timed runs per command (default 5); min and median shown
  --data DIR         where inputs and scratch outputs go (default BUILD/bench-data)
  --build DIR        the build directory (default: build-bench or build, the
                     first holding bench/folvane_bench_gen)
  --folvane PATH     the folvane tool (default BUILD/tools/folvane)
  --gen PATH         the generator (default BUILD/bench/folvane_bench_gen)
  --only LIST        comma-separated shapes to run (see the generator's --list)
  --skip-qpdf-large  do not run qpdf on inputs above 200 MB
  --no-qpdf          do not run qpdf at all
  --timeout S        limit per command in seconds (default 600)
  --no-batch         leave out the batch stage (never run with --quick):
                     1,000 copies of a 20-page file turned in place by one
                     folvane call, by the same with -j 1, and by qpdf
                     --replace-input under xargs -P (CPUs); and eight Python
                     threads turning eight text-100k files against one thread
  --batch-dir DIR    where the batch stage puts its copies (default: a
                     temporary directory under TMPDIR); its file system
                     decides much of the figures
  -h, --help         this text

Exit status: 0 when every folvane command succeeded, 1 when one failed or
timed out, 2 on a usage or setup error. Times are reported, never judged.
EOF
}

die() { echo "run.sh: $*" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

quick=0 runs=5 runs_given=0 data="" build="" folvane="" gen="" only=""
skip_qpdf_large=0 no_qpdf=0 limit=600 batch=1 batch_parent=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; runs_given=1; shift ;;
        --runs=*) runs=${1#*=}; runs_given=1 ;;
        --data) [ $# -ge 2 ] || die "--data needs a value"; data=$2; shift ;;
        --data=*) data=${1#*=} ;;
        --build) [ $# -ge 2 ] || die "--build needs a value"; build=$2; shift ;;
        --build=*) build=${1#*=} ;;
        --folvane) [ $# -ge 2 ] || die "--folvane needs a value"; folvane=$2; shift ;;
        --folvane=*) folvane=${1#*=} ;;
        --gen) [ $# -ge 2 ] || die "--gen needs a value"; gen=$2; shift ;;
        --gen=*) gen=${1#*=} ;;
        --only) [ $# -ge 2 ] || die "--only needs a value"; only=$2; shift ;;
        --only=*) only=${1#*=} ;;
        --skip-qpdf-large) skip_qpdf_large=1 ;;
        --no-qpdf) no_qpdf=1 ;;
        --no-batch) batch=0 ;;
        --batch-dir) [ $# -ge 2 ] || die "--batch-dir needs a value"; batch_parent=$2; shift ;;
        --batch-dir=*) batch_parent=${1#*=} ;;
        --timeout) [ $# -ge 2 ] || die "--timeout needs a value"; limit=$2; shift ;;
        --timeout=*) limit=${1#*=} ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; die "unknown option '$1'" ;;
    esac
    shift
done
case "$runs" in ''|*[!0-9]*|0) die "--runs wants a positive whole number" ;; esac
case "$limit" in ''|*[!0-9]*|0) die "--timeout wants a positive whole number of seconds" ;; esac
if [ "$quick" = 1 ] && [ "$runs_given" = 0 ]; then runs=1; fi
if [ "$quick" = 1 ]; then batch=0; fi

if [ -z "$build" ]; then
    for b in "$root/build-bench" "$root/build"; do
        if [ -x "$b/bench/folvane_bench_gen" ]; then build=$b; break; fi
    done
    [ -n "$build" ] || die "no build with the benchmarks found; run
  cmake -S . -B build -DFOLVANE_BENCH=ON && cmake --build build"
fi
build=$(cd "$build" 2>/dev/null && pwd) || die "no build directory '$build'"
[ -n "$gen" ] || gen=$build/bench/folvane_bench_gen
[ -n "$folvane" ] || folvane=$build/tools/folvane
[ -n "$data" ] || data=$build/bench-data
[ -x "$gen" ] || die "generator '$gen' not found (build with -DFOLVANE_BENCH=ON)"
[ -x "$folvane" ] || die "folvane tool '$folvane' not found"
mkdir -p "$data/out" || die "cannot create '$data/out'"
data=$(cd "$data" && pwd)
out_dir=$data/out

timebin=""
if [ -x /usr/bin/time ]; then timebin=/usr/bin/time
else echo "run.sh: /usr/bin/time not found (apt-get install time): no peak RSS" >&2
fi
have_qpdf=0
if [ "$no_qpdf" = 0 ]; then
    if command -v qpdf >/dev/null 2>&1; then have_qpdf=1
    else echo "run.sh: qpdf not found: no qpdf column" >&2
    fi
fi

if [ "$quick" = 1 ]; then
    default_shapes="text-1k text-1k-objstm deep-1000"
else
    default_shapes="text-1k text-1k-objstm text-10k text-10k-objstm text-100k text-100k-objstm images-500m deep-1000 wide-100k"
fi
shapes=${only//,/ }
[ -n "$shapes" ] || shapes=$default_shapes
known=$("$gen" --list | awk '{print $1}')
for s in $shapes; do
    grep -qx -- "$s" <<<"$known" || die "unknown shape '$s' (known: $(echo $known))"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/folvane-bench.XXXXXX") || die "mktemp failed"
trap 'rm -rf "$scratch"; rm -f "$out_dir"/*.pdf' EXIT

log() { echo "$*" >&2; }

# ---- inputs --------------------------------------------------------------

log "== inputs in $data"
for s in $shapes; do
    f=$data/$s.pdf
    if [ -s "$f" ] && [ ! "$gen" -nt "$f" ]; then
        log "$s: present ($(stat -c %s "$f" | awk '{ printf "%.1f", $1 / 1e6 }') MB)"
        continue
    fi
    "$gen" "$s" "$f" || die "generating $s failed"
    if [ "$quick" = 1 ] && [ "$have_qpdf" = 1 ]; then
        qpdf --check "$f" >/dev/null 2>&1
        rc=$?
        [ $rc = 0 ] || [ $rc = 3 ] || die "qpdf --check refuses the generated $s (status $rc)"
    fi
done

# ---- measuring -----------------------------------------------------------

# The wall clock in nanoseconds, in REPLY: bash's own clock when it has one
# (no fork around the timed command), else date.
clock_ns() {
    if [ -n "${EPOCHREALTIME:-}" ]; then
        local t=${EPOCHREALTIME/[.,]/}
        REPLY=${t}000
    else
        REPLY=$(date +%s%N)
    fi
}

# m_status: ok, fail or timeout; m_min, m_med: seconds; m_rss: KiB or "".
m_status="" m_min="" m_med="" m_rss=""
failures=0

# measure OUT SINK WANT_RSS CMD...: one untimed warm-up run (under
# /usr/bin/time -v when WANT_RSS is 1; none when it is 2), then $runs timed
# runs. OUT, unless "-", is removed before each run; SINK takes stdout.
measure() {
    local out=$1 sink=$2 want_rss=$3
    shift 3
    local -a times=()
    local rc t0 t1 i
    m_status=ok m_min="" m_med="" m_rss=""
    if [ "$want_rss" != 2 ]; then
        [ "$out" = - ] || rm -f "$out"
        if [ "$want_rss" = 1 ] && [ -n "$timebin" ]; then
            "$timebin" -v -o "$scratch/time.txt" timeout -k 10 "$limit" "$@" >"$sink" 2>"$scratch/err.txt"
            rc=$?
            m_rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time.txt")
        else
            timeout -k 10 "$limit" "$@" >"$sink" 2>"$scratch/err.txt"
            rc=$?
        fi
        if ! status_ok "$rc" "$1"; then return; fi
    fi
    for ((i = 0; i < runs; i++)); do
        [ "$out" = - ] || rm -f "$out"
        clock_ns; t0=$REPLY
        timeout -k 10 "$limit" "$@" >"$sink" 2>"$scratch/err.txt"
        rc=$?
        clock_ns; t1=$REPLY
        if ! status_ok "$rc" "$1"; then return; fi
        times+=("$(( t1 - t0 ))")
    done
    read -r m_min m_med < <(printf '%s\n' "${times[@]}" | sort -n | awk '
        { v[NR] = $1 }
        END {
            med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.4f %.4f\n", v[1] / 1e9, med / 1e9
        }')
}

# status_ok RC PROGRAM: sets m_status; qpdf's 3 means it only warned.
status_ok() {
    local rc=$1 prog=$2
    if [ "$rc" = 0 ] || { [ "$rc" = 3 ] && [ "$(basename "$prog")" = qpdf ]; }; then return 0; fi
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then m_status=timeout; else m_status=fail; fi
    m_min="" m_med=""
    log "   $(basename "$prog") exited with status $rc: $(head -c 300 "$scratch/err.txt" | tr '\n' ' ')"
    return 1
}

# cell: the median, or the failure word.
cell() { if [ "$m_status" = ok ]; then echo "$m_med"; else echo "$m_status"; fi; }

detail() { log "$(printf '   %-13s min %9s  median %9s  %s' "$1" "${m_min:--}" "${m_med:--}" "$m_status")"; }

rows=()
results=$data/results.tsv
printf 'input\tmb\tfolvane_all\tfolvane_one\tfolvane_info\tcat\tqpdf\trss_rotate_kib\trss_info_kib\n' >"$results"

log "== timing: $runs run(s) per command, limit ${limit}s, outputs in $out_dir"
for s in $shapes; do
    in=$data/$s.pdf
    out=$out_dir/$s.pdf
    bytes=$(stat -c %s "$in")
    mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
    log "-- $s ($mb MB)"

    measure "$out" "$out" 0 cat "$in"
    detail cat; c_cat=$(cell); cat_med=$m_med

    measure "$out" /dev/null 1 "$folvane" rotate --by 90 "$in" -o "$out"
    detail folvane-all; c_all=$(cell); all_med=$m_med; rss_rot=$m_rss
    [ "$m_status" = ok ] || failures=$((failures + 1))
    if [ "$m_status" = ok ] && [ "$quick" = 1 ] && [ "$have_qpdf" = 1 ]; then
        qpdf --check "$out" >/dev/null 2>&1
        rc=$?
        if [ $rc != 0 ] && [ $rc != 3 ]; then
            log "   qpdf --check refuses the rotated $s (status $rc)"
            failures=$((failures + 1))
        fi
    fi

    measure "$out" /dev/null 0 "$folvane" rotate --by 90 --pages 1 "$in" -o "$out"
    detail folvane-one; c_one=$(cell)
    [ "$m_status" = ok ] || failures=$((failures + 1))

    measure - /dev/null 1 "$folvane" info --pages z "$in"
    detail folvane-info; c_info=$(cell); rss_info=$m_rss
    [ "$m_status" = ok ] || failures=$((failures + 1))

    c_qpdf=- qpdf_med=""
    if [ "$have_qpdf" = 1 ]; then
        if [ "$skip_qpdf_large" = 1 ] && [ "$bytes" -gt 200000000 ]; then
            c_qpdf=skipped
        else
            measure "$out" /dev/null 2 qpdf --rotate=+90 "$in" "$out"
            detail qpdf; c_qpdf=$(cell); qpdf_med=$m_med
        fi
    fi
    rm -f "$out"

    rows+=("$(awk -v s="$s" -v mb="$mb" -v all="$c_all" -v one="$c_one" -v info="$c_info" \
        -v cat="$c_cat" -v qp="$c_qpdf" -v allm="$all_med" -v catm="$cat_med" -v qm="$qpdf_med" \
        -v rr="$rss_rot" -v ri="$rss_info" -v bytes="$bytes" '
        function ratio(a, b) { return (a != "" && b != "" && b + 0 > 0) ? sprintf("%.2f", a / b) : "-" }
        function rssmb(k) { return k != "" ? sprintf("%.1f", k * 1024 / 1e6) : "-" }
        function rssx(k) { return k != "" ? sprintf("%.2f", k * 1024 / bytes) : "-" }
        BEGIN {
            spm = (allm != "" && mb + 0 > 0) ? sprintf("%.5f", allm / mb) : "-"
            printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", s, mb, all, one, info,
                cat, qp, ratio(allm, catm), ratio(qm, allm), rssmb(rr), rssx(rr), rssmb(ri), rssx(ri), spm
        }')")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" "$mb" "$c_all" "$c_one" "$c_info" "$c_cat" \
        "$c_qpdf" "${rss_rot:--}" "${rss_info:--}" >>"$results"
done

# ---- table ---------------------------------------------------------------

# Lines up tab-separated columns: the first to the left, the rest to the right.
align() {
    awk -F'\t' '
        { for (i = 1; i <= NF; i++) { c[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) }
          if (NF > nf) nf = NF }
        END {
            for (r = 1; r <= NR; r++) {
                line = sprintf("%-" w[1] "s", c[r, 1])
                for (i = 2; i <= nf; i++) line = line sprintf("  %" w[i] "s", c[r, i])
                print line
            }
        }'
}

echo
echo "folvane: $folvane"
echo "median wall seconds of $runs run(s); RSS is peak resident memory; x in = RSS / input size"
{
    printf 'input\tMB\tall s\tone s\tinfo s\tcat s\tqpdf s\tall/cat\tqpdf/all\trot RSS MB\trot x in\tinfo RSS MB\tinfo x in\tall s/MB\n'
    printf '%s\n' "${rows[@]}"
} | align
echo
echo "raw figures: $results"

# ---- batch stage ---------------------------------------------------------

# batch_time CMD...: refreshes the 1,000 copies, then runs CMD in the copies'
# directory (the refresh is not timed); the wall seconds in REPLY, or "fail".
batch_time() {
    local t0 t1 rc
    rm -rf "$batch_dir" && mkdir -p "$batch_dir" || return 1
    (cd "$batch_dir" && for i in $(seq -w 1 1000); do cp "$batch_src" "copy-$i.pdf"; done)
    clock_ns; t0=$REPLY
    (cd "$batch_dir" && timeout "$limit" "$@") >/dev/null 2>"$scratch/batch.err"
    rc=$?
    clock_ns; t1=$REPLY
    if [ $rc != 0 ]; then
        log "   failed (status $rc): $* $(head -c 300 "$scratch/batch.err")"
        REPLY=fail
        return 0
    fi
    REPLY=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
}

# batch_median LABEL CMD...: the median of batch_runs runs, in REPLY.
batch_median() {
    local label=$1 times=() r
    shift
    for ((r = 0; r < batch_runs; r++)); do
        batch_time "$@"
        [ "$REPLY" != fail ] || { failures=$((failures + 1)); REPLY=""; return; }
        times+=("$REPLY")
    done
    REPLY=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    log "   $label: ${times[*]} s"
}

# ratio A B: A / B with two decimals, or "-".
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "" && b != "" && b + 0 > 0) ? sprintf("%.2f", a / b) : "-" }'; }

if [ "$batch" = 1 ]; then
    cpus=$(nproc)
    batch_runs=$runs
    [ "$batch_runs" -le 3 ] || batch_runs=3
    batch_src=$data/text-20.pdf
    [ -s "$batch_src" ] && [ ! "$gen" -nt "$batch_src" ] || "$gen" text-20 "$batch_src" ||
        die "generating text-20 failed"
    if [ -n "$batch_parent" ]; then
        batch_dir=$(mktemp -d "$batch_parent/folvane-batch.XXXXXX") || die "cannot use '$batch_parent'"
    else
        batch_dir=$scratch/batch
    fi
    batch_fs=$(df -PT "$(dirname "$batch_dir")" 2>/dev/null | awk 'NR == 2 { print $2 }')
    log "== batch: 1,000 copies of text-20 turned in place, $batch_runs run(s) each, $cpus CPUs"
    # The commands are expanded by sh in the copies' directory.
    batch_median "folvane (one call)" sh -c '"$1" rotate -q --by 90 --in-place copy-*.pdf' \
        sh "$folvane"
    b_all=$REPLY
    batch_median "folvane -j 1" sh -c '"$1" rotate -q -j 1 --by 90 --in-place copy-*.pdf' \
        sh "$folvane"
    b_one=$REPLY
    b_qpdf=""
    if [ "$have_qpdf" = 1 ]; then
        batch_median "qpdf under xargs -P $cpus" sh -c \
            'printf "%s\0" copy-*.pdf | xargs -0 -n 1 -P "$1" qpdf --rotate=+90 --replace-input' \
            sh "$cpus"
        b_qpdf=$REPLY
    fi
    rm -rf "$batch_dir"

    py_one="" py_threads=""
    lib=$build/libfolvane.so
    if command -v python3 >/dev/null 2>&1 && [ -e "$lib" ]; then
        big=$data/text-100k.pdf
        [ -s "$big" ] && [ ! "$gen" -nt "$big" ] || "$gen" text-100k "$big" ||
            die "generating text-100k failed"
        mkdir -p "$scratch/py" || die "cannot create $scratch/py"
        py_inputs=()
        for i in 1 2 3 4 5 6 7 8; do
            cp "$big" "$scratch/py/in-$i.pdf" && py_inputs+=("$scratch/py/in-$i.pdf")
        done
        log "== Python: eight text-100k files, one thread against eight"
        if FOLVANE_LIBRARY=$lib python3 "$here/py_threads.py" "$scratch/py" "$batch_runs" \
            "${py_inputs[@]}" >"$scratch/py.tsv" 2>"$scratch/py.err"; then
            py_one=$(awk -F'\t' '$1 == "one_thread" { print $2 }' "$scratch/py.tsv")
            py_threads=$(awk -F'\t' '$1 == "threads" { print $2 }' "$scratch/py.tsv")
        else
            log "   failed: $(head -c 300 "$scratch/py.err")"
            failures=$((failures + 1))
        fi
        rm -rf "$scratch/py"
    else
        log "   python3 or $lib missing: no Python figures"
    fi

    echo
    echo "batch: 1,000 copies of a 20-page file in one directory (${batch_fs:-unknown} file system), every page turned in place; $cpus CPUs; median of $batch_runs"
    {
        printf 'what\tseconds\tspeed-up\ttarget\n'
        printf 'folvane rotate --in-place (one call)\t%s\t-\t-\n' "${b_all:--}"
        printf 'folvane rotate --in-place -j 1\t%s\t%s\t>= %s\n' "${b_one:--}" "$(ratio "$b_one" "$b_all")" \
            "$(awk -v c="$cpus" 'BEGIN { printf "%.1f", 0.6 * c }')"
        printf 'xargs -P %s qpdf --rotate=+90 --replace-input\t%s\t%s\t>= 5\n' "$cpus" "${b_qpdf:--}" \
            "$(ratio "$b_qpdf" "$b_all")"
        printf 'Python, eight threads (eight text-100k files)\t%s\t-\t-\n' "${py_threads:--}"
        printf 'Python, one thread doing all eight\t%s\t%s\t>= 3\n' "${py_one:--}" \
            "$(ratio "$py_one" "$py_threads")"
    } | align
    echo "speed-up: that row's time over the row it is compared with (folvane's one call, Python's eight threads)"
fi

if [ "$failures" -gt 0 ]; then
    echo "run.sh: $failures folvane command(s) failed" >&2
    exit 1
fi
exit 0
