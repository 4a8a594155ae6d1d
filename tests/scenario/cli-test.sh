#!/bin/sh
# tollvane-sim's exit codes, one-line errors and report file, on small fixtures.
# Usage: cli-test.sh TOLLVANE_SIM FIXTURE_DIR WORK_DIR
set -u
sim=$1
fixtures=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

# expect CODE DESCRIPTION COMMAND...: runs COMMAND, keeps stdout/stderr in $work/out, $work/err.
expect() {
  want=$1
  what=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
  fi
}
# contains FILE TEXT DESCRIPTION
contains() {
  if ! grep -qF -- "$2" "$1"; then
    echo "FAIL: $3: '$2' not in $(basename "$1"):"
    sed 's/^/  /' "$1"
    failures=$((failures + 1))
  fi
}
one_line() {
  if [ "$(wc -l <"$1")" -ne 1 ]; then
    echo "FAIL: $2: expected a one-line error, got:"
    sed 's/^/  /' "$1"
    failures=$((failures + 1))
  fi
}

expect 0 "run of the embedded default" "$sim" run
contains "$work/out" "TollvaneEntryPoint" "default run prints the log"
contains "$work/out" "Status: EFI_SUCCESS" "default run prints the status"
contains "$work/out" "ON_ALL_RESET (0x450A6): EFI_SUCCESS, 1 status read" "default run lists its PMC command"

expect 0 "run with the access trace" "$sim" run --trace
contains "$work/out" "--- access trace (" "trace header"
contains "$work/out" "mmio-write32     0xFE000000 = 0x450A6" "the command write in the trace"

expect 2 "run of a scenario with an unknown key" "$sim" run "$fixtures/bad-key.yaml"
one_line "$work/err" "bad scenario"
contains "$work/err" "bad-key.yaml:2:3: Policy.VekCrashLogEnabel: unknown key 'VekCrashLogEnabel'; did you mean 'VekCrashLogEnable'?" "bad scenario error"

expect 64 "unknown flag" "$sim" run --frobnicate
one_line "$work/err" "unknown flag"
expect 64 "no sub-command" "$sim"
one_line "$work/err" "no sub-command"
expect 64 "missing scenario file" "$sim" run "$fixtures/does-not-exist.yaml"
one_line "$work/err" "missing file"
expect 64 "check without scenarios" "$sim" check
expect 0 "help" "$sim" --help

expect 0 "run writing a report" "$sim" run "$fixtures/met.yaml" --report "$work/report.json"
contains "$work/report.json" '"status": {' "report written"
contains "$work/report.json" '"name": "EFI_SUCCESS"' "report status"
if [ -n "$(find "$work" -name '.report.json.*')" ]; then
  echo "FAIL: a temporary report file was left behind"
  failures=$((failures + 1))
fi
expect 3 "report into a missing directory" "$sim" run "$fixtures/met.yaml" --report "$work/none/report.json"
one_line "$work/err" "report failure"
contains "$work/out" "Status: EFI_SUCCESS" "the run still printed before the report failed"

expect 0 "check of a met scenario" "$sim" check "$fixtures/met.yaml"
contains "$work/out" "PASS $fixtures/met.yaml" "pass line"
expect 1 "check of an unmet scenario" "$sim" check "$fixtures/met.yaml" "$fixtures/unmet.yaml"
contains "$work/out" "unmet.yaml:3:11: Expect.Status: expected the entry to return EFI_TIMEOUT, it returned EFI_SUCCESS" "unmet line"
contains "$work/out" "FAIL $fixtures/unmet.yaml (1 unmet expectation)" "fail line"
expect 2 "check of a refused scenario beside an unmet one" "$sim" check "$fixtures/unmet.yaml" "$fixtures/bad-key.yaml"
expect 2 "check of a scenario with nothing to check" "$sim" check "$fixtures/no-expect.yaml"
contains "$work/err" "nothing to check" "no Expect section"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all tollvane-sim command-line checks passed"
