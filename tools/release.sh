#!/usr/bin/env bash
# Builds the Linux and the Windows driver, tools and companion kit and packs
# them into dist/morvane-<version>.zip, then checks the archive's file list
# against tools/release/files.txt. The version is the CMake project version.
#   tools/release.sh                      Release builds in build-release and build-release-windows
#   tools/release.sh --linux-build DIR --windows-build DIR
#                                         install from build folders made already (CI)
#   tools/release.sh --out DIR            put the archive in DIR (default dist)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
start=$SECONDS

linux_build=""
windows_build=""
out=dist
while [[ $# -gt 0 ]]; do
  case "$1" in
    --linux-build | --windows-build | --out)
      if [[ $# -lt 2 ]]; then
        echo "tools/release.sh: $1 needs a value: $1 DIR" >&2
        exit 2
      fi
      case "$1" in
        --linux-build) linux_build=$2 ;;
        --windows-build) windows_build=$2 ;;
        --out) out=$2 ;;
      esac
      shift 2
      ;;
    *)
      echo "tools/release.sh: unknown option '$1'; it takes --linux-build DIR, --windows-build DIR and --out DIR" >&2
      exit 2
      ;;
  esac
done

bash tools/setup.sh --windows
jobs=$(nproc)

# A given folder is brought up to date (nothing to do when CI built it
# already); otherwise a Release build without the tests is made.
build() {
  local dir=$1 fallback=$2
  shift 2
  if [[ -n "$dir" ]]; then
    cmake --build "$dir" -j"$jobs" >/dev/null
    echo "$dir"
    return
  fi
  cmake -S . -B "$fallback" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF \
    -DMORVANE_TOOLS=ON "$@" >/dev/null
  cmake --build "$fallback" -j"$jobs" >/dev/null
  echo "$fallback"
}
linux_dir=$(build "$linux_build" build-release)
windows_dir=$(build "$windows_build" build-release-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake")

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
version=$(cache_value "$linux_dir" CMAKE_PROJECT_VERSION)
if [[ -z "$version" || "$(cache_value "$windows_dir" CMAKE_PROJECT_VERSION)" != "$version" ]]; then
  echo "release: the two builds disagree on the project version" >&2
  exit 1
fi
config=$(cache_value "$linux_dir" CMAKE_BUILD_TYPE)
if [[ "$(cache_value "$windows_dir" CMAKE_BUILD_TYPE)" != "$config" ]]; then
  echo "release: the two builds have different build types" >&2
  exit 1
fi

name="morvane-$version"
stage=$(mktemp -d "${TMPDIR:-/tmp}/morvane-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
top="$stage/$name"
mkdir -p "$top/morvane"
# Each system's install prefix keeps its tools and kit; the driver folders
# of both become one, with bin/linux64 and bin/win64 side by side.
for system in linux64:"$linux_dir" win64:"$windows_dir"; do
  prefix="$top/${system%%:*}"
  cmake --install "${system#*:}" --prefix "$prefix" --strip >/dev/null
  # The driver folder is installed as a folder, which --strip leaves alone;
  # its exports are dynamic symbols and survive.
  strip_tool=$(cache_value "${system#*:}" CMAKE_STRIP)
  find "$prefix/morvane/bin" -type f -exec "$strip_tool" --strip-unneeded {} +
  cp -a "$prefix/morvane/." "$top/morvane/"
  rm -rf "$prefix/morvane"
done
# The kit's sources that need no build (the Python module, pip-installable
# as it stands, and the examples) and the manual: the README with the
# troubleshooting table and the guides it links to, at the same relative
# places so its links hold.
mkdir -p "$top/kit"
git ls-files kit/python kit/examples docs | grep -v '^kit/python/tests/' | while read -r file; do
  mkdir -p "$top/$(dirname "$file")"
  cp "$file" "$top/$file"
done
cp README.md "$top/README.md"
python_version=$(sed -n 's/^version = "\(.*\)"$/\1/p' kit/python/pyproject.toml)
if [[ "$python_version" != "$version" ]]; then
  echo "release: kit/python/pyproject.toml says version $python_version, the project $version" >&2
  exit 1
fi
cp LICENSE "$top/LICENSE"
sed "s/@VERSION@/$version/g" tools/release/QUICKSTART.txt >"$top/QUICKSTART.txt"

mkdir -p "$out"
archive="$(cd "$out" && pwd)/$name.zip"
rm -f "$archive"
# -y keeps the kit's library links as links.
(cd "$stage" && zip -q -r -y "$archive" "$name")

config_lower=$(printf '%s' "$config" | tr '[:upper:]' '[:lower:]')
expected=$(grep -v '^#' tools/release/files.txt | sed -e "s/@VERSION@/$version/g" -e "s/@CONFIG@/$config_lower/g" \
  -e "s|^|$name/|" | sort)
actual=$(unzip -Z1 "$archive" | grep -v '/$' | sort)
if [[ "$expected" != "$actual" ]]; then
  echo "release: $archive does not hold the files of tools/release/files.txt (< missing, > unexpected):" >&2
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
  exit 1
fi
# The packed tool finds the packed driver folder and reads its export table.
# A temporary home, and a private /dev/shm for the block check.
unpacked="$stage/unpacked"
mkdir -p "$unpacked/home"
unzip -q "$archive" -d "$unpacked"
report=$(XDG_CONFIG_HOME="$unpacked/home" HOME="$unpacked/home" bash tools/isolated.sh \
  "$unpacked/$name/linux64/bin/morvane-setup" doctor || true)
for line in "driver folder: $unpacked/$name/morvane" "manifest:" "input profile:" \
  "driver library: bin/linux64/driver_morvane.so" \
  "export: HmdDriverFactory"; do
  if ! grep -qF "ok    $line" <<<"$report"; then
    echo "release: the packed morvane-setup doctor does not report 'ok    $line':" >&2
    echo "$report" >&2
    exit 1
  fi
done

# The companion guide's "Try it without SteamVR" in the unpacked archive: the
# C example built with the guide's own line, started first, then the packed
# morvane-runtime, in a private /dev/shm. The runtime must see the head
# where the example puts it and both hands, and the example the vibration.
build_line=$(sed -n 's/^ *\(cc -std=c99 .* -o companion kit\/examples\/companion.c .*\)$/\1/p' docs/companion.md | head -1)
if [[ -z "$build_line" ]]; then
  echo "release: docs/companion.md has no line that builds the C example" >&2
  exit 1
fi
if ! (cd "$unpacked/$name" && export PKG_CONFIG_PATH="$PWD/linux64/lib/pkgconfig" && eval "$build_line") \
  >"$stage/example-build.txt" 2>&1; then
  echo "release: the guide's line does not build the C example in the unpacked archive: $build_line" >&2
  cat "$stage/example-build.txt" >&2
  exit 1
fi
tried=$(cd "$unpacked/$name" && bash "$root/tools/isolated.sh" bash -c '
  ./companion 30 > companion.txt &
  example=$!
  for _ in $(seq 200); do grep -q "^ready" companion.txt && break; sleep 0.05; done
  linux64/bin/morvane-runtime --seconds 2 --vibrate right:0.8:0.3:0.5 > runtime.txt 2>&1
  echo "runtime exit $?"
  sleep 0.1
  kill "$example"
  cat companion.txt runtime.txt' 2>&1 || true)
for line in "runtime exit 0" "vibration right 0.80" "device 0 MorvaneHMD_2.0: valid position 0 1.7 0 rotation" \
  "MorvaneCtrl_2.0_L: valid position" "MorvaneCtrl_2.0_R: valid position"; do
  if ! grep -qF "$line" <<<"$tried"; then
    echo "release: the guide's try without SteamVR, in the unpacked archive, does not show '$line':" >&2
    echo "$tried" >&2
    exit 1
  fi
done

echo "release: $archive ($(grep -c . <<<"$actual") files, $(du -k "$archive" | cut -f1) KB) in $((SECONDS - start)) s"
