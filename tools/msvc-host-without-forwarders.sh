#!/usr/bin/env bash
# Shows that the MSVC-ABI host (tests/msvc_host) has teeth: builds the DLL
# without the MSVC-shaped forwarders of cmake/OpenVRMsvcAbi.cmake (folder
# build-windows-noforwarders) and runs every host test against it, each in
# its own process. Passes when exactly the tests of the two class-returning
# slots, GetPose and ComputeDistortion, fail, and every other one passes.
# Needs the host from build-windows (tools/ci-windows.sh builds it). Uses the
# Wine prefix of WINEPREFIX when set (tools/ci-windows.sh runs it so), else a
# throw-away one.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
start=$(date +%s)
host=build-windows/tests/msvc_host/msvc_host_test.exe
build=build-windows-noforwarders
expected_failures=(
  MsvcHostTest.GetPoseFillsTheCallersBufferForEveryDevice
  MsvcHostTest.ComputeDistortionFillsTheCallersBuffer
)

if [[ ! -f "$host" ]]; then
  echo "msvc-host-without-forwarders: $host is missing; run tools/ci-windows.sh first" >&2
  exit 1
fi

own_prefix=""
if [[ -z "${WINEPREFIX:-}" ]]; then
  own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/morvane-wine.XXXXXX")
  export WINEPREFIX=$own_prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
  unset DISPLAY
  trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$own_prefix"' EXIT
  wineserver -p
  wineboot -u >/dev/null 2>&1
fi

cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_TESTS=OFF -DMORVANE_MSVC_FORWARDERS=OFF >/dev/null
cmake --build "$build" --target driver_morvane -j "$(nproc)" >/dev/null
dll=$root/$build/morvane/bin/win64/driver_morvane.dll
if [[ -d "$build/openvr-msvc-abi" ]]; then
  echo "msvc-host-without-forwarders: $build still has the forwarders' header" >&2
  exit 1
fi

mapfile -t tests < <(wine "$host" --gtest_list_tests | tr -d '\r' | awk '
  /^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }')
if [[ ${#tests[@]} -eq 0 ]]; then
  echo "msvc-host-without-forwarders: the host lists no tests" >&2
  exit 1
fi
failed=()
for test in "${tests[@]}"; do
  if MORVANE_MSVC_HOST_DRIVER=$dll timeout 20 wine "$host" --gtest_filter="$test" >/dev/null 2>&1; then
    echo "  passes without forwarders: $test"
  else
    echo "  FAILS without forwarders:  $test"
    failed+=("$test")
  fi
done

if [[ "$(printf '%s\n' "${failed[@]}" | sort)" == "$(printf '%s\n' "${expected_failures[@]}" | sort)" ]]; then
  echo "msvc-host-without-forwarders: passed (exactly GetPose and ComputeDistortion fail) in $(($(date +%s) - start)) s"
else
  echo "msvc-host-without-forwarders: FAILED: expected exactly ${expected_failures[*]} to fail" >&2
  exit 1
fi
