#!/usr/bin/env bash
# How ovmf-test.sh reads a console that holds many scenarios: a stand-in for QEMU prints, for the
# list of scenarios on the volume it is given, the console the harness would (each scenario's
# block of the bench's own answer), spoilt one way per case; the verdicts must name the scenario
# each fault is in and leave the others' results standing, or list them as not run where the
# boot ended.
#
#   tests/uefi/ovmf-console-test.sh DEFAULT_BUILD
#
# DEFAULT_BUILD holds tools/tollvane-sim/tollvane-sim (the exports are real); no firmware runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
default_build="${1:?usage: ovmf-console-test.sh DEFAULT_BUILD}"
work="$(mktemp -d -t tollvane-console.XXXXXX)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/images"
touch "$work/images/Tollvane.efi" "$work/images/TollvaneHarness.efi" "$work/OVMF.fd"
# The stand-in: FAKE_MODE spoils the block of chipset-crash (or, for a failed clean-up, of
# cpu-record-no-pmc), wherever it stands in the list of the boot.
cat >"$work/qemu" <<'EOF'
#!/usr/bin/env bash
for arg in "$@"; do case "$arg" in format=raw,file=fat:rw:*) esp="${arg#format=raw,file=fat:rw:}" ;; esac; done
work="$(dirname "$(dirname "$esp")")"
mapfile -t names <"$esp/scenarios.txt"
block() { sed 's/^/TVH /' "$work/$1/expected.txt"; }
echo "BdsDxe: starting the harness"
echo "TVH start"
[ "$FAKE_MODE" = dead ] && exit 0
echo "TVH warm-up ${names[0]}"; block "${names[0]}"; echo "TVH end ${names[0]}"
for i in "${!names[@]}"; do
  n="${names[$i]}"
  if [ "$n" = chipset-crash ]; then
    case "$FAKE_MODE" in
      missing) continue ;;
      ended) echo "TVH scenario $n"; echo "TVH mismatch config #3: bench csr-read 0 0x17120158 -> 0x00000002, firmware (no further call)"
             echo "TVH done FAIL"; exit 0 ;;
      hang) echo "TVH scenario $n"; exit 124 ;;
      differs) echo "TVH scenario $n"; block "$n" | sed '1s/$/ (changed)/'; echo "TVH end $n"; continue ;;
      duplicate) for _ in 1 2; do echo "TVH scenario $n"; block "$n"; echo "TVH end $n"; done; continue ;;
    esac
  fi
  echo "TVH scenario $n"; block "$n"
  if [ "$FAKE_MODE" = cleanup ] && [ "$n" = cpu-record-no-pmc ]; then
    echo "TVH verdict FAIL firmware-as-before: a protocol is installed that was not before; its GUID begins 0x1"
    echo "TVH end $n"; echo "TVH stopped: the firmware is not as it was before the first scenario; the rest are not run"
    echo "TVH done FAIL"; exit 0
  fi
  echo "TVH verdict PASS firmware-as-before"
  echo "TVH end $n"
done
[ "$FAKE_MODE" = no-end ] || echo "TVH done PASS"
EOF
chmod +x "$work/qemu"

scenarios=("$root/scenarios/cpu-record-no-pmc.yaml" "$root/scenarios/chipset-crash.yaml" "$root/scenarios/bare-board.yaml")
failed=0
# mode | boots at once | exit status | lines the output must hold, separated by ';'
cases=(
  "pass|1|0|PASS cpu-record-no-pmc: ;PASS chipset-crash: ;PASS bare-board: ;3 scenario(s) hosted in 1 boot(s)"
  "pass|2|0|PASS cpu-record-no-pmc: ;PASS chipset-crash: ;PASS bare-board: ;3 scenario(s) hosted in 2 boot(s)"
  "missing|1|1|PASS cpu-record-no-pmc: ;FAIL chipset-crash: its block is missing;PASS bare-board: "
  "duplicate|1|1|PASS cpu-record-no-pmc: ;FAIL chipset-crash: its block appears more than once;PASS bare-board: "
  "differs|1|1|PASS cpu-record-no-pmc: ;FAIL chipset-crash: the firmware's answer differs;first difference at line;PASS bare-board: "
  "ended|1|1|PASS cpu-record-no-pmc: ;FAIL chipset-crash: the firmware's conversation with the platform differs from the bench's; the boot ended here;first difference: config #3;boot 1 ended in chipset-crash; the 1 scenario(s) after it go to boot 2;PASS bare-board: "
  "hang|1|1|PASS cpu-record-no-pmc: ;FAIL chipset-crash: the boot did not end within;go to boot 2;PASS bare-board: "
  "cleanup|1|1|FAIL cpu-record-no-pmc: a check of the harness failed;verdict FAIL firmware-as-before;boot 1 ended in cpu-record-no-pmc (its clean-up); the 2 scenario(s) after it go to boot 2;PASS chipset-crash: ;PASS bare-board: "
  "dead|1|1|FAIL cpu-record-no-pmc: its block is missing;NOT RUN chipset-crash: the boot ended in the harness's start;NOT RUN bare-board: ;0 passed, 2 not run"
  "no-end|1|1|PASS bare-board: ;FAIL boot 1: the harness did not finish after its last scenario"
)
for case in "${cases[@]}"; do
  IFS='|' read -r mode parallel want_rc wants <<<"$case"
  set +e
  output="$(FAKE_MODE=$mode QEMU="$work/qemu" OVMF_FD="$work/OVMF.fd" OVMF_PARALLEL=$parallel OVMF_WORK="$work/run" \
    "$root/tests/uefi/ovmf-test.sh" "$default_build" "$work/images" "${scenarios[@]}" 2>&1)"
  rc=$?
  set -e
  IFS=';' read -r -a lines <<<"$wants"
  missing=()
  for line in "${lines[@]}"; do grep -qF -- "$line" <<<"$output" || missing+=("$line"); done
  if [ "$rc" -ne "$want_rc" ] || [ ${#missing[@]} -ne 0 ]; then
    echo "FAIL $mode (OVMF_PARALLEL=$parallel): exit $rc, wanted $want_rc; missing from the output:"
    printf '  %s\n' "${missing[@]}"
    echo "$output" | sed 's/^/  | /'
    failed=1
  else
    echo "PASS $mode (OVMF_PARALLEL=$parallel)"
  fi
done
exit $failed
