#!/usr/bin/env bash
# Installs every Debian package Nimbo needs, then configures and builds.
# Quiet and idempotent: run it as often as you like.
#   scripts/setup.sh [--with-test-tools] [build-dir [target...]]   (default: build, every target)
# --with-test-tools also installs what the tests, the benchmarks and the package need besides
# the programs: Google Benchmark, clang and its sanitizer runtimes, the lld linker, the
# desktop's validators, help2man for the manual pages, dpkg-dev for the package, and the
# shells whose completions are tried.
set -euo pipefail
cd "$(dirname "$0")/.."
TEST_TOOLS=no
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
  --with-test-tools) TEST_TOOLS=yes; shift ;;
esac
BUILD_DIR=${1:-build}
[ $# -eq 0 ] || shift
TARGETS=("$@")

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev qcoro-qt6-dev libgl-dev
  libsimdjson-dev libicu-dev libsecret-1-dev libsecret-tools libsodium-dev libqt6sql6-sqlite
  libxcb1-dev fonts-dejavu-core xvfb
)
TEST_PACKAGES=(
  libbenchmark-dev clang libclang-rt-14-dev llvm lld
  desktop-file-utils appstream help2man man-db dpkg-dev libglib2.0-bin systemd zsh fish dbus-daemon openssl
)
[ "$TEST_TOOLS" = no ] || PACKAGES+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${NIMBO_CMAKE_ARGS:-} >/dev/null
if [ ${#TARGETS[@]} -gt 0 ]; then
  cmake --build "$BUILD_DIR" --target "${TARGETS[@]}"
else
  cmake --build "$BUILD_DIR"
fi
