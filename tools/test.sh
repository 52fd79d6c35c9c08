#!/usr/bin/env bash
# Builds the driver and runs every test. Extra arguments go to CMake, e.g.
#   BUILD_DIR=build-asan tools/test.sh -DMORVANE_SANITIZE=address
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build="${BUILD_DIR:-build}"
jobs="$(nproc)"
cmake -S . -B "$build" -DMORVANE_TESTS=ON "$@"
cmake --build "$build" -j"$jobs"
# The tests see a private /dev/shm: a companion's live block stays untouched.
bash tools/isolated.sh ctest --test-dir "$build" --output-on-failure -j"$jobs"
