#!/usr/bin/env bash
# Idle wake-ups of nimbo-app: starts the reference server (one car, set up, parked) and
# the app against it with its window open, lets it connect and settle, then counts how
# often the app's threads woke up over SECONDS (default 20) of nothing changing. Fails
# when that is more than once a second on average. The window is drawn offscreen unless
# DISPLAY or WAYLAND_DISPLAY is set.
#
#   scripts/idle-wakeups.sh [SECONDS]
#
# Environment: BUILD_DIR (default build), LIMIT (wake-ups a second, default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0 ;;
esac

SECONDS_IDLE=${1:-20}
BUILD_DIR=${BUILD_DIR:-build}
LIMIT=${LIMIT:-1}
APP="$BUILD_DIR/nimbo-app/nimbo-app"
SERVER="$BUILD_DIR/nimbo-server/nimbo-server"
NIMBO="$BUILD_DIR/nimbo/nimbo"
if ! [[ "$SECONDS_IDLE" =~ ^[0-9]+$ ]] || (( SECONDS_IDLE < 1 )); then
    echo "usage: scripts/idle-wakeups.sh [SECONDS]" >&2
    exit 2
fi
for program in "$APP" "$SERVER" "$NIMBO"; do
    [[ -x "$program" ]] || { echo "idle-wakeups: $program is missing; build first" >&2; exit 2; }
done

WORK=$(mktemp -d)
SERVER_PID=
APP_PID=
cleanup() {
    [[ -n "$APP_PID" ]] && kill "$APP_PID" 2>/dev/null || true
    [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$SERVER" --port 0 --seed 3 --token-file "$WORK/token" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
    grep -q "Listening on" "$WORK/server.out" 2>/dev/null && [[ -s "$WORK/token" ]] && break
    sleep 0.1
done
BASE=$(sed -n 's/.*Listening on \([^ ]*\).*/\1/p' "$WORK/server.out" | head -n 1)
[[ -n "$BASE" ]] || { echo "idle-wakeups: nimbo-server did not start" >&2; cat "$WORK/server.out" >&2; exit 1; }

mkdir -p "$WORK/config" "$WORK/data"
NIMBO_CONFIG_DIR="$WORK/config" "$NIMBO" settings set server "$BASE"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then export QT_QPA_PLATFORM=offscreen; fi
NIMBO_CONFIG_DIR="$WORK/config" NIMBO_DATA_DIR="$WORK/data" NIMBO_DEVICE_TOKEN="$(cat "$WORK/token")" \
    "$APP" >"$WORK/app.out" 2>&1 &
APP_PID=$!
sleep 10 # connect, read the car, back-fill, let the entrances finish
kill -0 "$APP_PID" 2>/dev/null || { echo "idle-wakeups: nimbo-app stopped" >&2; cat "$WORK/app.out" >&2; exit 1; }

# Each thread's switches: "TID COUNT" a line. A thread may end between the listing of the
# folder and the reading of its file; it is then left out of that reading.
switches() {
    awk '/^Pid:/ { tid = $2 } /^(voluntary|nonvoluntary)_ctxt_switches:/ { s[tid] += $2 }
         END { for (t in s) print t, s[t] }' /proc/"$APP_PID"/task/*/status 2>/dev/null || true
}
# Every thread counts from where it stood at the start, or from nothing when it started later;
# one that ends counts up to its last reading. Readings every tenth of a second keep what a
# thread does between its last reading and its end small.
declare -A FIRST=() LAST=()
while read -r tid n; do FIRST[$tid]=$n; LAST[$tid]=$n; done < <(switches)
END_AT=$(( $(date +%s%N) + SECONDS_IDLE * 1000000000 ))
while (( $(date +%s%N) < END_AT )); do
    sleep 0.1
    while read -r tid n; do
        [[ -n "${FIRST[$tid]+set}" ]] || FIRST[$tid]=0
        LAST[$tid]=$n
    done < <(switches)
done
WAKEUPS=0
for tid in "${!LAST[@]}"; do WAKEUPS=$((WAKEUPS + LAST[$tid] - FIRST[$tid])); done
PER_SECOND=$(awk -v w="$WAKEUPS" -v s="$SECONDS_IDLE" 'BEGIN { printf "%.2f", w / s }')
echo "nimbo-app idle for ${SECONDS_IDLE} s: ${WAKEUPS} wake-ups, ${PER_SECOND} a second (limit ${LIMIT})"
awk -v p="$PER_SECOND" -v l="$LIMIT" 'BEGIN { exit !(p <= l) }' || { echo "idle-wakeups: above the limit" >&2; exit 1; }
