#!/usr/bin/env bash
# Builds folvane with its tests and runs them all through CTest.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
bash scripts/deps.sh cmake ninja-build g++ clang libgtest-dev zlib1g-dev libssl-dev pkg-config \
  qpdf poppler-utils python3-pikepdf libnss3-tools python3 python3-venv dpkg-dev file \
  libtesseract-dev libleptonica-dev tesseract-ocr-osd libjpeg-dev libtiff-dev

cmake -S . -B "$build" -G Ninja -DFOLVANE_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
