# shellcheck shell=bash
# Sourced by the real-firmware comparisons (tests/uefi/ovmf-test.sh, tests/edk2/ovmf-dispatch-test.sh)
# and their fault tests: both answers put in the form they are compared in, the driver's answer of
# a console that holds one run, and the verdict on a deliberate fault.
#
#   firmware_answer SERIAL OUT
#
# writes to OUT the "TVH " lines of the console SERIAL that the bench predicts: the verdicts,
# mismatches and progress lines of the module that played the platform left out, the prefix
# dropped.
firmware_answer() {
  grep '^TVH ' "$1" | sed -e 's/^TVH //' |
    grep -v -e '^verdict ' -e '^mismatch ' -e '^start$' -e '^driver-start$' -e '^done ' >"$2" || true
}

#   normalise IN OUT
#
# writes IN as compared: log lines, then assertion reports, then the rest; the addresses of the
# driver's own allocations and module data, and of the companion's Boot Error Region, masked.
normalise() {
  sed -E -e 's/(AllocateAddress : 0x)[0-9A-Fa-f]+/\1<address>/' \
         -e 's/(mCpuCrashLogProt = 0x|mVekCrashLogProt = 0x)[0-9A-Fa-f]+/\1<address>/' \
         -e 's/(Boot Error Region at 0x)[0-9A-Fa-f]+/\1<address>/' "$1" >"$1.n"
  { grep '^log ' "$1.n" || true; grep '^assert ' "$1.n" || true; grep -v -e '^log ' -e '^assert ' "$1.n" || true; } >"$2"
  rm -f "$1.n"
}

#   judge_fault NAME RC OUTPUT [TOOL]
#
# the verdict on a deliberate fault: caught when the comparison it was run through ended with exit
# status RC other than 0 and its OUTPUT shows the first difference ("CAUGHT NAME:" and that
# difference with the line before it, TOOL's own summary lines left out); otherwise "MISSED NAME"
# with the whole output, and failed=1.
judge_fault() {
  local name=$1 rc=$2 output=$3 tool=${4:-}
  if [ "$rc" -ne 0 ] && grep -q 'first difference' <<<"$output"; then
    echo "CAUGHT $name:"
    grep -B1 -A2 'first difference' <<<"$output" | { if [ -n "$tool" ]; then grep -v "^$tool: "; else cat; fi; } |
      sed 's/^/  /'
  else
    echo "MISSED $name: the comparison passed with the fault in place (exit $rc)"
    echo "$output"
    # shellcheck disable=SC2034 # the sourcing script's verdict
    failed=1
  fi
}
