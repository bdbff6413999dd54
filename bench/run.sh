#!/usr/bin/env bash
# End-to-end benchmark runner: generates the inputs once, times the folvane
# tool against the copy and read limits, qpdf and mutool, and prints tables.
set -uo pipefail

usage() {
    cat <<'EOF'
usage: bench/run.sh [options]

Generates the benchmark inputs (once) into a data directory, then times, for
each input and in the same rounds:

  copy    cat IN > OUT && sync OUT        the durable copy, limit of a rewrite
  all     folvane rotate --by 90 IN -o OUT
  one     folvane rotate --by 90 --pages 1 IN -o OUT
  read    cat IN > /dev/null              the read, limit of an answer
  info    folvane info IN
  last    folvane info --pages z IN
  qpdf    qpdf --rotate=+90 IN OUT
  mutool  mutool run ROTATE.js IN OUT     (a rotate script written at run time)
  incr    folvane rotate --incremental --by 90 --pages 1 COPY --in-place
                                          (not with --quick: a copy of IN made
                                          untimed grows by one update a run)
  incro   folvane rotate --incremental --by 90 --pages 1 IN -o OUT
                                          (not with --quick: the kernel's copy
                                          of IN with the update after it)

  --quick            smallest inputs only, one run each; outputs are checked
                     with qpdf --check when qpdf is present (CI smoke)
  --runs N           timed rounds of the folvane and limit commands (default 7)
  --peer-runs N      timed runs of qpdf and mutool (default 3, at most --runs)
  --data DIR         where inputs and scratch outputs go (default BUILD/bench-data)
  --build DIR        the build directory (default: build-bench or build, the
                     first holding bench/folvane_bench_gen)
  --folvane PATH     the folvane tool (default BUILD/tools/folvane)
  --gen PATH         the generator (default BUILD/bench/folvane_bench_gen)
  --only LIST        comma-separated shapes to run (see the generator's --list)
  --skip-qpdf-large  do not run qpdf on inputs above 200 MB
  --no-qpdf          do not run qpdf at all
  --no-mutool        do not run mutool at all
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

Markdown tables go to stdout (and DATA/table.md), the per-command log with
minimum and median to stderr, the raw figures to DATA/results.tsv.
Exit status: 0 when every folvane command succeeded, 1 when one failed, timed
out or (in --quick) wrote a file qpdf refuses, or when a peer's output has
other rotations than folvane's; 2 on a usage or setup error. Times are
reported, never judged.
EOF
}

die() { echo "run.sh: $*" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

quick=0 runs=7 runs_given=0 peer_runs=3 peer_given=0 data="" build="" folvane="" gen=""
only="" skip_qpdf_large=0 no_qpdf=0 no_mutool=0 limit=600 batch=1 batch_parent=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; runs_given=1; shift ;;
        --runs=*) runs=${1#*=}; runs_given=1 ;;
        --peer-runs) [ $# -ge 2 ] || die "--peer-runs needs a value"; peer_runs=$2; peer_given=1; shift ;;
        --peer-runs=*) peer_runs=${1#*=}; peer_given=1 ;;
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
        --no-mutool) no_mutool=1 ;;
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
case "$peer_runs" in ''|*[!0-9]*|0) die "--peer-runs wants a positive whole number" ;; esac
case "$limit" in ''|*[!0-9]*|0) die "--timeout wants a positive whole number of seconds" ;; esac
if [ "$quick" = 1 ]; then
    [ "$runs_given" = 1 ] || runs=1
    [ "$peer_given" = 1 ] || peer_runs=1
fi
[ "$peer_runs" -le "$runs" ] || peer_runs=$runs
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

