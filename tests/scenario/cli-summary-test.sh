#!/bin/sh
# The summary `tollvane-sim run` prints after the log, and the dump's list of what it wrote: their
# headings and the forms each takes with and without entries.
# Usage: cli-summary-test.sh TOLLVANE_SIM SCENARIO_DIR WORK_DIR
set -u
sim=$1
scenarios=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/cli-checks.sh"

# summary FILE LAST: the summary's lines in FILE from its heading up to the line LAST.
summary() { sed -n "/^--- summary ---\$/,/^$2\$/p" "$1"; }

# The embedded default: every PMC command with its outcome, nothing reported, the three protocols.
expect 0 "run of the embedded default" "$sim" run
summary "$work/out" "Protocols installed by the driver: .*" >"$work/summary"
same "$work/summary" "--- summary ---
Status: EFI_SUCCESS
PMC commands:
  ON_ALL_RESET (0x450A6): EFI_SUCCESS, 1 status read
  DISCOVERY (0x410A6): EFI_SUCCESS, 1 status read
  DISCOVERY (0x410A6): EFI_SUCCESS, 1 status read
  CLEAR (0x440A6): EFI_SUCCESS, 1 status read
  REARM (0x460A6): EFI_SUCCESS, 1 status read
Assertion reports: none
Findings: none
Protocols installed by the driver: FerrinHostData, CpuCrashLogRecordRegion, VekCrashLogRecordRegion" \
  "summary of the embedded default"
# modelled UNIT DESCRIPTION: the run in $work/out took a modelled time shown in UNIT.
modelled() {
  if ! grep -Eqx "Modelled time: [0-9]+\\.[0-9]{3} $1 \\([0-9]+ TSC ticks\\)" "$work/out"; then
    echo "FAIL: $2: no modelled time in $1:"
    grep '^Modelled time' "$work/out" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}
modelled us "summary of the embedded default"

# A bare board: no command sent, each assertion report and finding on a line of its own, no
# protocol installed; line numbers of the driver's sources stand as N.
expect 0 "run of the bare board" "$sim" run "$scenarios/bare-board.yaml" --dump "$work/bare-dump"
summary "$work/out" "Protocols installed by the driver: .*" | sed -E 's/\.cpp:[0-9]+:/.cpp:N:/' |
  grep -v '^  mmio-unclaimed: ' >"$work/summary"
same "$work/summary" "--- summary ---
Status: EFI_DEVICE_ERROR
PMC commands: none
Assertion reports:
  firmware/Ferrin/Library/FerrinHostDataLib/FerrinHostDataLib.cpp:N: GuidHob != ((void *) 0)
  firmware/Ferrin/Library/FerrinHostDataLib/FerrinHostDataLib.cpp:N: GuidHob != ((void *) 0)
  firmware/Ferrin/Library/FerrinHostDataLib/FerrinHostDataLib.cpp:N: GuidHob != ((void *) 0)
  firmware/Driver/Dxe/Tollvane/Tollvane.cpp:N: !(((INTN)(RETURN_STATUS)(Status)) < 0)
Findings:
Protocols installed by the driver: none" "summary of the bare board"
if ! summary "$work/out" "Protocols installed by the driver: .*" | grep -q '^  mmio-unclaimed: '; then
  echo "FAIL: summary of the bare board: no finding listed"
  failures=$((failures + 1))
fi
contains "$work/out" "Record copies written to $work/bare-dump: none" "dump of a run without copies"
modelled s "summary of the bare board"
# A mailbox that never answers: its time-out, just over one second.
expect 0 "run of a mailbox that times out" "$sim" run "$scenarios/pmc-timeout.yaml"
modelled s "summary of a mailbox time-out"

# A mailbox busy for 1000 polls: milliseconds, and a status read counted in the plural.
printf 'Pmc:\n  Commands:\n    ON_ALL_RESET: {Mode: Busy, BusyPolls: 1000}\n' >"$work/busy.yaml"
expect 0 "run of a busy mailbox" "$sim" run "$work/busy.yaml"
modelled ms "summary of a busy mailbox"
contains "$work/out" "  ON_ALL_RESET (0x450A6): EFI_SUCCESS, 1001 status reads" "summary of a busy mailbox"

# The dump's list: its heading, then each file with its size and hash.
expect 0 "run of the embedded default with --dump" "$sim" run --dump "$work/dump"
sed -n '/^Record copies written to /,$p' "$work/out" | sed -E 's/sha256 [0-9a-f]{64}$/sha256 H/' >"$work/listed"
same "$work/listed" "Record copies written to $work/dump:
  $work/dump/cpu/socket0-entry0.bin: 256 bytes, sha256 H
  $work/dump/cpu/socket0-entry1.bin: 4104 bytes, sha256 H
  $work/dump/cpu/socket1-entry0.bin: 512 bytes, sha256 H
  $work/dump/vek/region0.bin: 256 bytes, sha256 H
  $work/dump/vek/region1.bin: 2048 bytes, sha256 H" "the dump's list"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all tollvane-sim summary checks passed"
