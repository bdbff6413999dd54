#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a fixed time
# from its seeds. Usage: fuzz/run.sh [SECONDS_PER_TARGET] [JOBS] [BUILD_DIR]
# With FOLVANE_FUZZ_STRICT=1 in the environment the targets also read what they
# write back and hold the lazy reading to the full one (see fuzz/scratch.hpp).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-60}
jobs=${2:-1}
build=${3:-build-fuzz}
bash scripts/deps.sh clang libclang-rt-14-dev zlib1g-dev libssl-dev cmake ninja-build python3 \
  libtesseract-dev libleptonica-dev libjpeg-dev libtiff-dev

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DFOLVANE_FUZZ=ON -DFOLVANE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target pipeline_fuzz inflate_fuzz filters_fuzz rewrite_fuzz xref_fuzz incremental_fuzz parallel_fuzz lazy_fuzz answers_fuzz orient_fuzz crypt_fuzz image_fuzz

seeds="$build/seeds"
python3 fuzz/make_seeds.py "$seeds" ../shared/corpus examples tests/fixtures

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in pipeline_fuzz inflate_fuzz filters_fuzz rewrite_fuzz xref_fuzz incremental_fuzz parallel_fuzz lazy_fuzz answers_fuzz orient_fuzz crypt_fuzz image_fuzz; do
  work="$build/work/$target"
  mkdir -p "$work" "$build/artifacts"
  dict=()
  [ "$target" = pipeline_fuzz ] || [ "$target" = incremental_fuzz ] || [ "$target" = parallel_fuzz ] || [ "$target" = lazy_fuzz ] || [ "$target" = answers_fuzz ] || [ "$target" = crypt_fuzz ] && dict=(-dict=fuzz/pdf.dict)
  [ "$target" = xref_fuzz ] && dict=(-dict=fuzz/xref.dict)
  echo "== $target for ${secs}s, $jobs job(s)"
  if ! "$build/fuzz/$target" "$work" "$seeds/$target" "${dict[@]}" -max_total_time="$secs" \
      -timeout=10 -rss_limit_mb=2560 -max_len=65536 -jobs="$jobs" -workers="$jobs" \
      -artifact_prefix="$build/artifacts/" -print_final_stats=1 >"$build/$target.log" 2>&1; then
    echo "$target: FAILED (see $build/$target.log and $build/artifacts)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$build"/$target.log fuzz-*.log 2>/dev/null | head -20 || true
    status=1
  fi
  grep -hE 'stat::number_of_executed_units|cov:' "$build/$target.log" fuzz-*.log 2>/dev/null | tail -2 || true
  rm -f fuzz-*.log
done
exit $status
