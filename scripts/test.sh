#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the AddressSanitizer
# (with UndefinedBehaviorSanitizer) and ThreadSanitizer builds. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="$(nproc)"
run_build() {
  local dir="$1"
  shift
  echo "== configure $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

run_build build/release
if [ "${MRV_SKIP_SANITIZERS:-0}" != "1" ]; then
  # The sanitizer builds check the library and its tests; the tools are checked by the first.
  ASAN_OPTIONS=detect_leaks=1 run_build build/asan -DMRV_SANITIZER=address -DMRV_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_build build/tsan -DMRV_SANITIZER=thread -DMRV_BUILD_TOOLS=OFF \
    -DCMAKE_BUILD_TYPE=Debug
fi
echo "all tests passed"
