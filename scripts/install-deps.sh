#!/usr/bin/env bash
# Installs the Debian packages that are missing; does nothing when all are there.
#   install-deps.sh build   what building the library and the tools needs (the demo)
#   install-deps.sh [test]  that and what the tests need: GoogleTest and the proxies they run
#   install-deps.sh PACKAGE...  those packages
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libprotobuf-dev protobuf-compiler zlib1g-dev libssl-dev
  libcpp-httplib-dev libmicrohttpd-dev
  libcli11-dev help2man
)
test_packages=(
  libgtest-dev libgmock-dev
  tinyproxy dante-server
)
case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) packages=("$@") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
