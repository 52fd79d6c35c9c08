#!/usr/bin/env bash
# Records the replay fixtures of tests/fixtures/recordings from a run of the
# demo: the demo's companion side writes its scene into a private block while
# morvane-companion records three stretches of it.
#   tools/record-fixtures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" -j"$(nproc)" --target morvane-demo morvane-companion
out=tests/fixtures/recordings
mkdir -p "$out"
companion="$build/bin/morvane-companion"
demo="$build/bin/morvane-demo"
# A four-second run: Euler head sweep and the first buttons until 1 s, the
# quaternion turn and the other buttons until 2 s, then the trigger, the
# trackpad, a vibration of the right hand, the new IPD and the exit request.
# shellcheck disable=SC2016
bash tools/isolated.sh bash -c '
  set -euo pipefail
  "$1" --seconds 4 >/dev/null &
  demo=$!
  until [[ -e /dev/shm/Velyra ]]; do sleep 0.01; done
  sleep 0.15
  "$2" record "$3/euler-head.mvrec" --rate 100 --seconds 0.8
  "$2" record "$3/quaternion-head.mvrec" --rate 100 --seconds 1
  "$2" record "$3/trigger-haptic-exit.mvrec" --rate 100 --seconds 1.6
  wait "$demo"
' fixtures "$demo" "$companion" "$out"
ls -l "$out"
