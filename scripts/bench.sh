#!/usr/bin/env bash
# The benchmarks: builds mrv-bench in Release (build/bench) and in an AddressSanitizer build
# (build/bench-asan, for the leak check), runs every measurement, prints the table and writes
# the JSON results.
#
#   bash scripts/bench.sh [RESULTS.json] [mrv-bench run options...]
#
# RESULTS.json defaults to bench/results.json. Options go to `mrv-bench run` (see its --help):
# --long for more rounds and longer windows, --quick for a tiny run that only shows every row
# can be measured, --only exchanges,pulses,... for some sections. MRV_BENCH_SKIP_LEAK=1 skips
# the sanitizer build and the leak check; MRV_BENCH_BUILD=DIR builds in DIR and DIR-asan
# instead; CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: every processor).
# Exit status: 0 every verdict passed, 1 a target missed, 2 something not measured, 3 no verdict
# on some rows (their rounds disagreed) and no target missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

results="$root/bench/results.json"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  results="$1"
  shift
fi

bash scripts/install-deps.sh build

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
build_bench() {
  local dir="$1"
  shift
  local log="$dir/bench-build.log"
  mkdir -p "$dir"
  echo "== build $dir (log: $log)" >&2
  if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_BUILD_TESTS=OFF "$@" &&
         cmake --build "$dir" -j "$jobs" --target mrv-bench; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "bench.sh: the build in $dir failed; the whole log is $log" >&2
    exit 2
  fi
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
