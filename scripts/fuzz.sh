#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer),
# replays every input under fuzz/regressions, then fuzzes each target for SECONDS,
# two at a time. Fails when any target finds a crash, leak, timeout or sanitizer report.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 30 seconds, every target)
#   scripts/fuzz.sh 600 readings               (one target, ten minutes)
# Targets are the fuzz/fuzz_<name>.cpp files, named without "fuzz_". New inputs found
# along the way are kept in <build>/fuzz-corpus/<name>, so later runs start from them;
# crashing inputs land in <build>/fuzz-artifacts/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; }
SECONDS_EACH=30
if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help) usage; exit 0 ;;
    *[!0-9]*) ;; # a target name
    *) SECONDS_EACH=$1; shift ;;
  esac
fi

ALL=()
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  ALL+=("${name#fuzz_}")
done
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")
for t in "${TARGETS[@]}"; do
  [ -f "fuzz/fuzz_$t.cpp" ] || { echo "fuzz.sh: no target \"$t\" (targets: ${ALL[*]})" >&2; exit 2; }
done

# The sanitizer build of the whole project: scripts/sanitize.sh runs the tests from it.
source scripts/sanitize-env.sh
BUILD_DIR=$SANITIZE_BUILD_DIR
configure_sanitize_build
cmake --build "$BUILD_DIR" -j2 --target "${TARGETS[@]/#/fuzz_}"
export TZ=UTC LANG=en_US.UTF-8 QT_QPA_PLATFORM=offscreen

failed=()

# Inputs that once crashed must stay fixed.
for t in "${TARGETS[@]}"; do
  dir=fuzz/regressions/$t
  [ -d "$dir" ] || continue
  inputs=("$dir"/*)
  [ -e "${inputs[0]}" ] || continue
  if ! "$BUILD_DIR/fuzz/fuzz_$t" "${inputs[@]}" >"$BUILD_DIR/fuzz-replay-$t.log" 2>&1; then
    echo "fuzz.sh: $t fails on a regression input again:" >&2
    tail -n 30 "$BUILD_DIR/fuzz-replay-$t.log" >&2
    failed+=("$t (regression)")
  fi
done

LOGS=$BUILD_DIR/fuzz-logs
mkdir -p "$LOGS"
run() {
  local t=$1 corpus=$BUILD_DIR/fuzz-corpus/$1 artifacts=$BUILD_DIR/fuzz-artifacts/$1/
  mkdir -p "$corpus" "$artifacts"
  local rc=0
  "$BUILD_DIR/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "fuzz/corpus/$t" >"$LOGS/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$LOGS/$t.rc"
}

# This machine has two cores: two targets at a time.
for t in "${TARGETS[@]}"; do
  rm -f "$LOGS/$t.rc"
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  run "$t" &
done
wait

printf '%-16s %14s  %s\n' target executions result
for t in "${TARGETS[@]}"; do
  rc=$(cat "$LOGS/$t.rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOGS/$t.log" | tail -n 1)
  if [ "$rc" = 0 ]; then
    printf '%-16s %14s  %s\n' "$t" "${runs:-?}" "ok in ${SECONDS_EACH}s"
  else
    printf '%-16s %14s  %s\n' "$t" "${runs:-?}" "FAILED (exit $rc), see $LOGS/$t.log"
    failed+=("$t")
  fi
done
for t in "${failed[@]}"; do
  case "$t" in *" (regression)") continue ;; esac
  echo "---- $t" >&2
  grep -E -m 1 -A 25 'ERROR: |runtime error|property broken|==[0-9]+==' "$LOGS/$t.log" >&2 || tail -n 30 "$LOGS/$t.log" >&2
  ls "$BUILD_DIR/fuzz-artifacts/$t/" >&2 || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
