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

# shellcheck source=../demo/demo-steps.sh
source scripts/demo/demo-steps.sh

bash scripts/install-deps.sh
bash scripts/windows/install-deps.sh
echo "== Windows dependencies for $arch (first time: several minutes)"
deps="$(bash scripts/windows/build-deps.sh "$arch" | tail -n 1)"
echo "== building the reference server and, for Windows $arch, the library and the demo host"
mkdir -p "$build" "$windows_build"
demo_quietly "$build/demo-configure.log" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRV_BUILD_TESTS=OFF
demo_quietly "$build/demo-build.log" cmake --build "$build" --target strupdate-server -j "$jobs"
demo_quietly "$windows_build/demo-configure.log" cmake -S . -B "$windows_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DMRV_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" -DMRV_WINDOWS_DEPS="$deps"
# The host depends on the library, which links the stand-ins: all land in bin/.
demo_quietly "$windows_build/demo-build.log" cmake --build "$windows_build" --target strupdate-host \
  -j "$jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/strupdate-demo.XXXXXX")"
mkdir -p "$work/program" "$work/data" "$work/log"
wine_started=0
cleanup() {
  demo_stop_server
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

demo_start_server
echo "== demo host (Windows $arch, under wine) for $duration seconds: pulses, an echo, a wake-up,"
echo "   a 3 s silence, a fail-over"
wine "$windows_build/bin/strupdate-host.exe" --server 127.0.0.1 "${port_args[@]}" \
  --data-folder "$MARVO_DATA_PATH" --duration "$duration" </dev/null

demo_summary
