#!/usr/bin/env bash
# server_signal_test.sh SERVER
# strupdate-server as a daemon: SIGHUP reopens a rotated log and the server goes on; a
# terminating signal writes out the log; a log on stdout whose reader has gone stops the server
# cleanly, reported once. Loopback only; every wait is bounded.
set -uo pipefail

server=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/mrvsignal-XXXXXX")
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill -9 "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# waits (5 s at most) until the command succeeds
await() {
  for _ in $(seq 100); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

port_of() {
  sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1" | head -n 1
}

# GET PATH from the server on port $1: the answer's status line (5 s at most).
get() {
  [[ -n $1 ]] || return 1
  # shellcheck disable=SC2016 # the inner shell's arguments
  timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" "$2" >&3
    head -n 1 <&3' get "$1" "$2"
}

ended() { ! kill -0 "$pid" 2>/dev/null; }

# --- SIGHUP: reopen, go on; SIGTERM afterwards: clean stop with every line written ---
"$server" -p 0 --log "$work/server.log" 2>"$work/err" &
pid=$!
await grep -q "listening on" "$work/err" || fail "the server did not start: $(cat "$work/err")"
port=$(port_of "$work/err")
get "$port" /admin/status >/dev/null
mv "$work/server.log" "$work/server.log.1"
kill -HUP "$pid"
await test -e "$work/server.log" || fail "SIGHUP did not reopen the log"
kill -0 "$pid" 2>/dev/null || fail "SIGHUP ended the server"
get "$port" /admin/status | grep -q " 200" || fail "no answer after SIGHUP"
kill -TERM "$pid"
wait "$pid"
status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit $status after SIGTERM"
grep -q '"event":"start"' "$work/server.log.1" || fail "the start line is not in the rotated log"
grep -q '"event":"admin"' "$work/server.log.1" || fail "the first request is not in the rotated log"
grep -q '"event":"admin"' "$work/server.log" || fail "the request after SIGHUP is not in the new log"
tail -n 1 "$work/server.log" | grep -q '"event":"stop"' || fail "the new log does not end with stop"

# --- every terminating signal writes out the lines still buffered ---
for signal in INT QUIT USR1; do
  rm -f "$work/server.log" "$work/err"
  "$server" -p 0 --log "$work/server.log" 2>"$work/err" &
  pid=$!
  await grep -q "listening on" "$work/err" || fail "SIG$signal: the server did not start"
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  pid=""
  [[ $status -eq 0 ]] || fail "exit $status after SIG$signal"
  tail -n 1 "$work/server.log" | grep -q '"event":"stop"' || fail "SIG$signal: no stop line"
done

# --- --log - into a reader that goes away ---
mkfifo "$work/pipe"
head -c 1 <"$work/pipe" >/dev/null &
reader=$!
"$server" -p 0 --log - >"$work/pipe" 2>"$work/err" &
pid=$!
await grep -q "listening on" "$work/err" || fail "the server on a pipe did not start"
await_reader() { ! kill -0 "$reader" 2>/dev/null; }
await await_reader || fail "the log's reader got nothing"
kill "$reader" 2>/dev/null
port=$(port_of "$work/err")
# Enough lines to reach the closed pipe; the server stops by itself soon after.
for _ in $(seq 20); do
  if ended; then break; fi
  get "$port" /admin/status >/dev/null 2>&1
  sleep 0.1
done
await ended || fail "the server runs on after its log's reader has gone"
if ended; then
  wait "$pid"
  status=$?
  pid=""
  [[ $status -eq 0 ]] || fail "exit $status after the log's reader went"
fi
reports=$(grep -c "cannot write the log" "$work/err")
[[ $reports -eq 1 ]] || fail "the failed log is reported $reports times: $(cat "$work/err")"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "signals and log as expected"
