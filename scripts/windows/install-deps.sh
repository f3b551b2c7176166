#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its wine test run need; does nothing
# when all are there. wine32 comes from the i386 architecture, which is added when it is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  wine wine64 wine32:i386
  # ntlm_auth, which wine's SSPI uses for NTLM.
  winbind
  # dpkg-source, which apt-get source uses to unpack the dependencies' source packages.
  dpkg-dev
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture for wine32"
  if [ "$(id -u)" -ne 0 ]; then
    sudo dpkg --add-architecture i386
  else
    dpkg --add-architecture i386
  fi
fi
exec bash "$root/scripts/install-deps.sh" "${packages[@]}"
