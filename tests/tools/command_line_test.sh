#!/usr/bin/env bash
# command_line_test.sh SERVER DECODE HOST SIGN
# Every tool: --help on stdout with exit 0 and its exit codes named, exit 2 on a usage error,
# range errors in plain words, and messages that carry the program's name.
set -uo pipefail

server=$1
decode=$2
host=$3
sign=$4
failures=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE PROGRAM ARGS...: runs it, checks the exit code.
expect() {
  local code=$1
  shift
  "$@" </dev/null >"$out" 2>"$err"
  local got=$?
  if [[ $got -ne $code ]]; then
    fail "$(basename "$1") ${*:2}: exit $got, expected $code; stderr: $(head -c 300 "$err")"
    return 1
  fi
}

for program in "$server" "$decode" "$host" "$sign"; do
  name=$(basename "$program")
  if expect 0 "$program" --help; then
    grep -qi "usage" "$out" || fail "$name --help: no usage on stdout"
    grep -qi "exit status" "$out" || fail "$name --help: exit codes not documented"
  fi
  if expect 2 "$program" --bogus; then
    grep -q "$name" "$err" || fail "$name --bogus: the message does not name $name"
  fi
done

expect 2 "$host" --port 0
expect 2 "$host" --status-interval 1
expect 2 "$server" --port 70000
expect 2 "$sign" keygen
expect 2 "$sign" frobnicate a b

# A range error names the range in plain words, not the parser's internal limits.
for args in "--round-time -1" "--port 70000" "--threads 0" "--keep-alive 0"; do
  # shellcheck disable=SC2086
  expect 2 "$server" $args
  if grep -Eq "[0-9]{12,}|\.[0-9]{6}" "$err"; then fail "strupdate-server $args: $(cat "$err")"; fi
done
for args in "--port 0" "--duration -1" "--status-interval 5"; do
  # shellcheck disable=SC2086
  expect 2 "$host" $args
  if grep -Eq "[0-9]{12,}|\.[0-9]{6}" "$err"; then fail "strupdate-host $args: $(cat "$err")"; fi
done

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all command lines as expected"
