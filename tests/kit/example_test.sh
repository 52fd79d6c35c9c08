#!/usr/bin/env bash
# Runs an example companion against the real driver: the example first (it
# announces both controllers, which the driver reads once at start), then the
# runtime stand-in, which loads the driver and asks for two vibrations. The
# example must have printed both, and the runtime must have seen the head,
# both hands, every button and the trigger.
#   example_test.sh MORVANE-RUNTIME EXAMPLE-COMMAND...
set -euo pipefail
runtime="$1"
shift
# The driver's block name: only in the private /dev/shm of tools/isolated.sh.
if ! awk '$5 == "/dev/shm" { src = $0 } END { exit !(src ~ / - tmpfs morvane-shm /) }' /proc/self/mountinfo; then
  echo "FAILED: /dev/shm is not the private one of tools/isolated.sh; run under it, so a companion's block stays untouched"
  exit 1
fi
work=$(mktemp -d)
example_pid=""
cleanup() {
  [[ -n "$example_pid" ]] && kill "$example_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$@" 60 > "$work/example.txt" &
example_pid=$!
for _ in $(seq 400); do
  grep -q '^ready' "$work/example.txt" && break
  kill -0 "$example_pid" 2>/dev/null || { cat "$work/example.txt"; echo "FAILED: the example ended"; exit 1; }
  sleep 0.05
done
grep -q '^ready' "$work/example.txt" || { echo "FAILED: the example never got ready"; exit 1; }

"$runtime" --seconds 1.5 --rate 100 --vibrate right:0.8:0.3:0.2 --vibrate left:0.4:0.3:0.6 > "$work/runtime.txt"
sleep 0.1  # the example prints the end of the second vibration
kill "$example_pid"
wait "$example_pid" 2>/dev/null || true
example_pid=""

failures=0
expect() {  # FILE REGEX WHAT
  if grep -qE -- "$2" "$work/$1"; then echo "ok: $3"; else echo "FAILED: $3"; failures=$((failures + 1)); fi
}
expect example.txt '^vibration right 0.80$' "the right hand's vibration printed"
expect example.txt '^vibration left 0.40$' "the left hand's vibration printed"
expect runtime.txt 'MorvaneHMD_2.0: valid position 0 1.7 0 rotation' "head poses at the written position"
for hand in L R; do
  expect runtime.txt "MorvaneCtrl_2.0_$hand: valid position" "$hand hand poses"
  for button in system/click application_menu/click grip/click a/click trackpad/touch; do
    expect runtime.txt "_${hand} /input/$button: [0-9]+ updates, last (true|false), true seen" "$hand $button pressed"
  done
  expect runtime.txt "_${hand} /input/trigger/value: .* max 0.9[0-9]*$" "$hand trigger pulled"
done
if [[ $failures -ne 0 ]]; then
  cat "$work/example.txt" "$work/runtime.txt"
  exit 1
fi
echo "example test passed"
