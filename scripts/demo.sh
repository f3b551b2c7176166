#!/usr/bin/env bash
# The demo: builds the tools, starts the reference update server on loopback with the demo
# scenario, runs the demo host against it for a while and prints what the library did.
# Works as root (port 80) and as an ordinary user (a free port, passed as MRVSTRUPDATE_PORT).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

duration="${MRV_DEMO_SECONDS:-25}"
build="build/demo"

bash scripts/install-deps.sh
echo "== building (first time: a few minutes)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mrvstrupdate strupdate-server strupdate-host -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/strupdate-demo.XXXXXX")"
mkdir -p "$work/program" "$work/data" "$work/log"
export MARVO_PROGRAM_PATH="$work/program" MARVO_DATA_PATH="$work/data" MARVO_LOG_PATH="$work/log"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

start_server() {
  local port="$1"
  "$build/bin/strupdate-server" -l 127.0.0.1 -l 127.0.0.2 -p "$port" --hold 4s \
    -s scripts/demo/demo.scenario --log "$work/server.log" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do
    if grep -q "listening on port" "$work/server.err" 2>/dev/null; then return 0; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then server_pid=""; return 1; fi
    sleep 0.1
  done
  return 1
}

port_args=()
if [ "$(id -u)" -eq 0 ] && start_server 80; then
  port=80
else
  start_server 0 || { cat "$work/server.err"; exit 1; }
  port="$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.err" | head -n 1)"
  port_args=(--port "$port")
fi
echo "== reference server on 127.0.0.1 and 127.0.0.2, port $port; files in $work"
echo "== demo host for $duration seconds: pulses, an echo, a wake-up, a 3 s silence, a fail-over"
"$build/bin/strupdate-host" --server 127.0.0.1 "${port_args[@]}" --data-folder "$work/data" \
  --duration "$duration" </dev/null

echo
echo "== summary"
pulses=$(find "$work/data/engine/pulses" -type f 2>/dev/null | wc -l)
echo "pulses in the engine store: $pulses ($work/data/engine/pulses)"
echo "engine state:"; sed 's/^/  /' "$work/data/engine/state.txt" 2>/dev/null || echo "  (none)"
echo "counters ($work/log/counters.txt):"; sed 's/^/  /' "$work/log/counters.txt" 2>/dev/null || echo "  (none)"
echo "state file ($work/data/marvo5.ini):"; sed 's/^/  /' "$work/data/marvo5.ini" 2>/dev/null || echo "  (none)"
echo "event log ($work/log/events.log):"; sed 's/^/  /' "$work/log/events.log" 2>/dev/null || echo "  (none)"
requests=$(grep -c '"event":"request"' "$work/server.log" || true)
echo_ok=$(grep -c '"echo_check":{[^}]*"ok":true' "$work/server.log" || true)
second=$(grep '"event":"request"' "$work/server.log" | grep -c '"server":"127.0.0.2:' || true)
echo "server: $requests requests, echo answered correctly: $echo_ok, requests after the fail-over to 127.0.0.2: $second"
echo "server log (one JSON object a line): $work/server.log"