notes=()
timebin=""
if [ -x /usr/bin/time ]; then timebin=/usr/bin/time
else notes+=("/usr/bin/time not found (apt-get install time): no peak RSS")
fi
have_qpdf=0
if [ "$no_qpdf" = 1 ]; then notes+=("qpdf not run (--no-qpdf)")
elif command -v qpdf >/dev/null 2>&1; then have_qpdf=1
else notes+=("qpdf not found (apt-get install qpdf): no qpdf column")
fi
have_mutool=0
if [ "$no_mutool" = 1 ]; then notes+=("mutool not run (--no-mutool)")
elif command -v mutool >/dev/null 2>&1; then have_mutool=1
else notes+=("mutool not found (apt-get install mupdf-tools): no mutool column")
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
trap 'exit 130' INT TERM

log() { echo "$*" >&2; }
for n in "${notes[@]}"; do log "run.sh: $n"; done

# mutool has no rotate subcommand: this script walks the page tree itself
# (iteratively, each node once, /Rotate inherited from the nearest ancestor)
# and sets every page to its rotation turned by 90, as the other tools do.
rotate_js=$scratch/rotate.js
cat >"$rotate_js" <<'EOF'
var doc = new PDFDocument(scriptArgs[0]);
var seen = {};
var stack = [[doc.getTrailer().get("Root").get("Pages"), 0]];
while (stack.length > 0) {
    var top = stack.pop(), node = top[0], r = top[1];
    if (node === undefined || !node.isDictionary()) continue;
    if (node.isIndirect()) {
        var id = node.asIndirect();
        if (seen[id]) continue;
        seen[id] = true;
    }
    var v = node.get("Rotate");
    if (v !== undefined && v.isNumber()) r = v.valueOf();
    var kids = node.get("Kids");
    if (kids !== undefined && kids.isArray()) {
        for (var i = kids.length - 1; i >= 0; i--) stack.push([kids.get(i), r]);
    } else {
        node.put("Rotate", (((r + 90) % 360) + 360) % 360);
    }
}
doc.save(scriptArgs[1], "");
EOF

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

# The durable copy as a shell user runs it; a function, so that it costs no
# more processes than cat and sync.
durable_copy() { cat "$1" >"$2" && sync "$2"; }

# set_cmd ID: the command line of ID for the current input in CMD, the file it
# writes (or "-") in OUTF, where its stdout goes in SINK.
set_cmd() {
    OUTF=- SINK=/dev/null
    case "$1" in
        copy) OUTF=$out_dir/$s.copy.pdf; CMD=(durable_copy "$in" "$OUTF") ;;
        all) OUTF=$out_dir/$s.all.pdf; CMD=("$folvane" rotate --by 90 "$in" -o "$OUTF") ;;
        one) OUTF=$out_dir/$s.one.pdf; CMD=("$folvane" rotate --by 90 --pages 1 "$in" -o "$OUTF") ;;
        read) CMD=(cat "$in") ;;
        info) CMD=("$folvane" info "$in") ;;
        last) CMD=("$folvane" info --pages z "$in") ;;
        qpdf) OUTF=$out_dir/$s.qpdf.pdf; CMD=(qpdf --rotate=+90 "$in" "$OUTF") ;;
        mutool) OUTF=$out_dir/$s.mutool.pdf; CMD=(mutool run "$rotate_js" "$in" "$OUTF") ;;
        incr) CMD=("$folvane" rotate --incremental --by 90 --pages 1 "$incr_in" --in-place) ;;
        incro) OUTF=$out_dir/$s.incro.pdf; CMD=("$folvane" rotate --incremental --by 90 --pages 1 "$in" -o "$OUTF") ;;
    esac
}

