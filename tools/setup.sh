#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: exits at once when everything is already installed.
#   tools/setup.sh            Linux build, tests and demo
#   tools/setup.sh --windows  also the MinGW-w64 cross build and Wine
#   tools/setup.sh --no-packages, or MORVANE_SKIP_PACKAGES=1
#                             install nothing (the packages come some other way)
# Without apt-get it lists the packages to install by other means and stops.
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang-format clang clang-tidy
  libopenvr-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libx11-dev libxrandr-dev xvfb x11-xserver-utils nlohmann-json3-dev libpng-dev
  python3 python3-venv zip unzip
  # libFuzzer and the sanitizer runtimes of Clang, for tools/fuzz.sh
  libclang-rt-14-dev
)
skip="${MORVANE_SKIP_PACKAGES:-0}"
windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --no-packages) skip=1 ;;
    *)
      echo "tools/setup.sh: unknown option '$arg'; it takes --windows and --no-packages" >&2
      exit 2
      ;;
  esac
done
if [[ $windows -eq 1 ]]; then
  # clang compiles the MSVC-ABI half of the Windows test host (tests/msvc_host).
  packages+=(g++-mingw-w64-x86-64-posix wine64 wine clang)
fi
if [[ "$skip" != "0" && -n "$skip" ]]; then
  echo "tools/setup.sh: package installation skipped; the build needs: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! command -v dpkg-query >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  {
    echo "tools/setup.sh: apt-get not found, so nothing was installed."
    echo "Install these (Debian 12 package names; other systems name them differently):"
    printf '  %s\n' "${missing[@]}"
    echo "then run again with --no-packages (or MORVANE_SKIP_PACKAGES=1)."
  } >&2
  exit 1
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi

# libopenvr-dev lives in Debian's contrib component.
enable_contrib() {
  local changed=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    if grep -qE '^Components:' "$f" && ! grep -qE '^Components:.*\bcontrib\b' "$f"; then
      $sudo sed -i -E '/^Components:/{/\bcontrib\b/!s/$/ contrib/}' "$f"
      changed=1
    fi
  done
  if [[ -f /etc/apt/sources.list ]] &&
    grep -qE '^deb .*debian' /etc/apt/sources.list &&
    ! grep -qE '^deb .*\bcontrib\b' /etc/apt/sources.list; then
    $sudo sed -i -E '/^deb .*debian/{/\bcontrib\b/!s/$/ contrib/}' /etc/apt/sources.list
    changed=1
  fi
  return $changed
}

enable_contrib || true
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
