#!/usr/bin/env bash
# docs_first_run_test.sh DOC BIN: runs the commands of the document's first run (the indented
# lines between the first-run markers) as a reader would, with `bin` set to this build's
# programs and a free port; checks the client's exchange reached the server's log. Loopback
# only; the host's run and every wait are bounded.
set -uo pipefail

doc=$1
bin=$2
script=$(mktemp)
output=$(mktemp)
trap 'rm -f "$script" "$output"' EXIT

# A port nothing listens on (the server itself is not given port 0: the document names one).
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[[ -n $port ]] || { echo "no free port found" >&2; exit 1; }

commands=$(sed -n '/<!-- first-run: begin -->/,/<!-- first-run: end -->/p' "$doc" |
  sed -n 's/^    //p')
[[ -n $commands ]] || { echo "no first-run commands in $doc" >&2; exit 1; }
# shellcheck disable=SC2016 # the document's own text, not expanded here
grep -q '^bin=$PWD/build/dev/bin$' <<<"$commands" || { echo "the block sets no bin" >&2; exit 1; }
grep -q '^port=18080$' <<<"$commands" || { echo "the block sets no port" >&2; exit 1; }
{
  echo 'set -e'
  # The server needs a moment after its start before the host connects; a reader types slower.
  # shellcheck disable=SC2016 # expanded by the generated script
  sed -e "s|^bin=\\\$PWD/build/dev/bin\$|bin=$bin|" -e "s|^port=18080\$|port=$port|" \
    -e 's|^\("$bin/strupdate-server".*&\)$|\1\nfor _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null \&\& break; sleep 0.05; done|' \
    <<<"$commands"
  echo 'wait %1 || true'
  echo 'cat server.log'
} >"$script"
if ! timeout 60 bash "$script" >"$output" 2>&1; then
  cat "$output" >&2
  echo "the documented first run failed" >&2
  exit 1
fi
for expected in '"event":"start"' '"step":"echo text:hello"' '"event":"admin"' 'summary: '; do
  if ! grep -qF "$expected" "$output"; then
    cat "$output" >&2
    echo "the first run's output lacks $expected" >&2
    exit 1
  fi
done
echo "the documented first run works"
