#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the driver's sources, in parallel; fails
# on any finding. The compile database comes from a configure with clang and
# without tests and tools, so it holds the driver folders only and no GCC-only
# flag (-fno-gnu-unique is added for GCC only).
#   BUILD_DIR=build-lint tools/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build-lint}"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_TOOLS=OFF -DMORVANE_SANITIZE= >/dev/null
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "^$root/(driver|provider|server|display|hmd|controller|platform|kit)/"
