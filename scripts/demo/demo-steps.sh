# shellcheck shell=bash
# Sourced by scripts/demo.sh and scripts/windows/demo.sh: the reference server's start and the
# summary, so that both demos run the same scenario and report it the same way.
# Needs: $build (the Linux build with bin/strupdate-server), $work (the demo's files).

server_pid=""

# Starts the server on port $1 (0: a free one); sets server_pid. False when it does not listen.
demo_start_server_on() {
  "$build/bin/strupdate-server" -l 127.0.0.1 -l 127.0.0.2 -p "$1" --hold 4s \
    -s scripts/demo/demo.scenario --log "$work/server.log" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do
    if grep -q "listening on " "$work/server.err" 2>/dev/null; then return 0; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then server_pid=""; return 1; fi
    sleep 0.1
  done
  return 1
}

# Port 80 as root when it is free, a free port otherwise; sets port, and port_args for the host.
demo_start_server() {
  port_args=()
  if [ "$(id -u)" -eq 0 ] && demo_start_server_on 80; then
    port=80
  else
    demo_start_server_on 0 || { cat "$work/server.err"; exit 1; }
    port="$(sed -n 's/.*listening on [^ ]*:\([0-9]*\)$/\1/p' "$work/server.err" | head -n 1)"
    port_args=(--port "$port")
  fi
  echo "== reference server on 127.0.0.1 and 127.0.0.2, port $port; files in $work"
}

demo_stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}

# A file indented; a CR at a line's end (a Windows writer's) would only garble the lines.
demo_show() { sed 's/\r$//; s/^/  /' "$1" 2>/dev/null || echo "  (none)"; }

demo_summary() {
  echo
  echo "== summary"
  local pulses requests echo_ok second
  pulses=$(find "$work/data/engine/pulses" -type f 2>/dev/null | wc -l)
  echo "pulses in the engine store: $pulses ($work/data/engine/pulses)"
  echo "engine state:"; demo_show "$work/data/engine/state.txt"
  echo "counters ($work/log/counters.txt):"; demo_show "$work/log/counters.txt"
  echo "state file ($work/data/marvo5.ini):"; demo_show "$work/data/marvo5.ini"
  echo "event log ($work/log/events.log):"; demo_show "$work/log/events.log"
  requests=$(grep -c '"event":"request"' "$work/server.log" || true)
  echo_ok=$(grep -c '"echo_check":{[^}]*"ok":true' "$work/server.log" || true)
  second=$(grep '"event":"request"' "$work/server.log" | grep -c '"server":"127.0.0.2:' || true)
  echo "server: $requests requests, echo answered correctly: $echo_ok, requests after the" \
    "fail-over to 127.0.0.2: $second"
  echo "server log (one JSON object a line): $work/server.log"
}

# Runs a build step with its output in the log $1, shown (its tail) only when the step fails.
demo_quietly() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "failed: $* (full log: $log)" >&2
    exit 1
  fi
}
