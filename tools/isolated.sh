#!/usr/bin/env bash
# Runs a command with a private, empty /dev/shm, so that tests, benchmarks and
# the demo never see or change the block of a companion running on this
# machine (its POSIX object lives in /dev/shm). The private /dev/shm lives in
# a mount namespace of the command's own and disappears with it.
#   tools/isolated.sh COMMAND [ARG...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: tools/isolated.sh COMMAND [ARG...]" >&2
  exit 2
fi
if [[ "${MORVANE_ISOLATED:-}" == "1" ]]; then
  exec "$@"
fi

inner='mount -t tmpfs -o mode=1777,size=256m morvane-shm /dev/shm && exec "$@"'
if [[ $(id -u) -eq 0 ]]; then
  unshare_args=(--mount --propagation private)
else
  # An unprivileged user may mount a tmpfs in a mount namespace it owns.
  unshare_args=(--user --map-current-user --mount --propagation private)
fi
export MORVANE_ISOLATED=1
if ! unshare "${unshare_args[@]}" true 2>/dev/null; then
  echo "tools/isolated.sh: cannot make a private /dev/shm (unshare ${unshare_args[*]} failed)." >&2
  echo "Refusing to run, so that a companion's live /dev/shm/Velyra stays untouched." >&2
  exit 1
fi
exec unshare "${unshare_args[@]}" bash -c "$inner" isolated "$@"
