#!/usr/bin/env bash
# Installs the build into a fresh prefix outside the system's folders and
# builds companions against it with the lines of the companion guide, word for
# word: CMake's find_package and pkg-config, the static library (the default)
# and the shared one. Each program must start from another folder with no
# loader path set, and the static ones must need nothing of the kit at run
# time. The installed tools must be there too.
#   consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR [C_FLAGS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/tool_test.sh"
build="$1" source="$2" work="$3" cflags="${4:-}"
# The example opens the driver's block name.
require_private_shm
guide="$source/docs/companion.md"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
unset LD_LIBRARY_PATH

fail() { echo "FAILED: $*"; exit 1; }
# A line run here must be the guide's own.
documented() { grep -qF -- "$1" "$guide" || fail "docs/companion.md does not show the line: $1"; }
# Started from another folder, as a user starts it.
run() { (cd / && "$@") || fail "$1 does not run"; }
# The kit's shared library as the loader finds it for a program, if at all.
kit_library() { ldd "$1" | awk '/libmorvane_provider/ { print $3 }'; }
needs_kit() { [[ -n "$(kit_library "$1")" ]]; }
loads_installed() {
  local found
  found=$(kit_library "$1")
  [[ -n "$found" && "$(realpath "$found")" == "$(realpath "$prefix/lib/libmorvane_provider.so.0")" ]]
}

for tool in morvane-companion morvane-monitors morvane-runtime morvane-setup; do
  [[ -x "$prefix/bin/$tool" ]] || fail "$tool not installed in bin/"
done
fields=$("$prefix/bin/morvane-companion" fields)
grep -q "right.hapticAmplitude" <<<"$fields" || fail "the installed morvane-companion does not run"

name="Local\\morvane-consumer-$$"
cleanup() { rm -f "/dev/shm/morvane-consumer-$$" /dev/shm/Velyra; }
trap cleanup EXIT

# CMake: the consumer project's lines are the guide's.
for line in "find_package(morvane_provider CONFIG REQUIRED)" "target_link_libraries(my_tracker PRIVATE morvane::provider)"; do
  grep -qF -- "$line" "$source/tests/kit/consumer/CMakeLists.txt" || fail "the consumer project lost: $line"
  documented "$line"
done
documented "morvane::provider_shared"
cmake -S "$source/tests/kit/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_BUILD_TYPE=Release > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the consumer project does not configure"; }
cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the consumer project does not build"; }
run "$work/build/my_tracker" "$name"
run "$work/build/my_tracker_shared" "$name"
! needs_kit "$work/build/my_tracker" || fail "morvane::provider (static) still needs the kit's shared library"
loads_installed "$work/build/my_tracker_shared" ||
  fail "morvane::provider_shared does not load the installed library"

# pkg-config: the example as the guide builds it, in strict C99 and without a
# warning, then the shared library's line.
mkdir -p "$work/pc/kit/examples"
cp "$source/kit/examples/companion.c" "$work/pc/kit/examples/"
cp "$source/tests/kit/consumer/main.c" "$work/pc/my_tracker.c"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
static_line='cc -std=c99 -Wall -Wextra -pedantic -o companion kit/examples/companion.c $(pkg-config --cflags --libs morvane-provider) -lm'
shared_line='cc -o my_tracker my_tracker.c $(pkg-config --cflags --libs morvane-provider-shared)'
for line in "$static_line" "$shared_line"; do
  documented "$line"
  # The sanitizer builds' kit needs the sanitizer's flags at the link.
  (cd "$work/pc" && eval "${line/cc /cc $cflags }") 2> "$work/pc/warnings.txt" ||
    { cat "$work/pc/warnings.txt"; fail "the guide's line does not build: $line"; }
  if [[ -s "$work/pc/warnings.txt" ]]; then
    cat "$work/pc/warnings.txt"
    fail "the guide's line warns: $line"
  fi
done
run "$work/pc/companion" 0 > "$work/pc/companion.txt"
grep -q '^ready' "$work/pc/companion.txt" || fail "the example built by pkg-config did not get ready"
! needs_kit "$work/pc/companion" || fail "morvane-provider (static) still needs the kit's shared library"
run "$work/pc/my_tracker" "$name"
loads_installed "$work/pc/my_tracker" ||
  fail "morvane-provider-shared does not load the installed library"
echo "consumer test passed"
