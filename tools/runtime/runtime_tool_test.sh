#!/usr/bin/env bash
# morvane-runtime as a user runs it: its refusals, the driver folder it finds
# or is given, and with the C example as the companion, what its plain output
# shows: the driver's log lines, properties by name with the repeated ones
# folded, each device's validity and pose, every input by name, the
# vibration sent and the display's answers.
#   runtime_tool_test.sh MORVANE-RUNTIME EXAMPLE-COMPANION DRIVER-FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/tool_test.sh"
runtime="$1" example="$2" folder="$3"
require_private_shm
start_scratch /dev/shm/Velyra
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Refusals: one line on standard error naming the program, exit 2 for a
# wrong command line and 1 for a folder it cannot load.
mkdir -p "$work/alone" "$work/not-a-driver"
cp "$runtime" "$work/alone/morvane-runtime"
while IFS='|' read -r code message args; do
  set +e
  "$runtime" $args > "$work/out.txt" 2> "$work/err.txt"
  got=$?
  set -e
  err=$(cat "$work/err.txt")
  if [[ $got -ne $code || "$err" != "morvane-runtime: $message"* || $(wc -l < "$work/err.txt") -ne 1 ]]; then
    fail "morvane-runtime $args: exit $got, '$err' (wanted exit $code, 'morvane-runtime: $message...')"
  fi
done <<EOF2
2|unknown option '--secs'; did you mean '--seconds'?|--secs 1
2|unknown option '--x'; it takes --seconds N, --rate HZ and --vibrate HAND:AMPLITUDE:SECONDS[:AT]|--x 1
2|--seconds needs a value: --seconds N|--seconds
2|--seconds must be between 0.01 and 86400, got 0|--seconds 0
2|--rate must be a number between 1 and 10000, got 'fast'|--rate fast
2|--vibrate takes HAND:AMPLITUDE:SECONDS[:AT] (HAND left or right), got 'up:1:1'|--vibrate up:1:1
2|--vibrate amplitude must be above 0 and at most 1, got 2|--vibrate left:2:1
2|one driver folder only, got 'a' and 'b'|a b
1|'$work/missing' does not exist|$work/missing
1|'$work/not-a-driver' is no driver folder: no driver.vrdrivermanifest|$work/not-a-driver
EOF2
set +e
"$work/alone/morvane-runtime" --seconds 0.1 > /dev/null 2> "$work/err.txt"
got=$?
set -e
grep -qx "morvane-runtime: no driver folder beside this program; name one: morvane-runtime FOLDER" "$work/err.txt" &&
  [[ $got -eq 1 ]] || fail "without a driver folder beside it: exit $got, '$(cat "$work/err.txt")'"
"$runtime" --help > "$work/help.txt" || fail "--help does not exit 0"
grep -q "^usage: morvane-runtime \[FOLDER\]" "$work/help.txt" || fail "--help prints no usage"

# The example first: the driver reads deviceFlags once, at its start.
start_example "$work/example.txt" "$example" 30
# The folder named, as a user names it: the copy alone finds none beside it.
"$work/alone/morvane-runtime" "$folder" --seconds 1.5 --vibrate left:0.5:0.2:0.5 > "$work/runtime.txt" 2>&1 ||
  fail "morvane-runtime FOLDER did not exit 0"
kill "$example_pid"
wait "$example_pid" 2>/dev/null || true
example_pid=""

expect() {  # REGEX WHAT
  grep -qE -- "$1" "$work/runtime.txt" || fail "$2"
}
expect '^driver: \[INF\] Server starting up$' "the driver's log lines, as they come"
expect '^property: device 0 MorvaneHMD_2.0 UserIpdMeters_Float = 0\.064$' "a property write by name, with its value"
expect '^  device [12] MorvaneCtrl_2\.0_L DeviceBatteryPercentage_Float = 1\.0 \(1[0-9]{2} times\)$' \
  "the controller's battery, written every frame, folded into one line with a count"
[[ $(grep -c 'property: .*DeviceBatteryPercentage_Float' "$work/runtime.txt") -eq 2 ]] ||
  fail "a repeated property write is shown live once per controller"
expect '^devices \(3\)' "the plain view, once a second"
expect '^  0 HMD +MorvaneHMD_2\.0 +valid +x  0\.000 y  1\.700 z  0\.000 m  yaw' "the head's validity and position in the view"
expect '^  device [12] MorvaneCtrl_2\.0_L  system/click (ON|-)  grip/click' "each input by name in the view"
expect '^  left 0\.50 for 0\.20 s at 0\.50 s: sent$' "the vibration sent"
expect '^  window 0,0 1920x1080, render target 1920x1080' "the display's answers"
expect '^  device 0 MorvaneHMD_2\.0: valid position 0 1\.7 0 rotation' "the summary's exact last pose"
expect '^  device [12] MorvaneCtrl_2\.0_L /input/trigger/value: [0-9]+ updates, last' "the summary's inputs by path"
grep -q '^vibration left 0.50$' "$work/example.txt" || fail "the example felt the left hand's vibration"
if [[ $failures -ne 0 ]]; then
  cat "$work/runtime.txt"
  exit 1
fi
echo "runtime tool test passed"
