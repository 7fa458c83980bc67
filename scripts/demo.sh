#!/usr/bin/env bash
# Sets everything up and runs the main job: builds into build/, then runs `nimbo demo`.
#   scripts/demo.sh [nimbo demo options]     (scripts/demo.sh --help shows them once built)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '
    [ ! -x build/nimbo/nimbo ] || { echo; build/nimbo/nimbo demo --help; }
    exit 0 ;;
esac
# The demo needs only the programs it runs: no tests, no benchmarks, not yet the app.
NIMBO_CMAKE_ARGS="-DBUILD_TESTING=OFF -DNIMBO_BENCH=OFF ${NIMBO_CMAKE_ARGS:-}" scripts/setup.sh build nimbo nimbo-widget
build/nimbo/nimbo demo "$@"
