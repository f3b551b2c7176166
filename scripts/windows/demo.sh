#!/usr/bin/env bash
# The demo on Windows: cross-builds mrvstrupdate.dll, the stand-in DLLs and the demo host
# strupdate-host.exe for one architecture, builds the Linux reference server, starts the server
# on loopback with the demo scenario, runs the demo host under wine against it for a while and
# prints what the library did, as scripts/demo.sh does on Linux.
#   bash scripts/windows/demo.sh [i686|x86_64]        (default: i686, the product's own form)
# Works as root (port 80 when it is free) and as an ordinary user (a free port, which the host
# hands the library as MRVSTRUPDATE_PORT). Installs what is missing and builds the Windows
# dependencies once (cached, see scripts/windows/README.md). MRV_DEMO_SECONDS: the demo's length;
# MRV_DEMO_BUILD: the Linux build folder (default build/demo, as scripts/demo.sh), the Windows one
# is <it>-windows-<arch>. The wine server of the prefix is stopped at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

arch="${1:-i686}"
case "$arch" in
  i686 | x86_64) ;;
  *)
    echo "usage: $0 [i686|x86_64]" >&2
    exit 2
    ;;
esac
duration="${MRV_DEMO_SECONDS:-25}"
build="${MRV_DEMO_BUILD:-build/demo}"
windows_build="$build-windows-$arch"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# Runs a build step with its output in a log, shown only when the step fails.
quietly() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "failed: $* (full log: $log)" >&2
    exit 1
  fi
}

bash scripts/install-deps.sh
bash scripts/windows/install-deps.sh
echo "== Windows dependencies for $arch (first time: several minutes)"
deps="$(bash scripts/windows/build-deps.sh "$arch" | tail -n 1)"
echo "== building the reference server and, for Windows $arch, the library and the demo host"
mkdir -p "$build" "$windows_build"
quietly "$build/demo-configure.log" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRV_BUILD_TESTS=OFF
quietly "$build/demo-build.log" cmake --build "$build" --target strupdate-server -j "$jobs"
quietly "$windows_build/demo-configure.log" cmake -S . -B "$windows_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DMRV_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" -DMRV_WINDOWS_DEPS="$deps"
# The host depends on the library, which links the stand-ins: all land in bin/.
quietly "$windows_build/demo-build.log" cmake --build "$windows_build" --target strupdate-host \
  -j "$jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/strupdate-demo.XXXXXX")"
mkdir -p "$work/program" "$work/data" "$work/log"
server_pid=""
wine_started=0
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ "$wine_started" -eq 1 ]; then mrv_wine_stop; fi
}
trap cleanup EXIT

# shellcheck source=wine-env.sh
source scripts/windows/wine-env.sh
wine_started=1
# The Windows program gets the folders as Windows paths (Z:\...); the summary reads them here.
windows_path() { winepath -w "$1" 2>/dev/null; }
export MARVO_PROGRAM_PATH MARVO_DATA_PATH MARVO_LOG_PATH
MARVO_PROGRAM_PATH="$(windows_path "$work/program")"
MARVO_DATA_PATH="$(windows_path "$work/data")"
MARVO_LOG_PATH="$(windows_path "$work/log")"
if [ -z "$MARVO_PROGRAM_PATH" ] || [ -z "$MARVO_DATA_PATH" ] || [ -z "$MARVO_LOG_PATH" ]; then
  echo "winepath cannot name $work for Windows" >&2
  exit 1
fi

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
echo "== demo host (Windows $arch, under wine) for $duration seconds: pulses, an echo, a wake-up,"
echo "   a 3 s silence, a fail-over"
wine "$windows_build/bin/strupdate-host.exe" --server 127.0.0.1 "${port_args[@]}" \
  --data-folder "$MARVO_DATA_PATH" --duration "$duration" </dev/null

# The Windows stand-ins write LF line ends, but a CR would only garble the indented lines.
show() { sed 's/\r$//; s/^/  /' "$1" 2>/dev/null || echo "  (none)"; }
echo
echo "== summary"
pulses=$(find "$work/data/engine/pulses" -type f 2>/dev/null | wc -l)
echo "pulses in the engine store: $pulses ($work/data/engine/pulses)"
echo "engine state:"; show "$work/data/engine/state.txt"
echo "counters ($work/log/counters.txt):"; show "$work/log/counters.txt"
echo "state file ($work/data/marvo5.ini):"; show "$work/data/marvo5.ini"
echo "event log ($work/log/events.log):"; show "$work/log/events.log"
requests=$(grep -c '"event":"request"' "$work/server.log" || true)
echo_ok=$(grep -c '"echo_check":{[^}]*"ok":true' "$work/server.log" || true)
second=$(grep '"event":"request"' "$work/server.log" | grep -c '"server":"127.0.0.2:' || true)
echo "server: $requests requests, echo answered correctly: $echo_ok, requests after the fail-over to 127.0.0.2: $second"
echo "server log (one JSON object a line): $work/server.log"
