#!/usr/bin/env bash
# Cross-builds mrvstrupdate.dll and the seven stand-in DLLs for Windows, without the tests:
#   bash scripts/windows/build.sh [i686|x86_64 ...]     (default: both)
# Output: build/windows-<arch>-dll/bin (the DLLs) and build/windows-<arch>-dll/standins/*/ (import
# libraries). Installs what is missing and builds the dependencies once (cached).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

bash scripts/windows/install-deps.sh
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(i686 x86_64)
for arch in "${archs[@]}"; do
  case "$arch" in
    i686 | x86_64) ;;
    *)
      echo "usage: $0 [i686|x86_64 ...]" >&2
      exit 2
      ;;
  esac
  deps="$(bash scripts/windows/build-deps.sh "$arch" | tail -n 1)"
  dir="build/windows-$arch-dll"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DMRV_WINDOWS_DEPS="$deps" >/dev/null
  cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  echo "$arch: $root/$dir/bin"
done
