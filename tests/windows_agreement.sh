#!/usr/bin/env bash
# The Windows build of the command against the Linux build on every corpus
# file: info (plain and JSON), rotate to a directory, --incremental, --in-place
# and standard input to standard output give the same bytes, messages and exit
# codes. Skipped (77) without the Linux command, wine or the corpus.
# Usage: windows_agreement.sh LINUX_TOOL WINDOWS_TOOL CORPUS_DIR
set -u
linux=$1 windows=$2 corpus=$3
[ -x "$linux" ] || { echo "skipped: no Linux build of the command given"; exit 77; }
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus"; exit 77; }
linux=$(realpath "$linux") windows=$(realpath "$windows") corpus=$(realpath "$corpus")
wine=${FOLVANE_WINE:-wine}
command -v "$wine" >/dev/null || { echo "skipped: no wine"; exit 77; }
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t files < <(find "$corpus" -maxdepth 1 -name '*.pdf' | sort)
[ ${#files[@]} -gt 0 ] || { echo "skipped: no PDF files in $corpus"; exit 77; }
failures=0

# Runs the Windows command under wine, its standard input from the file $in
# when that is set. A run that fails without a word of its own (the command
# always says why it fails) is wine failing to start it, seen now and then on a
# loaded machine: that run is made once more, from the start of its input.
run_wine() {
  local out err rc attempt
  out=$(mktemp) err=$(mktemp)
  for attempt in 1 2; do
    if [ -n "${in:-}" ]; then
      "$wine" "$windows" "$@" <"$in" >"$out" 2>"$err"
    else
      "$wine" "$windows" "$@" >"$out" 2>"$err"
    fi
    rc=$?
    [ $rc -ne 0 ] && [ ! -s "$err" ] && [ $attempt = 1 ] || break
    echo "note: wine ended a run with $rc and no message; run again" >>"$work/notes"
  done
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  return $rc
}

# Runs one command line with each build, from the same directory, keeping
# standard output, standard error and the exit code apart.
both() {
  local name=$1
  shift
  for side in linux windows; do
    mkdir -p "$work/$side/$name"
    if [ $side = linux ]; then
      (cd "$work/$side/$name" && "$linux" "$@" >stdout 2>stderr; echo $? >rc)
    else
      (cd "$work/$side/$name" && run_wine "$@" >stdout 2>stderr; echo $? >rc)
    fi
  done
}

# Every file two runs left in their directories is byte for byte the same.
same() {
  local name=$1
  if ! diff -r "$work/linux/$name" "$work/windows/$name" >"$work/diff" 2>&1; then
    echo "FAIL $name:"
    head -20 "$work/diff"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The corpus copied once for each build, for the runs that write beside their inputs.
copies() {
  for side in linux windows; do
    mkdir -p "$work/$side/$1"
    cp "${files[@]}" "$work/$side/$1/"
    # Writable: Windows refuses to replace a read-only file, where root on Linux does not.
    chmod u+w "$work/$side/$1/"*.pdf
  done
}

both info info "${files[@]}"
same info
both json info --json "${files[@]}"
same json
both rotate rotate --by 90 -o . "${files[@]}"
same rotate
both pages rotate --to 180 --pages odd,z -j 1 -o . "${files[@]}"
same pages
both incremental rotate --incremental --by 270 --pages 1 -o . "${files[@]}"
same incremental

# Usage errors, help and version, and a file that is not there: the same
# words and exit codes (the reason of a failed open is the system's own).
n=0
while IFS= read -r line; do
  n=$((n + 1))
  eval "set -- $line"
  both "usage-$n" "$@"
done <<'LINES'
--version
--help
rotate
rotate --by 45 a.pdf -o b.pdf
info --pages 0 a.pdf
rotate --by 90 - - -o out.pdf
LINES
for i in $(seq 1 $n); do same "usage-$i"; done
both missing info "no such file.pdf"
for side in linux windows; do
  sed -i 's/\(cannot open no such file.pdf\): .*/\1: REASON/' "$work/$side/missing/stderr"
done
same missing

copies inplace
(cd "$work/linux/inplace" && "$linux" rotate --by -90 --in-place ./*.pdf >../inplace.out 2>&1; echo $? >>../inplace.out)
(cd "$work/windows/inplace" && "$wine" "$windows" rotate --by -90 --in-place '*.pdf' >../inplace.out 2>&1; echo $? >>../inplace.out)
sed -i 's|\./||g' "$work/linux/inplace.out"
same inplace
if ! cmp -s "$work/linux/inplace.out" "$work/windows/inplace.out"; then
  echo "FAIL inplace messages:"; diff "$work/linux/inplace.out" "$work/windows/inplace.out" | head
  failures=$((failures + 1))
fi

# Names in Cyrillic, Greek and CJK characters, turned in place and listed.
for side in linux windows; do
  mkdir -p "$work/$side/names"
  for n in "Отчёт за май" "Ελληνικά έγγραφα" "漢字のファイル 文件"; do cp "${files[0]}" "$work/$side/names/$n.pdf"; done
  chmod u+w "$work/$side/names/"*.pdf
done
(cd "$work/linux/names" && "$linux" rotate --by 90 --in-place ./*.pdf && "$linux" info --json ./*.pdf) >"$work/linux/names.out" 2>&1
(cd "$work/windows/names" && "$wine" "$windows" rotate --by 90 --in-place '*.pdf' && "$wine" "$windows" info --json '*.pdf') >"$work/windows/names.out" 2>&1
sed -i 's|\./||g' "$work/linux/names.out"
same names
if ! cmp -s "$work/linux/names.out" "$work/windows/names.out"; then
  echo "FAIL names messages:"; diff "$work/linux/names.out" "$work/windows/names.out" | head
  failures=$((failures + 1))
fi

# Standard input to standard output, one file a run.
mkdir -p "$work/linux/pipe" "$work/windows/pipe"
for f in "${files[@]}"; do
  b=$(basename "$f")
  "$linux" rotate --by 180 - -o - <"$f" >"$work/linux/pipe/$b" 2>"$work/linux/pipe/$b.err"
  echo $? >>"$work/linux/pipe/$b.err"
  in=$f run_wine rotate --by 180 - -o - >"$work/windows/pipe/$b" 2>"$work/windows/pipe/$b.err"
  echo $? >>"$work/windows/pipe/$b.err"
done
same pipe

[ -f "$work/notes" ] && cat "$work/notes"
echo "${#files[@]} corpus files, $failures differing runs"
[ $failures -eq 0 ]
