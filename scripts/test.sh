#!/usr/bin/env bash
# Sets everything up, builds from scratch with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-ci}
rm -rf "$BUILD_DIR"
NIMBO_CMAKE_ARGS="-DNIMBO_WERROR=ON ${NIMBO_CMAKE_ARGS:-}" scripts/setup.sh "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j2 --timeout 600
