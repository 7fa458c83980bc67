#!/usr/bin/env bash
# Soak: `nimbo run` against the reference server on a fast simulated clock for MINUTES of
# real time (default 10), covering simulated days, with a live connection dropped every
# half minute. It samples the host's memory and open descriptors at the start and the
# end, checks that every reading the server buffered during the run reached the readings
# file, prints a summary and fails when memory or descriptors grow past their bounds.
#
#   scripts/soak.sh [MINUTES]
#
# Environment: BUILD_DIR (default build), SPEED (simulated seconds per real second,
# default 1000), RSS_GROWTH_KB (default 20480), FD_GROWTH (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
esac

MINUTES=${1:-10}
BUILD_DIR=${BUILD_DIR:-build}
SPEED=${SPEED:-1000}
RSS_GROWTH_KB=${RSS_GROWTH_KB:-20480}
FD_GROWTH=${FD_GROWTH:-2}
NIMBO="$BUILD_DIR/nimbo/nimbo"
SERVER="$BUILD_DIR/nimbo-server/nimbo-server"

if ! [[ "$MINUTES" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    echo "usage: scripts/soak.sh [MINUTES]" >&2
    exit 2
fi
for program in "$NIMBO" "$SERVER"; do
    [[ -x "$program" ]] || { echo "soak: $program is missing; build first (scripts/setup.sh $BUILD_DIR)" >&2; exit 2; }
done
for tool in curl jq; do
    command -v "$tool" >/dev/null || { echo "soak: needs $tool" >&2; exit 2; }
done

WORK=$(mktemp -d)
SERVER_PID=
HOST_PID=
cleanup() {
    [[ -n "$HOST_PID" ]] && kill "$HOST_PID" 2>/dev/null || true
    [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$SERVER" --port 0 --seed 3 --speed "$SPEED" --token-file "$WORK/token" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
    grep -q "Listening on" "$WORK/server.out" 2>/dev/null && [[ -s "$WORK/token" ]] && break
    sleep 0.1
done
BASE=$(sed -n 's/.*Listening on \([^ ]*\).*/\1/p' "$WORK/server.out" | head -n 1)
[[ -n "$BASE" ]] || { echo "soak: nimbo-server did not start" >&2; cat "$WORK/server.out" >&2; exit 1; }
TOKEN=$(cat "$WORK/token")

# The token goes through a file so that it never shows in a process list.
printf 'header = "authorization: Bearer %s"\n' "$TOKEN" >"$WORK/curl.conf"
chmod 600 "$WORK/curl.conf"
api() { curl -fsS -K "$WORK/curl.conf" -H 'content-type: application/json' "$@"; }

mkdir -p "$WORK/config" "$WORK/data"
NIMBO_CONFIG_DIR="$WORK/config" NIMBO_DATA_DIR="$WORK/data" NIMBO_DEVICE_TOKEN="$TOKEN" \
    "$NIMBO" run --server "$BASE" >"$WORK/run.out" 2>&1 &
HOST_PID=$!
READINGS="$WORK/data/readings.jsonl"

for _ in $(seq 300); do
    grep -q "Back-filled" "$WORK/run.out" 2>/dev/null && [[ $(wc -l <"$WORK/run.out") -ge 3 ]] && break
    kill -0 "$HOST_PID" 2>/dev/null || { echo "soak: nimbo run stopped" >&2; cat "$WORK/run.out" >&2; exit 1; }
    sleep 0.1
done
sleep 5 # let start-up allocations settle

field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$HOST_PID/status"; }
descriptors() { find "/proc/$HOST_PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }
rows() { [[ -f "$READINGS" ]] && wc -l <"$READINGS" || echo 0; }
# Seconds since 2001 in the file, milliseconds since 1970 at the server.
newest_ms() { [[ -f "$READINGS" ]] && jq -s 'map(.at) | max // 0 | (. + 978307200) * 1000 | round' "$READINGS" || echo 0; }

RSS_START=$(field VmRSS)
HWM_START=$(field VmHWM)
FD_START=$(descriptors)
ROWS_START=$(rows)
SINCE_MS=$(newest_ms)
STARTED=$(date +%s)
DEADLINE=$(awk -v s="$STARTED" -v m="$MINUTES" 'BEGIN { printf "%d", s + m * 60 }')
echo "Soak: $MINUTES min against $BASE at speed $SPEED; host pid $HOST_PID"
echo "  start: VmRSS ${RSS_START} kB, VmHWM ${HWM_START} kB, $FD_START descriptors, $ROWS_START rows"

DROPS=0
RSS_PEAK=$RSS_START
while (($(date +%s) < DEADLINE)); do
    sleep 30 &
    wait $! || true
    kill -0 "$HOST_PID" 2>/dev/null || { echo "soak: nimbo run died" >&2; tail -n 20 "$WORK/run.out" >&2; exit 1; }
    api -X POST "$BASE/admin/fault" -d '{"fault":"live-drop","count":1}' >/dev/null && DROPS=$((DROPS + 1))
    RSS_NOW=$(field VmRSS)
    ((RSS_NOW > RSS_PEAK)) && RSS_PEAK=$RSS_NOW
    printf '  %4ds: VmRSS %s kB, %s descriptors, %s rows\n' $(($(date +%s) - STARTED)) "$RSS_NOW" "$(descriptors)" "$(rows)"
done

sleep 2 # a reconnect in flight holds one more socket
RSS_END=$(field VmRSS)
HWM_END=$(field VmHWM)
FD_END=$(descriptors)
ROWS_END=$(rows)
SIM_DAYS=$(awk -v s="$SPEED" -v t="$(($(date +%s) - STARTED))" 'BEGIN { printf "%.1f", s * t / 86400 }')

# Every reading the server buffered during the run is in the file.
api "$BASE/nimbo/api/vehicle/readings?since=$SINCE_MS" | jq '.[].at' | sort -n >"$WORK/buffered"
jq -s 'map((.at + 978307200) * 1000 | round) | .[]' "$READINGS" | sort -n >"$WORK/held"
BUFFERED=$(wc -l <"$WORK/buffered")
MISSING=$(comm -23 "$WORK/buffered" "$WORK/held" | wc -l)
DUPLICATES=$(uniq -d "$WORK/held" | wc -l)

kill -TERM "$HOST_PID"
STATUS=0
wait "$HOST_PID" || STATUS=$?
HOST_PID=
STOPPED=$(grep -c "^Stopped" "$WORK/run.out" || true)

echo "  end:   VmRSS ${RSS_END} kB (peak sampled ${RSS_PEAK} kB), VmHWM ${HWM_END} kB, $FD_END descriptors, $ROWS_END rows"
echo "Summary: ${SIM_DAYS} simulated days, $DROPS live connections dropped on purpose"
echo "  memory: VmRSS ${RSS_START} -> ${RSS_END} kB ($((RSS_END - RSS_START)) kB; bound +${RSS_GROWTH_KB} kB)"
echo "  descriptors: $FD_START -> $FD_END (bound +$FD_GROWTH)"
echo "  readings: $ROWS_START -> $ROWS_END rows; the server buffered $BUFFERED during the run, $MISSING missing," \
    "$DUPLICATES duplicated"
echo "  nimbo run exit status $STATUS after SIGTERM"

FAILED=0
((RSS_END - RSS_START <= RSS_GROWTH_KB)) || { echo "FAIL: memory grew past the bound" >&2; FAILED=1; }
((FD_END - FD_START <= FD_GROWTH)) || { echo "FAIL: descriptors leaked" >&2; FAILED=1; }
((MISSING == 0)) || { echo "FAIL: readings missing from the file" >&2; FAILED=1; }
((DUPLICATES == 0)) || { echo "FAIL: readings written twice" >&2; FAILED=1; }
((BUFFERED > 0)) || { echo "FAIL: the server buffered no reading; nothing was checked" >&2; FAILED=1; }
((ROWS_END - ROWS_START >= BUFFERED)) || { echo "FAIL: fewer new rows than buffered readings" >&2; FAILED=1; }
((STATUS == 0 && STOPPED == 1)) || { echo "FAIL: nimbo run did not stop cleanly" >&2; FAILED=1; }
((BUFFERED < 2000)) || echo "note: the server's buffer is full; use fewer minutes or a lower SPEED" >&2
if ((FAILED)); then
    exit 1
fi
echo "Soak passed."
