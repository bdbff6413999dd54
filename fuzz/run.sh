#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a fixed time
# from its seeds, side by side (FOLVANE_FUZZ_PARALLEL sets how many at once).
# Usage: fuzz/run.sh [SECONDS_PER_TARGET] [JOBS] [BUILD_DIR]
# The targets read what they write back (FOLVANE_FUZZ_LENIENT=1 in the environment
# leaves that out); with FOLVANE_FUZZ_STRICT=1 they also hold the lazy reading to the
# full one (see fuzz/scratch.hpp).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-60}
jobs=${2:-1}
build=${3:-build-fuzz}
bash scripts/deps.sh clang libclang-rt-14-dev zlib1g-dev libssl-dev cmake ninja-build python3 \
  libtesseract-dev libleptonica-dev libjpeg-dev libtiff-dev

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DFOLVANE_FUZZ=ON -DFOLVANE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="pipeline_fuzz inflate_fuzz filters_fuzz rewrite_fuzz xref_fuzz incremental_fuzz parallel_fuzz lazy_fuzz answers_fuzz orient_fuzz crypt_fuzz"
# The image decoders' target is there where the build has the image method.
cmake --build "$build" --target help | grep -q '^image_fuzz:' && targets="$targets image_fuzz"
cmake --build "$build" -j"$(nproc)" --target $targets

seeds="$build/seeds"
python3 fuzz/make_seeds.py "$seeds" ../shared/corpus examples tests/fixtures

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
root=$(pwd)
build_abs=$(cd "$build" && pwd)
# Targets run side by side (as many at once as the CPUs allow for their jobs),
# each in a directory of its own, where libFuzzer's job logs land.
parallel=${FOLVANE_FUZZ_PARALLEL:-$(( $(nproc) / jobs ))}
[ "$parallel" -ge 1 ] || parallel=1
run_one() {
  local target=$1 work="$build_abs/work/$1" dict=()
  mkdir -p "$work" "$build_abs/artifacts" "$build_abs/run/$target"
  case $target in
    pipeline_fuzz | incremental_fuzz | parallel_fuzz | lazy_fuzz | answers_fuzz | crypt_fuzz) dict=(-dict="$root/fuzz/pdf.dict") ;;
    xref_fuzz) dict=(-dict="$root/fuzz/xref.dict") ;;
  esac
  (cd "$build_abs/run/$target" && "$build_abs/fuzz/$target" "$work" "$build_abs/seeds/$target" "${dict[@]}" \
      -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -max_len=65536 -jobs="$jobs" \
      -workers="$jobs" -artifact_prefix="$build_abs/artifacts/" -print_final_stats=1 \
      >"$build_abs/$target.log" 2>&1)
  echo $? >"$build_abs/$target.rc"
}
echo "== $(echo $targets | wc -w) targets for ${secs}s each, $jobs job(s), $parallel at a time"
for target in $targets; do
  rm -f "$build_abs/$target.rc"
  [ -x "$build_abs/fuzz/$target" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$target" &
done
wait
status=0
for target in $targets; do
  if [ ! -x "$build_abs/fuzz/$target" ]; then
    echo "== $target: not built here, skipped"
    continue
  fi
  echo "== $target"
  if [ "$(cat "$build_abs/$target.rc" 2>/dev/null)" != 0 ]; then
    echo "$target: FAILED (see $build/$target.log and $build/artifacts)"
    grep -hE 'ERROR|SUMMARY|Test unit written' "$build_abs/$target.log" "$build_abs/run/$target"/fuzz-*.log 2>/dev/null | head -20 || true
    status=1
  fi
  grep -hE 'stat::number_of_executed_units|cov:' "$build_abs/$target.log" "$build_abs/run/$target"/fuzz-*.log 2>/dev/null | tail -2 || true
  rm -f "$build_abs/run/$target"/fuzz-*.log
done
exit $status
