#!/usr/bin/env bash
# Shows that the dispatched comparison of tests/edk2/ovmf-dispatch-test.sh can fail: the
# description handed to the dispatch OVMF is spoilt one way at a time, so that the platform the
# dispatched driver meets is not the bench's, and the comparison must fail with the first
# difference shown.
#
#   tests/edk2/ovmf-dispatch-fault-test.sh [DEFAULT_BUILD [FIRMWARE]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
default_build="${1:-$root/build/default}"
firmware="${2:-$root/build/edk2/OVMF-Tollvane.fd}"
work="$(mktemp -d -t tollvane-dispatch-faults.XXXXXX)"
trap 'rm -rf "$work"' EXIT
edit="$root/tests/edk2/edit-description.py"
# name | scenario | section type, field offset, width, value (sim/export/PlatformDescription.h)
faults=(
  "the debug level selector at 0 (TVP_PCD.DebugLevelSelect)|default|5 0 8 0"
  "the first socket register reads another value (TVP_CSR.Value)|cpu-crash-registers|7 8 4 0x5A5A5A5A"
)
failed=0
for fault in "${faults[@]}"; do
  IFS='|' read -r name scenario field <<<"$fault"
  set +e
  # (the command is split into words where it is run; the file is its last argument)
  output="$(OVMF_WORK="$work/run" OVMF_EDIT_DESCRIPTION="$edit $field" \
    "$root/tests/edk2/ovmf-dispatch-test.sh" "$default_build" "$firmware" "$root/scenarios/$scenario.yaml" 2>&1)"
  rc=$?
  set -e
  if [ $rc -ne 0 ] && grep -q 'first difference' <<<"$output"; then
    echo "CAUGHT $name:"
    grep -A2 'first difference' <<<"$output" | grep -v '^ovmf-dispatch-test: ' | sed 's/^/  /'
  else
    echo "MISSED $name: the dispatched comparison passed with the fault in place (exit $rc)"
    echo "$output"
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1
echo "ovmf-dispatch-fault-test: every fault caught"
