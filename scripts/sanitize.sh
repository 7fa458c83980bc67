#!/usr/bin/env bash
# Builds the whole project with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails), runs every test on that build, then fuzzes each parser.
#   scripts/sanitize.sh [SECONDS]     fuzzing time per target (default 30; 0 skips it)
# The build goes to build-san, or to $SANITIZE_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
esac
FUZZ_SECONDS=${1:-30}

source scripts/sanitize-env.sh
configure_sanitize_build
cmake --build "$SANITIZE_BUILD_DIR" -j2
(cd "$SANITIZE_BUILD_DIR" && ASAN_OPTIONS=$SANITIZE_TEST_ASAN_OPTIONS ctest --output-on-failure -j2 --timeout 900)
if [ "$FUZZ_SECONDS" != 0 ]; then
  scripts/fuzz.sh "$FUZZ_SECONDS"
fi
