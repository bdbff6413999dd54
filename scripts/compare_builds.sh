#!/usr/bin/env bash
# Compares two builds of the tool over a directory of PDF files: info --json answers and
# messages, and the output bytes of rotate --by 90 in the full and the incremental form of
# its first page.
set -u
old=$1 new=$2 dir=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=0 diffs=0
for f in "$dir"/*; do
    [ -f "$f" ] || continue
    files=$((files + 1))
    for tool in old new; do
        bin=${!tool}
        "$bin" info --json "$f" >"$tmp/$tool.info" 2>&1; echo "rc $?" >>"$tmp/$tool.info"
        "$bin" info --json --pages 1 "$f" >>"$tmp/$tool.info" 2>&1; echo "rc $?" >>"$tmp/$tool.info"
        "$bin" rotate --by 90 -o "$tmp/$tool.pdf" "$f" >>"$tmp/$tool.info" 2>&1; echo "rc $?" >>"$tmp/$tool.info"
        "$bin" rotate --by 90 --incremental --pages 1 -o "$tmp/$tool.inc.pdf" "$f" >>"$tmp/$tool.info" 2>&1; echo "rc $?" >>"$tmp/$tool.info"
        "$bin" rotate --by 90 --incremental -o "$tmp/$tool.all.pdf" "$f" >>"$tmp/$tool.info" 2>&1; echo "rc $?" >>"$tmp/$tool.info"
        sed -i "s|$tmp/$tool|OUT|g" "$tmp/$tool.info"
    done
    same=1
    cmp -s "$tmp/old.info" "$tmp/new.info" || same=0
    for o in pdf inc.pdf all.pdf; do
        if [ -e "$tmp/old.$o" ] || [ -e "$tmp/new.$o" ]; then
            cmp -s "$tmp/old.$o" "$tmp/new.$o" || same=0
        fi
    done
    if [ $same = 0 ]; then diffs=$((diffs + 1)); echo "differs: $f"; fi
    rm -f "$tmp"/*.pdf
done
echo "$files files, $diffs differ"