# The time limit. A wrapper such as timeout(1) costs a millisecond or two per
# run, which is a tenth of reading the larger inputs, so the timed commands run
# bare and one watchdog, started once, holds the limit: each run hands it the
# run's process group (job control puts every job in its own) on one FIFO and
# a token on another when the run ends; a run without its token in time is
# killed. Both FIFOs are opened read-write, so reading them never meets EOF.
set -m
mkfifo "$scratch/pid.fifo" "$scratch/done.fifo" || die "mkfifo failed"
exec {pid_fd}<>"$scratch/pid.fifo" {done_fd}<>"$scratch/done.fifo"
watchdog() {
    local victim
    while read -r victim <&"$pid_fd"; do
        if ! read -r -t "$limit" -u "$done_fd"; then
            kill -KILL -- "-$victim" 2>/dev/null
            read -r -u "$done_fd"
        fi
    done
}
watchdog </dev/null >/dev/null 2>&1 &
dog=$!
disown "$dog"
job=""
trap '[ -z "$job" ] || kill -KILL -- "-$job" 2>/dev/null; kill "$dog" 2>/dev/null
      rm -rf "$scratch"; rm -f "$out_dir"/*.pdf' EXIT
trap 'exit 130' INT TERM

# Per command of the current input: status (ok, fail, timeout), the times of
# its runs in nanoseconds, its largest peak RSS in KiB.
declare -A st times rss

# run_cmd ID TIMED: one run of ID, its output removed first. The warm-up run
# (TIMED 0) and every run of qpdf and mutool go through /usr/bin/time for the
# peak RSS; a timed run adds its wall time. A failure is logged and ends that
# command's runs for this input.
run_cmd() {
    local id=$1 timed=$2 rc t0 t1 k
    local -a wrap=()
    [ "${st[$id]}" = ok ] || return
    set_cmd "$id"
    [ "$OUTF" = - ] || rm -f "$OUTF"
    rm -f "$scratch/rss.txt"
    if [ -n "$timebin" ] && [ "$id" != copy ] &&
        { [ "$timed" = 0 ] || [ "$id" = qpdf ] || [ "$id" = mutool ]; }; then
        wrap=("$timebin" -f %M -o "$scratch/rss.txt")
    fi
    clock_ns; t0=$REPLY
    "${wrap[@]}" "${CMD[@]}" </dev/null >"$SINK" 2>"$scratch/err.txt" &
    job=$!
    echo "$job" >&"$pid_fd"
    wait "$job" 2>/dev/null
    rc=$?
    clock_ns; t1=$REPLY
    job=""
    echo >&"$done_fd"
    if [ ${#wrap[@]} -gt 0 ]; then
        k=$(tail -n 1 "$scratch/rss.txt" 2>/dev/null)
        case "$k" in ''|*[!0-9]*) ;; *) [ "$k" -le "${rss[$id]:-0}" ] || rss[$id]=$k ;; esac
    fi
    # qpdf's 3 means it only warned.
    if [ "$rc" != 0 ] && ! { [ "$rc" = 3 ] && [ "$id" = qpdf ]; }; then
        if [ $((t1 - t0)) -ge $((limit * 1000000000)) ]; then st[$id]=timeout; else st[$id]=fail; fi
        log "   $id exited with status $rc: $(head -c 300 "$scratch/err.txt" | tr '\n' ' ')"
        return
    fi
    [ "$timed" = 1 ] && times[$id]+="$((t1 - t0)) "
}

# stats ID: "MIN MEDIAN" in seconds of the timed runs, or "- -".
stats() {
    if [ "${st[$1]}" != ok ] || [ -z "${times[$1]:-}" ]; then echo "- -"; return; fi
    printf '%s\n' ${times[$1]} | sort -n | awk '
        { v[NR] = $1 }
        END {
            med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.6f %.6f\n", v[1] / 1e9, med / 1e9
        }'
}

# same_rotations ID: whether ID's output has the rotations of folvane's.
same_rotations() {
    set_cmd "$1"
    timeout -k 10 "$limit" "$folvane" info "$OUTF" >"$scratch/peer.txt" 2>&1 &&
        cmp -s "$scratch/peer.txt" "$scratch/expected.txt"
}

failures=0
results=$data/results.tsv
printf 'input\tbytes\tcommand\tstatus\truns\tmin_s\tmedian_s\tpeak_rss_kib\ttimes_s\n' >"$results"
declare -A MED RSSK MB BYTES GROWTH
measured=()

log "== timing: $runs round(s), qpdf and mutool $peer_runs, limit ${limit}s per command, outputs in $out_dir"
for s in $shapes; do
    in=$data/$s.pdf
    bytes=$(stat -c %s "$in")
    mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
    log "-- $s ($mb MB)"
    ids="copy all one read info last"
    # The incremental stage: an untimed copy of the input, appended to in place.
    incr_in=$out_dir/$s.incr-input.pdf
    if [ "$quick" = 0 ]; then
        cp "$in" "$incr_in" && ids+=" incr incro"
    fi
    peers=""
    if [ "$have_qpdf" = 1 ]; then
        if [ "$skip_qpdf_large" = 1 ] && [ "$bytes" -gt 200000000 ]; then
            log "   qpdf skipped (--skip-qpdf-large)"
        else
            peers+=" qpdf"
        fi
    fi
    [ "$have_mutool" = 1 ] && peers+=" mutool"
    st=() times=() rss=()
    for id in $ids $peers; do st[$id]=ok; done

    # One untimed warm-up round of the fast commands, then rounds in which
    # every command runs once, so that the limits and folvane see the same
    # machine; the slow peers run in the first rounds only.
    for id in $ids; do run_cmd "$id" 0; done
    if [ "$quick" = 0 ] && [ "${st[incr]:-}" = ok ]; then
        GROWTH[$s]=$(($(stat -c %s "$incr_in") - bytes))
        # The update reads back with the page turned, by folvane and qpdf.
        r_in=$("$folvane" info --pages 1 "$in" | awk 'NR == 3 { print $2 }')
        r_out=$("$folvane" info --pages 1 "$incr_in" | awk 'NR == 3 { print $2 }')
        if [ "$r_out" != $(((r_in + 90) % 360)) ]; then
            log "   the incremental update of $s reads rotation $r_out (input $r_in)"
            failures=$((failures + 1))
        fi
    fi
    if [ "${st[all]}" = ok ]; then
        set_cmd all
        timeout -k 10 "$limit" "$folvane" info "$OUTF" >"$scratch/expected.txt" 2>&1
        if [ "$quick" = 1 ] && [ "$have_qpdf" = 1 ]; then
            for id in all one; do
                [ "${st[$id]}" = ok ] || continue
                set_cmd "$id"
                qpdf --check "$OUTF" >/dev/null 2>&1
                rc=$?
                if [ $rc != 0 ] && [ $rc != 3 ]; then
                    log "   qpdf --check refuses folvane's $id output for $s (status $rc)"
                    failures=$((failures + 1))
                fi
            done
        fi
    fi
    for ((round = 1; round <= runs; round++)); do
        for id in $ids; do run_cmd "$id" 1; done
        if [ "$round" -le "$peer_runs" ]; then
            for id in $peers; do
                run_cmd "$id" 1
                if [ "$round" = 1 ] && [ "${st[$id]}" = ok ] && [ "${st[all]}" = ok ] &&
                    ! same_rotations "$id"; then
                    log "   $id's output for $s has other rotations than folvane's"
                    failures=$((failures + 1))
                fi
            done
        fi
    done
    rm -f "$out_dir/$s".*.pdf "$incr_in"

    for id in $ids $peers; do
        [ "${st[$id]}" = ok ] || rss[$id]=""
        read -r mn md < <(stats "$id")
        n=$(wc -w <<<"${times[$id]:-}")
        log "$(printf '   %-7s min %9s  median %9s  peak RSS %8s KiB  %s' "$id" "$mn" "$md" "${rss[$id]:--}" "${st[$id]}")"
        secs=$(for ns in ${times[$id]:-}; do echo "$ns"; done | awk '{ printf "%s%.6f", (NR > 1 ? " " : ""), $1 / 1e9 }')
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" "$bytes" "$id" "${st[$id]}" "$n" "$mn" "$md" \
            "${rss[$id]:--}" "$secs" >>"$results"
        case "$id" in all|one|info|last|incr|incro) [ "${st[$id]}" = ok ] || failures=$((failures + 1)) ;; esac
        if [ "${st[$id]}" = ok ]; then MED[$s:$id]=$md; else MED[$s:$id]=${st[$id]}; fi
        RSSK[$s:$id]=${rss[$id]:-}
    done
    MB[$s]=$mb
    BYTES[$s]=$bytes
    measured+=("$s")
done

# ---- tables --------------------------------------------------------------

# fmt SECONDS: a time to three significant digits, or the word as it is.
# ratio A B: A / B as "2.45×". rss_x KIB BYTES: peak RSS as a multiple of the input.
tables() {
    local s
    for s in "${measured[@]}"; do
        printf '%s\t%s\t%s' "$s" "${MB[$s]}" "${BYTES[$s]}"
        for id in copy all one read info last qpdf mutool; do
            printf '\t%s\t%s' "${MED[$s:$id]:--}" "${RSSK[$s:$id]:--}"
        done
        printf '\n'
    done | awk -F'\t' -v runs="$runs" -v peer_runs="$peer_runs" -v mut="$have_mutool" -v qp="$have_qpdf" '
        function num(x) { return x ~ /^[0-9.]+$/ }
        function fmt(x) {
            if (!num(x)) return x
            return sprintf("%.3g", x)
        }
        function ratio(a, b) { return (num(a) && num(b) && b > 0) ? sprintf("%.2f×", a / b) : "-" }
        function rssmb(k) { return num(k) ? sprintf("%.0f", k * 1024 / 1e6) : "-" }
        function rssx(k, bytes) { return num(k) ? sprintf("%.2f", k * 1024 / bytes) : "-" }
        function spm(t, mb) { return (num(t) && mb > 0) ? t / mb : "" }
        {
            n++; name[n] = $1; mb[n] = $2; bytes[n] = $3
            i = 4
            split("copy all one read info last qpdf mutool", ids, " ")
            for (j = 1; j <= 8; j++) { med[n, ids[j]] = $i; rss[n, ids[j]] = $(i + 1); i += 2 }
            row[$1] = n
        }
        END {
            printf "Rotations against the durable copy (`cat IN > OUT && sync OUT`); medians of %d run(s), qpdf and mutool of %d:\n\n", runs, peer_runs
            print "| input | MB | durable copy s | folvane all s | all / copy | folvane page 1 s | page 1 / copy | qpdf s | qpdf / folvane | mutool s | mutool / folvane | peak RSS MB | RSS / input |"
            print "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
            for (r = 1; r <= n; r++) {
                printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name[r], mb[r],
                    fmt(med[r, "copy"]), fmt(med[r, "all"]), ratio(med[r, "all"], med[r, "copy"]),
                    fmt(med[r, "one"]), ratio(med[r, "one"], med[r, "copy"]),
                    fmt(med[r, "qpdf"]), ratio(med[r, "qpdf"], med[r, "all"]),
                    fmt(med[r, "mutool"]), ratio(med[r, "mutool"], med[r, "all"]),
                    rssmb(rss[r, "all"]), rssx(rss[r, "all"], bytes[r])
            }
            printf "\nRead-only answers against the read (`cat IN > /dev/null`); medians of %d run(s):\n\n", runs
            print "| input | MB | read s | folvane info s | info / read | last page s | last / read | info peak RSS MB | RSS / input |"
            print "|---|--:|--:|--:|--:|--:|--:|--:|--:|"
            for (r = 1; r <= n; r++) {
                printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name[r], mb[r],
                    fmt(med[r, "read"]), fmt(med[r, "info"]), ratio(med[r, "info"], med[r, "read"]),
                    fmt(med[r, "last"]), ratio(med[r, "last"], med[r, "read"]),
                    rssmb(rss[r, "info"]), rssx(rss[r, "info"], bytes[r])
            }
            # Scaling: every measured X-100k shape whose X-10k form was measured too.
            ns = 0
            for (r = 1; r <= n; r++) {
                big = name[r]
                if (big !~ /-100k/) continue
                small = big; sub(/-100k/, "-10k", small)
                if (!(small in row)) continue
                ns++; sb[ns] = r; ss[ns] = row[small]
            }
            if (ns > 0) {
                print "\nScaling from 10,000 to 100,000 pages, in milliseconds per MB of input:\n"
                print "| input | rotate all 10k | rotate all 100k | 100k / 10k | info 10k | info 100k | 100k / 10k | last page 10k | last page 100k | 100k / 10k |"
                print "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
                for (k = 1; k <= ns; k++) {
                    b = sb[k]; a = ss[k]; label = name[b]; sub(/-100k/, "", label)
                    line = "| " label
                    split("all info last", cols, " ")
                    for (c = 1; c <= 3; c++) {
                        x = spm(med[a, cols[c]], mb[a]); y = spm(med[b, cols[c]], mb[b])
                        line = line sprintf(" | %s | %s | %s", x == "" ? "-" : sprintf("%.3f", x * 1000),
                            y == "" ? "-" : sprintf("%.3f", y * 1000), ratio(y, x))
                    }
                    print line " |"
                }
            }
        }'
}

# The incremental stage: one page appended in place against the durable copy.
incr_table() {
    local s any=0
    for s in "${measured[@]}"; do [ -n "${GROWTH[$s]:-}" ] && any=1; done
    [ "$any" = 1 ] || return 0
    printf '\nOne page turned incrementally in place (`rotate --incremental --by 90 --pages 1 COPY --in-place`) and to another file (`-o OUT`, the input copied by the kernel) against the durable copy, medians:\n\n'
    printf '| input | MB | in place (s) | -o (s) | copy (s) | in place / copy | -o / copy | growth (bytes) | peak RSS in place / -o (KiB) |\n'
    printf '|---|--:|--:|--:|--:|--:|--:|--:|--:|\n'
    for s in "${measured[@]}"; do
        [ -n "${GROWTH[$s]:-}" ] || continue
        awk -v s="$s" -v mb="${MB[$s]}" -v i="${MED[$s:incr]}" -v o="${MED[$s:incro]:--}" \
            -v c="${MED[$s:copy]}" -v g="${GROWTH[$s]}" -v r="${RSSK[$s:incr]:--}" \
            -v ro="${RSSK[$s:incro]:--}" 'BEGIN {
                q = (i + 0 > 0 && c + 0 > 0) ? sprintf("%.2f%%", 100 * i / c) : "-"
                qo = (o + 0 > 0 && c + 0 > 0) ? sprintf("%.2f%%", 100 * o / c) : "-"
                printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s / %s |\n", s, mb, i, o, c, q, qo, g, r, ro
            }'
    done
}

out_table=$data/table.md
{
    tables
    incr_table
    for n in "${notes[@]}"; do printf '\n%s\n' "$n"; done
} >"$out_table"
echo
cat "$out_table"
echo
echo "tables: $out_table; raw figures: $results"

# ---- batch stage ---------------------------------------------------------

# batch_time CMD...: refreshes the 1,000 copies and syncs them, then runs CMD
# in the copies' directory (the refresh is not timed); the wall seconds in REPLY, or "fail".
batch_time() {
    local t0 t1 rc
    rm -rf "$batch_dir" && mkdir -p "$batch_dir" || return 1
    (cd "$batch_dir" && for i in $(seq -w 1 1000); do cp "$batch_src" "copy-$i.pdf"; done)
    # On disk before the clock starts, as a day's files are: their writeback
    # is no part of the run.
    sync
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

# batch_median LABEL CMD...: the median of batch_runs runs in REPLY, the least in REPLY_MIN.
batch_median() {
    local label=$1 times=() r
    shift
    for ((r = 0; r < batch_runs; r++)); do
        batch_time "$@"
        [ "$REPLY" != fail ] || { failures=$((failures + 1)); REPLY=""; return; }
        times+=("$REPLY")
    done
    REPLY=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    REPLY_MIN=$(printf '%s\n' "${times[@]}" | sort -g | head -n 1)
    log "   $label: ${times[*]} s"
}

# align: tab-separated rows (the first a heading) as a Markdown table.
align() {
    awk -F'\t' '{ printf "|"; for (i = 1; i <= NF; i++) printf " %s |", $i; print "" }
        NR == 1 { printf "|"; for (i = 1; i <= NF; i++) printf "---|"; print "" }'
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
    b_all=$REPLY b_all_min=$REPLY_MIN
    batch_median "folvane -j 1" sh -c '"$1" rotate -q -j 1 --by 90 --in-place copy-*.pdf' \
        sh "$folvane"
    b_one=$REPLY b_one_min=$REPLY_MIN
    b_qpdf="" b_qpdf_min=""
    if [ "$have_qpdf" = 1 ]; then
        batch_median "qpdf under xargs -P $cpus" sh -c \
            'printf "%s\0" copy-*.pdf | xargs -0 -n 1 -P "$1" qpdf --rotate=+90 --replace-input' \
            sh "$cpus"
        b_qpdf=$REPLY b_qpdf_min=$REPLY_MIN
    fi
    rm -rf "$batch_dir"

    py_one="" py_threads="" py_one_min="" py_threads_min=""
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
            py_one_min=$(awk -F'\t' '$1 == "one_thread" { print $3 }' "$scratch/py.tsv")
            py_threads_min=$(awk -F'\t' '$1 == "threads" { print $3 }' "$scratch/py.tsv")
        else
            log "   failed: $(head -c 300 "$scratch/py.err")"
            failures=$((failures + 1))
        fi
        rm -rf "$scratch/py"
    else
        log "   python3 or $lib missing: no Python figures"
    fi

    echo
    echo "batch: 1,000 copies of a 20-page file in one directory (${batch_fs:-unknown} file system), every page turned in place; $cpus CPUs; $batch_runs run(s) each"
    {
        printf 'what\tseconds (median)\tspeed-up\tseconds (least)\tspeed-up\ttarget\n'
        printf 'folvane rotate --in-place (one call)\t%s\t-\t%s\t-\t-\n' "${b_all:--}" "${b_all_min:--}"
        printf 'folvane rotate --in-place -j 1\t%s\t%s\t%s\t%s\t>= %s\n' "${b_one:--}" \
            "$(ratio "$b_one" "$b_all")" "${b_one_min:--}" "$(ratio "$b_one_min" "$b_all_min")" \
            "$(awk -v c="$cpus" 'BEGIN { printf "%.1f", 0.6 * c }')"
        printf 'xargs -P %s qpdf --rotate=+90 --replace-input\t%s\t%s\t%s\t%s\t>= 5\n' "$cpus" \
            "${b_qpdf:--}" "$(ratio "$b_qpdf" "$b_all")" "${b_qpdf_min:--}" "$(ratio "$b_qpdf_min" "$b_all_min")"
        printf 'Python, eight threads (eight text-100k files)\t%s\t-\t%s\t-\t-\n' "${py_threads:--}" \
            "${py_threads_min:--}"
        printf 'Python, one thread doing all eight\t%s\t%s\t%s\t%s\t>= 3\n' "${py_one:--}" \
            "$(ratio "$py_one" "$py_threads")" "${py_one_min:--}" "$(ratio "$py_one_min" "$py_threads_min")"
    } | align
    echo "speed-up: that row's time over the row it is compared with (folvane's one call, Python's eight threads), of medians and of least times"
fi

if [ "$failures" -gt 0 ]; then
    echo "run.sh: $failures failure(s)" >&2
    exit 1
fi
exit 0
