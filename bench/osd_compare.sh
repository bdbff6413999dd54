#!/usr/bin/env bash
# The image method of orientation on generated scans: accuracy, confidence
# calibration and time per page against pdftoppm -r 300 + tesseract --psm 0.
# Usage: bench/osd_compare.sh [--build DIR] [--pages N] [--seed S] [--peer N] [--hard]
set -uo pipefail
cd "$(dirname "$0")/.."

build=build-bench pages=200 seed=9000 peer=24 hard=0
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --hard) hard=1; shift ;;
    -h | --help) sed -n '2,4p' "$0"; exit 0 ;;
    *) echo "osd_compare.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
gen=$build/bench/folvane_osd_bench
if [ ! -x "$gen" ]; then
    echo "osd_compare.sh: $gen is missing (configure with -DFOLVANE_BENCH=ON and the image method)" >&2
    exit 2
fi
for tool in pdftoppm python3; do
    command -v $tool >/dev/null || { echo "osd_compare.sh: $tool is not installed" >&2; exit 2; }
done

data=$build/osd-data
rm -rf "$data" && mkdir -p "$data"
"$gen" --pages "$pages" --seed "$seed" --out "$data" --hard $hard >"$data/folvane.tsv" || exit 1

# The pipeline on the first pages, one process pair a page, timed alone.
peer_tsv=""
if command -v tesseract >/dev/null && [ "$peer" -gt 0 ]; then
    peer_tsv=$data/peer.tsv
    printf 'name\tturn\tseconds\n' >"$peer_tsv"
    for f in $(cd "$data" && ls scan-*.pdf | head -n "$peer"); do
        start=$(date +%s.%N)
        pdftoppm -r 300 -gray -singlefile "$data/$f" "$data/page"
        out=$(tesseract "$data/page.pgm" - --psm 0 2>/dev/null)
        end=$(date +%s.%N)
        turn=$(printf '%s\n' "$out" | sed -n 's/^Rotate: //p')
        printf '%s\t%s\t%s\n' "$f" "${turn:--1}" "$(echo "$end - $start" | bc)" >>"$peer_tsv"
    done
    rm -f "$data/page.pgm"
else
    echo "osd_compare.sh: tesseract is not installed, the pipeline is not timed" >&2
fi
python3 bench/osd_tables.py "$data/folvane.tsv" $peer_tsv
