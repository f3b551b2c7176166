#!/usr/bin/env bash
# The demo: builds the tools, starts the reference update server on loopback with the demo
# scenario, runs the demo host against it for a while and prints what the library did.
# Works as root (port 80) and as an ordinary user (a free port, passed as MRVSTRUPDATE_PORT).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

duration="${MRV_DEMO_SECONDS:-25}"
build="build/demo"

# shellcheck source=demo/demo-steps.sh
source scripts/demo/demo-steps.sh

bash scripts/install-deps.sh build
echo "== building (first time: a few minutes)"
mkdir -p "$build"
demo_quietly "$build/demo-configure.log" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRV_BUILD_TESTS=OFF
demo_quietly "$build/demo-build.log" cmake --build "$build" \
  --target mrvstrupdate strupdate-server strupdate-host -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

work="$(mktemp -d "${TMPDIR:-/tmp}/strupdate-demo.XXXXXX")"
mkdir -p "$work/program" "$work/data" "$work/log"
export MARVO_PROGRAM_PATH="$work/program" MARVO_DATA_PATH="$work/data" MARVO_LOG_PATH="$work/log"
trap demo_stop_server EXIT

demo_start_server
echo "== demo host for $duration seconds: pulses, an echo, a wake-up, a 3 s silence, a fail-over"
"$build/bin/strupdate-host" --server 127.0.0.1 "${port_args[@]}" --data-folder "$work/data" \
  --duration "$duration" </dev/null

demo_summary
