# Sourced by scripts/fuzz.sh and scripts/sanitize.sh: where the sanitizer build lives,
# how it is configured, and how its programs report.
SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-san}

# One clang build serves both: the kit and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets linked against that same kit. -O1 and
# line tables only keep the build short; assertions stay on.
configure_sanitize_build() {
  if [ ! -f "$SANITIZE_BUILD_DIR/build.ninja" ] || ! grep -q '^NIMBO_FUZZ:BOOL=ON' "$SANITIZE_BUILD_DIR/CMakeCache.txt"; then
    cmake -S . -B "$SANITIZE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -gline-tables-only" -DNIMBO_FUZZ=ON -DNIMBO_BENCH=OFF ${NIMBO_CMAKE_ARGS:-} >/dev/null
  fi
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}
