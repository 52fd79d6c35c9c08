#!/usr/bin/env bash
# Runs an example companion against the real driver: the example first (it
# announces both controllers, which the driver reads once at start), then the
# runtime stand-in, which loads the driver and asks for two vibrations. The
# example must have printed both, and the runtime must have seen the head,
# both hands, every button and the trigger.
#   example_test.sh MORVANE-RUNTIME EXAMPLE-COMMAND...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/tool_test.sh"
runtime="$1"
shift
require_private_shm
start_scratch

start_example "$work/example.txt" "$@" 60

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
