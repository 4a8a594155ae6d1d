# shellcheck shell=bash
# Sourced by the real-firmware comparisons (tests/uefi/ovmf-test.sh, tests/edk2/ovmf-dispatch-test.sh):
# both answers put in the form they are compared in, and the driver's answer of a console that
# holds one run.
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
