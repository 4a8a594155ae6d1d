#!/usr/bin/env bash
# open-fault.sh REPLAY FILE: the test of an input whose fault is known and not yet fixed. Passes
# while the harness still finds the tool broken on FILE (a "fuzz: ..." violation), and fails once
# the tool answers FILE properly, so the input then moves to tests/fuzz/regressions/.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 REPLAY FILE" >&2
  exit 64
fi
output=$("$1" "$2" 2>&1)
status=$?
violation=$(grep -a -m1 '^fuzz: ' <<<"$output")
if [ $status -ne 0 ] && [ -n "$violation" ]; then
  echo "open fault still stands: $violation"
  exit 0
fi
echo "$output"
echo "$2: the tool now answers it properly (exit $status): move it to tests/fuzz/regressions/" >&2
exit 1
