# shellcheck shell=bash
# Sourced by the shell tests that run programs on the driver's block name.

# The block's name is the real one: only in the private /dev/shm of
# tools/isolated.sh, so a companion's live block stays untouched.
require_private_shm() {
  if ! awk '$5 == "/dev/shm" { src = $0 } END { exit !(src ~ / - tmpfs morvane-shm /) }' /proc/self/mountinfo; then
    echo "FAILED: /dev/shm is not the private one of tools/isolated.sh; run under it, so a companion's block stays untouched"
    exit 1
  fi
}

# A scratch folder in $work and the example companion the test starts, its
# pid in $example_pid: both gone when the test ends, however it ends, and each
# FILE named with them.
#   start_scratch [FILE...]
start_scratch() {
  work=$(mktemp -d)
  example_pid=""
  scratch_files=("$@")
  trap end_scratch EXIT
}
end_scratch() {
  [[ -n "$example_pid" ]] && kill "$example_pid" 2>/dev/null || true
  rm -rf "$work" "${scratch_files[@]}"
}

# Starts the example companion COMMAND... in the background, its output in
# OUTPUT, and waits up to 20 s for its line "ready"; fails if it ends first or
# never gets there.
#   start_example OUTPUT COMMAND...
start_example() {
  local output="$1"
  shift
  "$@" > "$output" &
  example_pid=$!
  for _ in $(seq 400); do
    grep -q '^ready' "$output" && break
    kill -0 "$example_pid" 2>/dev/null || { cat "$output"; echo "FAILED: the example ended"; exit 1; }
    sleep 0.05
  done
  grep -q '^ready' "$output" || { echo "FAILED: the example never got ready"; exit 1; }
}
