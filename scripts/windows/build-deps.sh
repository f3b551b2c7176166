#!/usr/bin/env bash
# Usage: build-deps.sh i686|x86_64
#
# Builds the Windows dependencies that Debian does not ship for mingw-w64, from Debian's own
# source packages: libcurl (static; Schannel, SSPI for NTLM, HTTP only, threaded resolver, zlib)
# and protobuf-lite (static; the upstream version of the host's protoc). They are installed into
#   ${MRV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mrvstrupdate-windows}/deps-<hash>/<arch>
# where <hash> covers this script and the toolchain files, so a changed recipe gets a new prefix
# and an unchanged one is built once. The prefix is the last line of stdout; a complete prefix is
# printed at once. Build output goes to a log file beside the prefix.
#
# The sources come through a private apt configuration under the cache (its own deb-src list,
# lists and package cache), so the system's apt configuration stays as it is.
set -euo pipefail

arch="${1:-}"
case "$arch" in
  i686 | x86_64) ;;
  *)
    echo "usage: $0 i686|x86_64" >&2
    exit 2
    ;;
esac

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
toolchain="$root/cmake/toolchains/mingw-w64-$arch.cmake"
cache="${MRV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mrvstrupdate-windows}"
key="$(cat "$0" "$root"/cmake/toolchains/mingw-w64-*.cmake | sha256sum | cut -c1-16)"
deps="$cache/deps-$key"
prefix="$deps/$arch"
manifest="share/mrvstrupdate-windows-deps.txt"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

if [ -f "$prefix/$manifest" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$deps"
# One build per architecture at a time; a second caller waits and then finds the prefix.
exec 9>"$deps/.lock-$arch"
flock 9
if [ -f "$prefix/$manifest" ]; then
  echo "$prefix"
  exit 0
fi

# protobuf is built at the version of the host's protoc, which generates the classes for it.
if ! host_protobuf="$(protoc --version 2>/dev/null)"; then
  echo "protoc not found: run scripts/install-deps.sh first" >&2
  exit 1
fi
host_protobuf="${host_protobuf##* }"

log="$deps/build-$arch.log"
: >"$log"
# Left over by a build that was killed.
rm -rf "$deps/.build-$arch".*
work="$(mktemp -d "$deps/.build-$arch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

step() {
  echo "== $arch: $*" >&2
  echo "== $(date +%T) $*" >>"$log"
}

run() {
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 40 "$log" >&2
    echo "(full log: $log)" >&2
    exit 1
  fi
}

# The source packages, fetched once for both architectures.
fetch_sources() {
  local apt="$cache/apt" sources="$deps/sources"
  if [ -f "$sources/.complete" ]; then
    return
  fi
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
  local options=(
    -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
    -o Acquire::Languages=none
    # The cache may lie in a home folder that apt's download user cannot enter.
    -o APT::Sandbox::User="$(id -un)"
  )
  step "fetching the source packages"
  (
    flock 8
    run apt-get "${options[@]}" -qq update
    local download="$deps/.sources.$$"
    rm -rf "$download"
    mkdir "$download"
    cd "$download"
    run apt-get "${options[@]}" -qq source --download-only curl protobuf cpp-httplib
    touch .complete
    rm -rf "$sources"
    mv "$download" "$sources"
  ) 8>"$cache/.lock-apt"
}

# Unpacks a source package (Debian's patches applied) into $work/src and records its version.
unpack() {
  local package="$1" dsc
  dsc="$(ls "$deps/sources/${package}"_*.dsc)"
  run dpkg-source -x "$dsc" "$work/src/$package"
  echo "$package $(basename "$dsc" .dsc | cut -d_ -f2)" >>"$work/versions"
}

# The upstream part of an unpacked package's Debian version (3.21.12 of 3.21.12-3+deb12u1).
upstream_version() {
  local version
  version="$(sed -n "s/^$1 //p" "$work/versions")"
  echo "${version%-*}"
}

# Shared by both builds: Release at -O2, no debug info (the toolchain turns -g into -g0).
configure() {
  local source="$1" build="$2"
  shift 2
  run cmake -S "$source" -B "$build" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
}

# Installed under $work/stage with the final prefix inside, so that the paths written into
# libcurl.pc, curl-config and protobuf-lite.pc are already the final ones.
install_into_stage() {
  DESTDIR="$work/stage" run cmake --install "$1"
}

build_curl() {
  step "building libcurl"
  unpack curl
  configure "$work/src/curl" "$work/build/curl" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_LDAP=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON -DCURL_USE_OPENSSL=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF -DCURL_ZLIB=ON \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  run cmake --build "$work/build/curl" -j "$jobs"
  install_into_stage "$work/build/curl"
}

build_protobuf() {
  step "building protobuf-lite"
  unpack protobuf
  local source="$work/src/protobuf" version
  version="$(upstream_version protobuf)"
  if [ "$version" != "$host_protobuf" ]; then
    echo "protobuf source $version does not match the host's protoc $host_protobuf" >&2
    exit 1
  fi
  # Only the lite runtime is built, so only it is installed and exported.
  run sed -i 's/^set(_protobuf_libraries libprotobuf-lite libprotobuf)$/set(_protobuf_libraries libprotobuf-lite)/' \
    "$source/cmake/install.cmake"
  grep -q '^set(_protobuf_libraries libprotobuf-lite)$' "$source/cmake/install.cmake" || {
    echo "protobuf's cmake/install.cmake has changed; update $0" >&2
    exit 1
  }
  configure "$source" "$work/build/protobuf" \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_CONFORMANCE=OFF -Dprotobuf_BUILD_EXAMPLES=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF
  run cmake --build "$work/build/protobuf" -j "$jobs" --target libprotobuf-lite
  install_into_stage "$work/build/protobuf"
  # It names the full runtime, which is not built.
  rm "$work/stage$prefix/lib/pkgconfig/protobuf.pc"
  # protobuf_generate() runs protobuf::protoc; in a cross build that is the host's protoc.
  cat >>"$work/stage$prefix/lib/cmake/protobuf/protobuf-config.cmake" <<'EOF'

# Cross build: the code generator is the build machine's protoc of the same version.
if(NOT TARGET protobuf::protoc)
  find_program(MRV_HOST_PROTOC protoc NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_executable(protobuf::protoc IMPORTED)
  set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION "${MRV_HOST_PROTOC}")
endif()
EOF
}

# The tests' HTTP servers: Debian's /usr/include/httplib.h is the split form whose code lives in a
# Linux shared library; the source package's httplib.h (its patches applied) is header-only.
install_httplib() {
  step "installing the header-only httplib.h"
  unpack cpp-httplib
  mkdir -p "$work/stage$prefix/share/httplib"
  run cp "$work/src/cpp-httplib/httplib.h" "$work/stage$prefix/share/httplib/httplib.h"
}

fetch_sources
mkdir -p "$work/src" "$work/build"
build_curl
build_protobuf
install_httplib

mkdir -p "$work/stage$prefix/share"
{
  echo "arch $arch"
  echo "key $key"
  cat "$work/versions"
} >"$work/stage$prefix/$manifest"
rm -rf "$prefix"
mv -T "$work/stage$prefix" "$prefix"
step "installed into $prefix"
echo "$prefix"
