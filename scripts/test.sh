#!/usr/bin/env bash
# Sets everything up, builds from scratch with warnings as errors, and runs every test.
# Then builds again with clang, AddressSanitizer and UndefinedBehaviorSanitizer (while the
# first build's tests run), runs every test on that build, and fuzzes each parser for 30
# seconds (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
esac
BUILD_DIR=${BUILD_DIR:-build-ci}
rm -rf "$BUILD_DIR"
NIMBO_CMAKE_ARGS="-DNIMBO_WERROR=ON ${NIMBO_CMAKE_ARGS:-}" scripts/setup.sh --with-test-tools "$BUILD_DIR"

export SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-$BUILD_DIR-san}
rm -rf "$SANITIZE_BUILD_DIR"

# The tests mostly wait (on servers, timers and child processes) and use about a third of
# two cores, so they run while the sanitizer build compiles; their report follows the build.
TEST_LOG=$BUILD_DIR/ctest.log
(cd "$BUILD_DIR" && exec ctest --output-on-failure -j2 --timeout 600) >"$TEST_LOG" 2>&1 &
TESTS=$!
trap 'kill "$TESTS" 2>/dev/null || true' EXIT
source scripts/sanitize-env.sh
configure_sanitize_build
cmake --build "$SANITIZE_BUILD_DIR" -j2
TESTS_RC=0
wait "$TESTS" || TESTS_RC=$?
trap - EXIT
cat "$TEST_LOG"
[ "$TESTS_RC" = 0 ] || exit "$TESTS_RC"

# The sanitizer build is done: this runs its tests and the fuzz targets.
scripts/sanitize.sh 30
