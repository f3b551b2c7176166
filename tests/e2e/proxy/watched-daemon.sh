#!/bin/bash
# Runs a Linux program for a test program under wine, which can neither wait for nor signal a
# Linux process: standard input and output are a connection to the test.
#
#   bash watched-daemon.sh LOG PROGRAM [ARGUMENT...]
#
# The program runs in a session (and process group) of its own, its output appended to LOG. The
# test reads "started PID" and, once the program has ended, "exited STATUS". When the test's end
# of the connection closes (it stops the program, or it is gone, even killed), the group gets
# SIGTERM and, whatever is left of it after 5 s, SIGKILL.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
log=$1
shift

(
  # What wine left open stays with this script: the program keeps no pipe of the test's alive.
  for descriptor in "/proc/$BASHPID/fd/"*; do
    number=${descriptor##*/}
    if [ "$number" -gt 2 ]; then eval "exec $number>&-" 2>/dev/null; fi
  done
  exec setsid "$@" </dev/null >>"$log" 2>&1
) &
program=$!
echo "started $program"

# Standard input is a socket of wine's, which leaves it non-blocking: its end is waited for with
# select (perl is part of every Debian system).
perl -e '
  vec(my $in = "", fileno(STDIN), 1) = 1;
  for (;;) {
    select(my $ready = $in, undef, undef, undef);
    my $count = sysread(STDIN, my $bytes, 4096);
    last if defined $count ? $count == 0 : !($!{EAGAIN} || $!{EINTR});
  }' <&0 &
reader=$!

stop_group() {
  kill -TERM -- "-$program" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || return
    sleep 0.05
  done
  kill -KILL -- "-$program" 2>/dev/null
}

wait -n -p ended "$program" "$reader"
status=$?
if [ "$ended" != "$program" ]; then
  stop_group
  wait "$program" 2>/dev/null
  status=$?
fi
# Helpers the program forked may outlive it.
kill -KILL -- "-$program" 2>/dev/null
kill "$reader" 2>/dev/null
echo "exited $status"
