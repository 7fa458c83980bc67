#!/usr/bin/env bash
# Sets everything up, builds from scratch with warnings as errors, and runs every test.
# Then builds again with clang, AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# test on that build, and fuzzes each parser for 30 seconds (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
esac
BUILD_DIR=${BUILD_DIR:-build-ci}
rm -rf "$BUILD_DIR"
NIMBO_CMAKE_ARGS="-DNIMBO_WERROR=ON ${NIMBO_CMAKE_ARGS:-}" scripts/setup.sh --with-test-tools "$BUILD_DIR"
(cd "$BUILD_DIR" && ctest --output-on-failure -j2 --timeout 600)

export SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-$BUILD_DIR-san}
rm -rf "$SANITIZE_BUILD_DIR"
scripts/sanitize.sh 30
