#!/usr/bin/env bash
# package_test.sh BUILD_FOLDER CONSUMER_SOURCE LIBDIR BINDIR "TOOL..."
# Installs the build into a temporary prefix, checks what lands there, builds the consumer
# program against it with find_package and with pkg-config, runs both, and runs the installed
# strupdate-host to see that it finds the installed library. The prefix is removed afterwards.
set -euo pipefail

build=$1
consumer=$2
libdir=$3
bindir=$4
read -r -a tools <<<"$5"

work=$(mktemp -d "${TMPDIR:-/tmp}/mrvpackage-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# The install goes to the temporary prefix and nowhere else.
unset DESTDIR

fail() {
  echo "package_test: $*" >&2
  exit 1
}

step() {
  local log=$work/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "failed: $*"
  fi
}

step cmake --install "$build" --prefix "$prefix"

for file in include/mrvstrupdate.h \
  "$libdir"/libmrvstrupdate.so \
  "$libdir"/libmrvCmnBS.so "$libdir"/libmrvCmnOS.so "$libdir"/libmrvCmnIS.so \
  "$libdir"/libmrvLog.so "$libdir"/libmrvProperty.so "$libdir"/libkobBase.so \
  "$libdir"/libmrvEngLdr.so \
  "${tools[@]/#/$bindir/}" \
  "$libdir"/cmake/mrvstrupdate/mrvstrupdateConfig.cmake \
  "$libdir"/cmake/mrvstrupdate/mrvstrupdateConfigVersion.cmake \
  "$libdir"/pkgconfig/mrvstrupdate.pc \
  share/doc/mrvstrupdate/examples/demo.scenario share/doc/mrvstrupdate/server.md; do
  [[ -e $prefix/$file ]] || fail "not installed: $file"
done
# A man page for each tool, made from its --help, when help2man was there to make them.
if command -v help2man >/dev/null; then
  for tool in "${tools[@]}"; do
    page=$prefix/share/man/man1/$tool.1
    [[ -s $page ]] || fail "no man page $page"
    grep -q "Exit status" "$page" || fail "$page does not tell the exit status"
  done
fi
# Nothing installed may lean on the build folder: not the package files, not a run path.
if grep -rlF "$build" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" >/dev/null; then
  fail "package files name the build folder"
fi
for binary in "$prefix/$libdir"/*.so "$prefix/$bindir"/*; do
  runpath=$(readelf -d "$binary" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [[ $runpath == *'$ORIGIN'* && $runpath != *"$build"* ]] ||
    fail "run path of $binary is '$runpath'"
done

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
step cmake -S "$consumer" -B "$work/cmake" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix"
step cmake --build "$work/cmake"
step "$work/cmake/consumer"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ $(pkg-config --modversion mrvstrupdate) ]] || fail "pkg-config does not know mrvstrupdate"
pc_libdir=$(pkg-config --variable=libdir mrvstrupdate)
# shellcheck disable=SC2046 # the flags are meant to split
# The .pc file's run path lets the program start as built, without LD_LIBRARY_PATH.
step cc -Wall -Wextra -Werror -pedantic -std=c99 -o "$work/consumer-pc" "$consumer/consumer.c" \
  $(pkg-config --cflags --libs mrvstrupdate)
consumer_says=$(env -u LD_LIBRARY_PATH "$work/consumer-pc" 2>&1) ||
  { echo "$consumer_says" >&2; fail "the pkg-config consumer does not start as built"; }
runpath=$(readelf -d "$work/consumer-pc" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
[[ $runpath == *"$pc_libdir"* ]] || fail "the pkg-config consumer's run path is '$runpath'"
# The header's version is the package's.
[[ $consumer_says == *"version $(pkg-config --modversion mrvstrupdate)" ]] ||
  fail "header version and package version differ: '$consumer_says'"

data=$work/data
mkdir -p "$data"
output=$(MARVO_DATA_PATH=$data MARVO_PROGRAM_PATH=$data MARVO_LOG_PATH=$data/log \
  "$prefix/$bindir/strupdate-host" --server 127.0.0.1 --port 1 --duration 0.2 </dev/null 2>&1) ||
  { echo "$output" >&2; fail "the installed strupdate-host failed"; }
[[ $output == *"library: $prefix/$libdir/libmrvstrupdate.so"* ]] ||
  { echo "$output" >&2; fail "the installed strupdate-host did not load the installed library"; }
echo "package_test: ok"
