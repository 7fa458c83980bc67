# Sourced by scripts/fuzz.sh and scripts/sanitize.sh: where the sanitizer build lives,
# how it is configured, and how its programs report.
SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-san}

# One clang build serves both: the kit and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets linked against that same kit. The
# Sanitize build type keeps the build short (see cmake/NimboFlags.cmake); assertions stay on.
configure_sanitize_build() {
  if [ ! -f "$SANITIZE_BUILD_DIR/build.ninja" ] || ! grep -q '^NIMBO_FUZZ:BOOL=ON' "$SANITIZE_BUILD_DIR/CMakeCache.txt"; then
    cmake -S . -B "$SANITIZE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_COMPILER=clang++ \
      -DNIMBO_FUZZ=ON -DNIMBO_BENCH=OFF ${NIMBO_CMAKE_ARGS:-} >/dev/null
  fi
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks are checked in the fuzz targets, where any leak is one. The tests and programs
# are Qt event-loop programs that end with detached tasks still waiting (a retry timer, a
# live-stream wait, a resumption queued on the loop); only the process exit frees those
# coroutine frames, and LeakSanitizer would report every one of them.
SANITIZE_TEST_ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0
FUZZ_ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1
