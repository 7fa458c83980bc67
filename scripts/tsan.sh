#!/usr/bin/env bash
# Builds the kit with clang and ThreadSanitizer, and runs the tests of the code that uses
# threads (the readings loader, the keychain watchdog, the policy tables) or that drives
# coroutines, the HTTP client and the live stream. Any report fails.
#   scripts/tsan.sh
# The build goes to build-tsan, or to $TSAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
esac
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}

# Each line: a test program, then the test functions to run (none: all of them). The
# ThreadSanitizer of clang 14 stops with "CHECK failed" in any child that Qt's QProcess
# starts (it clones rather than forks), so the functions that start programs are left out.
RUNS=(
  "tst_Foundation_cancellation"
  "tst_ReadingsLog_readingslog"
  "tst_Records_policy"
  "tst_CarStore_carstorelive"
  "tst_CarConnection_carconnection"
  "tst_Client_liveservice"
  "tst_Client_livestream"
  "tst_Client_devicetoken environmentOverridesTheKeychain serviceNameIsASetting noKeychainGivesNothingQuickly"
  "tst_Host_host readsBecomeRowsAndSnapshots backfillTakesWhatTheServerBuffered neverPollsTheCarWhenQuiet"
)

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_COMPILER=clang++ \
    -DNIMBO_TSAN=ON -DNIMBO_BENCH=OFF ${NIMBO_CMAKE_ARGS:-} >/dev/null
fi
targets=()
for run in "${RUNS[@]}"; do targets+=("${run%% *}"); done
cmake --build "$BUILD_DIR" -j2 --target "${targets[@]}"

# Qt, GLib and libsecret are not built with ThreadSanitizer; see tsan-suppressions.txt.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tsan-suppressions.txt}
export QT_QPA_PLATFORM=offscreen TZ=UTC LANG=en_US.UTF-8 NIMBO_DEVICE_TOKEN=
failed=()
for run in "${RUNS[@]}"; do
  read -r -a words <<<"$run"
  if "$BUILD_DIR/tests/${words[0]}" "${words[@]:1}" >"$BUILD_DIR/${words[0]}.log" 2>&1; then
    echo "ok      ${words[0]}"
  else
    echo "FAILED  ${words[0]} (see $BUILD_DIR/${words[0]}.log)"
    failed+=("${words[0]}")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "ThreadSanitizer: ${#failed[@]} of ${#RUNS[@]} test programs failed"; exit 1; }
echo "ThreadSanitizer: all ${#RUNS[@]} test programs passed with no report"
