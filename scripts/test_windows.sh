#!/usr/bin/env bash
# Cross-builds folvane for 64-bit Windows with mingw-w64 and runs its tests
# through CTest under wine, in a wine prefix of its own inside the build
# directory (made once: its first start costs some seconds).
# Usage: scripts/test_windows.sh [BUILD_DIR] [extra cmake options...]
# -DFOLVANE_LINUX_TOOL=PATH names a Linux build's folvane to compare with.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-windows}
shift || true
bash scripts/deps.sh cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  googletest wine wine64

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# One wine server for every test, instead of one started and stopped for each,
# with wine's own services started here: started by a test, they would hold
# its output open and CTest would wait for them.
wineserver -p 2>/dev/null || true
wineboot >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
