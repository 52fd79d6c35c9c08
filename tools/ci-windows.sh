#!/usr/bin/env bash
# CI steps for Windows: cross-build the driver and its tests with MinGW-w64
# (preset "windows", folder build-windows) and run the test suite under Wine
# in a throw-away prefix.
#   tools/ci-windows.sh            incremental build in build-windows
#   tools/ci-windows.sh --fresh    delete build-windows (and the folder of
#                                  tools/msvc-host-without-forwarders.sh) first
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
start=$(date +%s)

if [[ "${1:-}" == "--fresh" ]]; then
  rm -rf build-windows build-windows-noforwarders
fi

bash tools/setup.sh --windows

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/morvane-wine.XXXXXX")
export WINEPREFIX
boot_log=$(mktemp "${TMPDIR:-/tmp}/morvane-wineboot.XXXXXX")
export WINEDEBUG=-all
# A crashing test prints two lines instead of starting the debugger.
export WINEDLLOVERRIDES=winedbg.exe=d
# No window system: Wine reports one 1024x768 monitor, \\.\DISPLAY1.
unset DISPLAY

cleanup() {
  local rc=$?
  wineserver -k 2>/dev/null || true
  # wineserver -k returns before every process of the prefix has gone.
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$boot_log"
  echo "ci-windows: $([[ $rc -eq 0 ]] && echo passed || echo "FAILED ($rc)") in $(($(date +%s) - start)) s"
  exit "$rc"
}
trap cleanup EXIT

echo "ci-windows: Wine prefix $WINEPREFIX"
# The server first, so that the helper processes wineboot starts (services,
# device manager) stay up: a helper started later by a test inherits that
# test's output pipe, and CTest then waits for the pipe until its timeout.
# Without a persistent server every test pays about 2.5 s of Wine start-up.
wineserver -p
# wineboot is noisy (no display, no 32-bit Wine); its output matters only when it fails.
if ! wineboot -u >"$boot_log" 2>&1; then
  cat "$boot_log"
  exit 1
fi
# Every test that touches the desktop (monitors, the HMD) would start its own
# desktop process, which outlives the test by a second while holding its
# output pipe. One desktop for the whole run avoids that; it stays up only
# when started after the one wineboot opened has closed, and any Wine process
# touching the desktop meanwhile keeps that one open.
prefix_desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      return 0
    fi
  done
  return 1
}
for _ in $(seq 100); do
  prefix_desktop_running || break
  sleep 0.2
done
wine explorer.exe /desktop >>"$boot_log" 2>&1 &

jobs=$(nproc)
cmake --preset windows
cmake --build --preset windows -j "$jobs"
# Now and then a test under Wine ends within a few milliseconds having
# printed nothing at all, not even the test framework's first line: Wine
# failed to start the program, and a rerun passes. Only such silent failures
# are rerun, once and one at a time; a test that printed anything fails the
# step as it stands.
if ! ctest --preset windows -j "$jobs"; then
  silent=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; body = ""; inside = 0; next }
    /^Output:$/ { inside = 1; getline; next }
    /^<end of output>$/ { inside = 0; next }
    inside { body = body $0 }
    /^Test Failed\.$/ || /^Test failed\./ { print (body == "" ? "silent " : "spoken ") name }
  ' build-windows/Testing/Temporary/LastTest.log)
  [[ -n "$silent" ]] && sed 's/^/ci-windows: failed, /' <<<"$silent"
  if [[ -z "$silent" ]] || grep -q '^spoken ' <<<"$silent"; then
    exit 1
  fi
  names=$(sed 's/^silent //' <<<"$silent" | sed 's/[][().*+?^$|\\]/\\&/g' | paste -sd '|')
  echo "ci-windows: every failed test printed nothing; running them once more"
  # A parameterised test's name goes on with "  # GetParam() = ...".
  WINEDEBUG=err+all ctest --preset windows -j 1 -R "^(${names})( |\$)"
fi
# The MSVC-ABI host fails at exactly GetPose and ComputeDistortion when the
# DLL is built without the forwarders.
bash tools/msvc-host-without-forwarders.sh

# One driver folder serves both systems: the Windows install lands in
# bin/win64 beside the manifest and resources. The tools and the companion
# kit install as on Linux.
install_dir=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install.XXXXXX")
cmake --install build-windows --prefix "$install_dir" >/dev/null
for file in morvane/bin/win64/driver_morvane.dll morvane/driver.vrdrivermanifest \
  bin/morvane-companion.exe bin/morvane-monitors.exe bin/morvane-runtime.exe bin/libmorvane_provider.dll \
  lib/libmorvane_provider.a lib/libmorvane_provider.dll.a include/morvane/provider.h \
  lib/cmake/morvane_provider/morvane_providerConfig.cmake lib/pkgconfig/morvane-provider.pc lib/pkgconfig/morvane-provider-shared.pc; do
  if [[ ! -f "$install_dir/$file" ]]; then
    echo "ci-windows: the install lacks $file"
    rm -rf "$install_dir"
    exit 1
  fi
done
# A companion's own C project against that install, as its author builds it,
# with the static and with the shared library.
consumer="$install_dir/consumer-build"
# Bounded like every other Wine run: a consumer that hangs fails the step.
runs_ok() { [[ "$(timeout 60 wine "$1" 'Local\morvane-consumer')" == *"consumer ok"* ]]; }
if ! { cmake -S tests/kit/consumer -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -Dmorvane_provider_DIR="$install_dir/lib/cmake/morvane_provider" >/dev/null &&
  cmake --build "$consumer" >/dev/null &&
  cp "$install_dir/bin/libmorvane_provider.dll" "$consumer/" &&
  runs_ok "$consumer/my_tracker.exe" && runs_ok "$consumer/my_tracker_shared.exe"; }; then
  echo "ci-windows: a companion does not build or run against the installed kit"
  rm -rf "$install_dir"
  exit 1
fi
rm -rf "$install_dir"
