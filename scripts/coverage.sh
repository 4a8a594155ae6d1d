#!/usr/bin/env bash
# The driver's line and branch coverage: runs the test suite and every sample scenario on a
# coverage build (the coverage preset), then writes an HTML report of the firmware's sources
# (firmware/, without the bench's side of the seam: firmware/Host/ and firmware/Include/Host/) to
# BUILD/html and prints the totals. lcov's own chatter goes to BUILD/lcov.log.
# Usage: scripts/coverage.sh BUILD_DIR (build/coverage).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
rc=(--rc lcov_branch_coverage=1)

lcov --quiet --zerocounters --directory "$build"
# Failing tests still count their coverage; the suite's result is reported at the end.
tests=0
(cd "$root" && ctest --preset coverage -j "$jobs" --output-on-failure >"$build/ctest.log" 2>&1) || tests=$?
for scenario in "$root"/scenarios/*.yaml; do
  "$build/tools/tollvane-sim/tollvane-sim" run "$scenario" >/dev/null 2>&1 || true
done

# step WHAT COMMAND...: one lcov step, its output kept in lcov.log and shown only when it fails.
step() {
  what=$1
  shift
  if ! "$@" >>"$build/lcov.log" 2>&1; then
    echo "coverage: $what failed:" >&2
    tail -20 "$build/lcov.log" >&2
    exit 1
  fi
}
: >"$build/lcov.log"
step "collecting the counts" lcov --quiet "${rc[@]}" --capture --directory "$build" --base-directory "$root" \
  --output-file "$build/all.info"
step "keeping the driver's sources" lcov --quiet "${rc[@]}" --extract "$build/all.info" "$root/firmware/*" \
  --output-file "$build/firmware-all.info"
step "leaving out the bench's seam" lcov --quiet "${rc[@]}" --remove "$build/firmware-all.info" \
  "$root/firmware/Host/*" "$root/firmware/Include/Host/*" --output-file "$build/firmware.info"
step "writing the HTML report" genhtml --quiet "${rc[@]}" --branch-coverage --prefix "$root" \
  --title "Tollvane driver coverage" --output-directory "$build/html" "$build/firmware.info"
echo "Coverage of the driver (firmware/ without the bench's seam) by the tests and every scenario:"
lcov "${rc[@]}" --summary "$build/firmware.info" 2>&1 | grep -E "lines|functions|branches"
echo "Report: $build/html/index.html"
if [ "$tests" -ne 0 ]; then
  echo "The test suite failed (exit $tests): see $build/ctest.log" >&2
  exit "$tests"
fi
