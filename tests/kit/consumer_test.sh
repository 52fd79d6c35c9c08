#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a companion against it
# three ways, as a user would: with CMake's find_package (shared and static
# library) and with pkg-config. Each program must run. The installed tools
# must be there too.
#   consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR [C_FLAGS]
set -euo pipefail
build="$1" source="$2" work="$3" cflags="${4:-}"
rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null

for tool in morvane-companion morvane-monitors; do
  [[ -x "$prefix/bin/$tool" ]] || { echo "FAILED: $tool not installed in bin/"; exit 1; }
done
# Output captured first: grep -q leaving early would fail the pipe (pipefail).
fields=$("$prefix/bin/morvane-companion" fields)
grep -q "right.hapticAmplitude" <<<"$fields" ||
  { echo "FAILED: the installed morvane-companion does not run"; exit 1; }

name="Local\\morvane-consumer-$$"
cleanup() { rm -f "/dev/shm/morvane-consumer-$$"; }
trap cleanup EXIT

cmake -S "$source/tests/kit/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_BUILD_TYPE=Release > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/build/consumer_shared" "$name"
"$work/build/consumer_static" "$name"
# The shared one really uses the installed shared library.
libraries=$(ldd "$work/build/consumer_shared")
grep -q "$prefix/lib/libmorvane_provider.so" <<<"$libraries" ||
  { echo "FAILED: consumer_shared does not load the installed library"; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir="$(pkg-config --variable=libdir morvane-provider)"
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$work/pc_shared" "$source/tests/kit/consumer/main.c" $(pkg-config --cflags --libs morvane-provider) \
  -Wl,-rpath,"$libdir"
"$work/pc_shared" "$name"
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$work/pc_static" "$source/tests/kit/consumer/main.c" $(pkg-config --cflags morvane-provider) \
  "$libdir/libmorvane_provider.a" $(pkg-config --libs-only-l --static morvane-provider | sed 's/-lmorvane_provider//')
"$work/pc_static" "$name"
echo "consumer test passed"
