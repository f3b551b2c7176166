#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the AddressSanitizer (with
# UndefinedBehaviorSanitizer) and ThreadSanitizer builds, then the Windows stage (the tree
# cross-built with mingw-w64 for x86 and x64, its tests run under wine). Exits non-zero on any
# failure. MRV_SKIP_SANITIZERS=1 and MRV_SKIP_WINDOWS=1 leave those stages out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh test

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
run_build() {
  local dir="$1"
  shift
  echo "== configure $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" -j "${CTEST_PARALLEL_LEVEL:-$jobs}" --output-on-failure --timeout 300 "${ctest_extra[@]}"
}
ctest_extra=()

run_build build/release
if [ "${MRV_SKIP_SANITIZERS:-0}" != "1" ]; then
  # The sanitizer builds check the library and its tests; the tools are checked by the first.
  ASAN_OPTIONS=detect_leaks=1 run_build build/asan -DMRV_SANITIZER=address -DMRV_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_build build/tsan -DMRV_SANITIZER=thread -DMRV_BUILD_TOOLS=OFF \
    -DCMAKE_BUILD_TYPE=Debug
fi

# True when a folder above $1 is sticky and writable by all (/tmp): wine shows such a folder as
# one that anybody may change, and the library refuses to load modules below it.
below_shared_folder() {
  local dir="$1"
  while [ "$dir" != "/" ]; do
    dir="$(dirname "$dir")"
    if [ -k "$dir" ] && [ -n "$(find "$dir" -maxdepth 0 -perm -0002)" ]; then
      return 0
    fi
  done
  return 1
}

windows_build_root() {
  if below_shared_folder "$root"; then
    local cache="${MRV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mrvstrupdate-windows}"
    echo "$cache/build-$(printf '%s' "$root" | sha256sum | cut -c1-16)"
  else
    echo "$root/build"
  fi
}

run_windows_stage() {
  bash scripts/windows/install-deps.sh
  # shellcheck source=windows/wine-env.sh
  source scripts/windows/wine-env.sh
  trap mrv_wine_stop EXIT
  # Under wine a test program now and then dies at its exit after passing (seen on i686, never
  # reproduced alone); a test that really fails, fails its second run too.
  ctest_extra=(--repeat until-pass:2)
  local arch deps
  for arch in i686 x86_64; do
    echo "== Windows dependencies for $arch"
    deps="$(bash scripts/windows/build-deps.sh "$arch" | tail -n 1)"
    run_build "$(windows_build_root)/windows-$arch" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" -DMRV_WINDOWS_DEPS="$deps"
  done
  mrv_wine_stop
  trap - EXIT
}

if [ "${MRV_SKIP_WINDOWS:-0}" != "1" ]; then
  run_windows_stage
fi
echo "all tests passed"
