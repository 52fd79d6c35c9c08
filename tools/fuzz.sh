#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for a bounded time
# from the committed seeds, with a private /dev/shm, in FUZZ_JOBS parallel
# jobs (libFuzzer's -fork; default 2), so that order and timing vary from
# run to run. Each job works on a block of its own name. Exits non-zero on a
# finding; the input that found it is kept in build-fuzz/findings/.
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 30 s, both targets)
#   FUZZ_JOBS=8 tools/fuzz.sh 600 fuzz_block         (longer, wider)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
jobs="${FUZZ_JOBS:-2}"
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(fuzz_block fuzz_calls)
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -lt 1 ]]; then
  echo "tools/fuzz.sh: SECONDS_PER_TARGET must be a whole number from 1 up, got '$seconds'" >&2
  exit 2
fi
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "tools/fuzz.sh: FUZZ_JOBS must be a whole number from 1 up, got '$jobs'" >&2
  exit 2
fi
for target in "${targets[@]}"; do
  if [[ "$target" != fuzz_block && "$target" != fuzz_calls ]]; then
    echo "tools/fuzz.sh: unknown target '$target'; the targets are fuzz_block and fuzz_calls" >&2
    exit 2
  fi
done
bash tools/setup.sh

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DMORVANE_FUZZ=ON -DMORVANE_TESTS=OFF -DMORVANE_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

declare -A max_len=([fuzz_block]=1100 [fuzz_calls]=512)
mkdir -p "$build/findings"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  # A working copy: what a run adds stays in the build folder.
  mkdir -p "$corpus"
  cp -n "tests/fuzz/corpus/${target#fuzz_}"/* "$corpus"/
  log="$build/$target.log"
  found=0
  echo "== $target: ${seconds} s, ${jobs} jobs"
  # No X display: the monitor search takes its no-display path at once.
  if ! env -u DISPLAY ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    bash tools/isolated.sh "$build/tests/fuzz/$target" -fork="$jobs" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" "$corpus" >"$log" 2>&1; then
    found=1
    status=1
    grep -E "ERROR|SUMMARY|check failed|not a rotation|Test unit written" "$log" || tail -n 30 "$log"
  fi
  # The jobs' own statistics stay in their logs; the last progress line of
  # the run counts the executions of them all.
  runs=$(sed -n 's/^#\([0-9][0-9]*\): .*/\1/p' "$log" | tail -n 1)
  echo "$target: ${runs:-?} executions, corpus $(ls "$corpus" | wc -l) inputs, $([[ $found -eq 0 ]] && echo "no finding" || echo "FINDING, see $log")"
done
exit $status
