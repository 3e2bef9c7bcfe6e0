#!/usr/bin/env bash
# Builds everything and runs the whole test suite (no display needed), then makes and checks the
# Debian package, then runs the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600
bash scripts/package.sh build
if [ -f fuzz/CMakeLists.txt ] && grep -q add_test fuzz/CMakeLists.txt; then
  CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-fuzz --parallel "$(nproc)"
  ctest --test-dir build-fuzz --output-on-failure
fi
