#!/bin/sh
# tollvane-sim sweep: its output lines, closing lines and exit codes, on small fixtures.
# Usage: sweep-cli-test.sh TOLLVANE_SIM FIXTURE_DIR WORK_DIR
set -u
sim=$1
fixtures=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/cli-checks.sh"

one="$fixtures/sweep-one-record.yaml"
expect 0 "sweep of the one-record fixture" "$sim" sweep "$one"
same "$work/out" "sweep $one: 11 runs; the clean run made 2 AllocatePages, 0 AllocatePool and 0 FreePages calls and 119 register accesses, and installed FerrinHostData, CpuCrashLogRecordRegion
  PASS no added fault: EFI_SUCCESS, 1 entry published, findings: none
  PASS FailPageAllocation 1: EFI_SUCCESS, 0 entries published, findings: none
  PASS FailPageAllocation 2: EFI_SUCCESS, 0 entries published, findings: none
  PASS FailPageAllocation 3: EFI_SUCCESS, 1 entry published, findings: none
  PASS FailPoolAllocation 1: EFI_SUCCESS, 1 entry published, findings: none
  PASS FailFreePages 1: EFI_SUCCESS, 1 entry published, findings: none
  PASS FailInstall FerrinHostData: EFI_SUCCESS, 0 entries published, findings: none
  PASS FailInstall CpuCrashLogRecordRegion: EFI_SUCCESS, 0 entries published, findings: none
  PASS AppearAfterRegisterAccesses Arvex 0: EFI_SUCCESS, 1 entry published, findings: none
  PASS AppearAfterRegisterAccesses Arvex 1-7: EFI_SUCCESS, 1 entry published, findings: none
  PASS AppearAfterRegisterAccesses Arvex 8-120: EFI_SUCCESS, 0 entries published, findings: none
$one: 11 passed, 0 failed
total: 11 passed, 0 failed" "sweep output"
[ -s "$work/err" ] && {
  echo "FAIL: a sweep that passed wrote to standard error:"
  sed 's/^/  /' "$work/err"
  failures=$((failures + 1))
}

# The scenario's own faults stay; a kind it sets is left out, and the clean run is run with them.
cat >"$work/own-faults.yaml" <<YAML
Policy: {VekCrashLogEnable: 0}
Faults:
  FailPageAllocation: 2
  AppearAfterRegisterAccesses: {Arvex: 3}
YAML
expect 0 "sweep of a scenario with faults of its own" "$sim" sweep "$work/own-faults.yaml"
contains "$work/out" "  not swept: FailPageAllocation: the scenario sets it to 2" "own index fault left out"
contains "$work/out" "  not swept: AppearAfterRegisterAccesses Arvex: the scenario sets it to 3" "own appearance left out"
if grep -q "PASS FailPageAllocation\|PASS AppearAfterRegisterAccesses" "$work/out"; then
  echo "FAIL: a kind the scenario sets is swept anyway"
  failures=$((failures + 1))
fi

# Several scenarios: a closing line each and the total; a refused one is named and outranks.
expect 2 "sweep with a refused scenario among good ones" "$sim" sweep "$one" "$fixtures/bad-key.yaml" "$work/own-faults.yaml"
contains "$work/err" "bad-key.yaml:2:3: Policy.VekCrashLogEnabel: unknown key" "refused scenario named"
contains "$work/out" "$one: 11 passed, 0 failed" "first scenario's closing line"
contains "$work/out" "$work/own-faults.yaml: " "the scenario after the refused one still runs"
tail -n 1 "$work/out" | grep -qx "total: [0-9]* passed, 0 failed" || {
  echo "FAIL: the last line is not the total:"
  tail -n 1 "$work/out"
  failures=$((failures + 1))
}
grep -c "^  PASS " "$work/out" >"$work/passes"
total=$(sed -n 's/^total: \([0-9]*\) passed.*/\1/p' "$work/out")
[ "$total" = "$(cat "$work/passes")" ] || {
  echo "FAIL: the total $total is not the number of PASS lines $(cat "$work/passes")"
  failures=$((failures + 1))
}

# A platform the bench cannot build is refused like a scenario with a bad key.
expect 64 "sweep without a scenario" "$sim" sweep
expect 64 "sweep of a missing file" "$sim" sweep "$fixtures/does-not-exist.yaml"
contains "$work/err" "no such file: $fixtures/does-not-exist.yaml" "missing file named"
expect 0 "sweep help" "$sim" sweep --help
contains "$work/out" "Exit 0: all passed, 1: any failed, 2: a scenario refused" "help names the exit codes"

if [ "$failures" -ne 0 ]; then
  echo "$failures sweep command-line check(s) failed"
  exit 1
fi
echo "all sweep command-line checks passed"
