#!/usr/bin/env bash
# The demo: installs what is missing, builds the driver and the demo into
# build/ (the folder tools/test.sh uses, so the two share one build) and runs
# it; the exit code is the demo's.
#   tools/demo.sh [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DMORVANE_TESTS=ON
cmake --build build -j"$(nproc)" --target morvane-demo
# A private /dev/shm: a companion's live block stays untouched.
exec bash tools/isolated.sh build/bin/morvane-demo "$@"
