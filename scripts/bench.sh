#!/usr/bin/env bash
# The benchmarks: builds mrv-bench in Release (build/bench) and in an AddressSanitizer build
# (build/bench-asan, for the leak check), runs every measurement against the reference server,
# prints the table and writes the JSON results.
#
#   bash scripts/bench.sh [RESULTS.json] [mrv-bench run options...]
#
# RESULTS.json defaults to bench/results.json. Options go to `mrv-bench run` (see its --help),
# e.g. --idle-seconds 10 --rounds 1. MRV_BENCH_SKIP_LEAK=1 skips the sanitizer build and the
# leak check; MRV_BENCH_BUILD=DIR builds in DIR and DIR-asan instead.
# Exit status: 0 every target met, 1 a target missed, 2 something not measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

results="$root/bench/results.json"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  results="$1"
  shift
fi

bash scripts/install-deps.sh

jobs="$(nproc)"
build_bench() {
  local dir="$1"
  shift
  echo "== configure $dir" >&2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_BUILD_TESTS=OFF "$@" >/dev/null
  echo "== build $dir" >&2
  cmake --build "$dir" -j "$jobs" --target mrv-bench >/dev/null
}

build="${MRV_BENCH_BUILD:-build/bench}"
build_bench "$build"
leak=()
if [ "${MRV_BENCH_SKIP_LEAK:-0}" != "1" ]; then
  build_bench "$build-asan" -DMRV_SANITIZER=address
  leak=(--asan-bench "$root/$build-asan/bin/mrv-bench")
fi

echo "== run" >&2
exec "$build/bin/mrv-bench" run --json "$results" "${leak[@]}" "$@"
