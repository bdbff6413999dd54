#!/usr/bin/env bash
# Builds folvane and runs its main job on the bundled example: shows the
# pages' rotations, turns every page by 90 degrees, and shows them again.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bash scripts/deps.sh cmake ninja-build g++ libssl-dev pkg-config

cmake -S . -B "$build" -G Ninja -DFOLVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target folvane_tool folvane

tool="$build/tools/folvane"
out="$build/sample-rotated.pdf"
echo "\$ folvane info examples/sample.pdf"
"$tool" info examples/sample.pdf
echo "\$ folvane rotate --by 90 examples/sample.pdf -o $out --verbose"
"$tool" rotate --by 90 examples/sample.pdf -o "$out" --verbose
echo "\$ folvane info $out"
"$tool" info "$out"
