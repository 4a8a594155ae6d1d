#!/bin/sh
# tollvane-sim's exit codes, one-line errors and report file, on small fixtures.
# Usage: cli-test.sh TOLLVANE_SIM FIXTURE_DIR WORK_DIR
set -u
sim=$1
fixtures=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/cli-checks.sh"

expect 0 "run of the embedded default" "$sim" run
contains "$work/out" "TollvaneEntryPoint" "default run prints the log"
contains "$work/out" "Status: EFI_SUCCESS" "default run prints the status"
contains "$work/out" "ON_ALL_RESET (0x450A6): EFI_SUCCESS, 1 status read" "default run lists its PMC command"
contains "$work/out" "  CpuCrashLogRecordRegion: installed at " "default run shows the CPU harvest"
contains "$work/out" "    entry 8 (socket 1, entry 0): " "default run shows socket 1's copy"
contains "$work/out" "  VekCrashLogRecordRegion: installed at " "default run shows the chipset harvest"
contains "$work/out" ", 2 of 6 entries in use" "default run shows both chipset copies"
contains "$work/out" "crash log: 2 records planted; after the run no records, armed (1 clear, 1 re-arm)" "default run shows a cleared and re-armed crash log"

expect 0 "run with the access trace" "$sim" run --trace
contains "$work/out" "--- access trace (" "trace header"
contains "$work/out" "mmio-write32     0xFE000000 = 0x450A6" "the command write in the trace"

expect 2 "run of a scenario with an unknown key" "$sim" run "$fixtures/bad-key.yaml"
one_line "$work/err" "bad scenario"
contains "$work/err" "bad-key.yaml:2:3: Policy.VekCrashLogEnabel: unknown key 'VekCrashLogEnabel'; did you mean 'VekCrashLogEnable'?" "bad scenario error"

# The pattern engine's own complaint about a bad pattern stays out of the error line.
printf 'Expect:\n  Log:\n    - {Pattern: "a(b"}\n' >"$work/bad-pattern.yaml"
expect 2 "check of a scenario with a bad pattern" "$sim" check "$work/bad-pattern.yaml"
one_line "$work/err" "bad pattern"
contains "$work/err" "bad-pattern.yaml:3:17: Expect.Log[0].Pattern: bad pattern: missing ): a(b" "bad pattern error"

expect 64 "unknown flag" "$sim" run --frobnicate
one_line "$work/err" "unknown flag"
contains "$work/err" "tollvane-sim: run: unknown option '--frobnicate'; run's options: --help, -h, --report, --dump, --html, --timeline, --trace (see tollvane-sim help run)" "unknown flag"
expect 64 "no sub-command" "$sim"
one_line "$work/err" "no sub-command"
expect 64 "missing scenario file" "$sim" run "$fixtures/does-not-exist.yaml"
one_line "$work/err" "missing file"
contains "$work/err" "tollvane-sim: run: SCENARIO: no such file: $fixtures/does-not-exist.yaml (see tollvane-sim help run)" "missing file"
expect 64 "check of a missing scenario file" "$sim" check "$fixtures/met.yaml" "$fixtures/does-not-exist.yaml"
contains "$work/err" "tollvane-sim: check: SCENARIO: no such file: $fixtures/does-not-exist.yaml (see tollvane-sim help check)" "check of a missing file"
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
contains "$work/err" "tollvane-sim: cannot write $work/none/report.json: " "report failure"
contains "$work/out" "Status: EFI_SUCCESS" "the run still printed before the report failed"

# Scenario files that are not regular files, or too large, are refused at once with what they are.
mkdir "$work/dir.yaml"
mkfifo "$work/fifo.yaml"
head -c 4194305 /dev/zero | tr '\0' '#' >"$work/big.yaml"
for refused in "$work/dir.yaml: is a directory, not a regular file" \
  "$work/fifo.yaml: is a FIFO (named pipe), not a regular file" \
  "/dev/zero: is a character device, not a regular file" \
  "/dev/urandom: is a character device, not a regular file" \
  "$work/big.yaml: is 4194305 bytes, over the limit of 4194304 bytes (4 MiB) for a scenario file"; do
  file=${refused%%: *}
  expect 2 "run of $file" "$sim" run "$file"
  one_line "$work/err" "refused $file"
  contains "$work/err" "tollvane-sim: $refused" "refused $file"
done
expect 2 "check goes on past a FIFO" "$sim" check "$work/fifo.yaml" "$fixtures/met.yaml"
contains "$work/out" "PASS $fixtures/met.yaml" "the scenario after the FIFO was checked"
# Root reads any file whatever its mode, so the permission refusal is only seen as another user.
if [ "$(id -u)" -ne 0 ]; then
  cp "$fixtures/met.yaml" "$work/locked.yaml" && chmod 000 "$work/locked.yaml"
  expect 2 "run of an unreadable scenario" "$sim" run "$work/locked.yaml"
  contains "$work/err" "tollvane-sim: $work/locked.yaml: cannot open: Permission denied" "unreadable scenario"
fi

# --report never replaces the scenario or a non-regular file, and refuses before running.
cp "$fixtures/met.yaml" "$work/scenario.yaml"
ln -s scenario.yaml "$work/symlink.json"
ln "$work/scenario.yaml" "$work/hardlink.json"
mkdir "$work/sub"
for target in "$work/scenario.yaml" "$work/sub/../scenario.yaml" "$work/symlink.json" "$work/hardlink.json"; do
  expect 64 "report over the scenario as $target" "$sim" run "$work/scenario.yaml" --report "$target"
  one_line "$work/err" "report over the scenario as $target"
  contains "$work/err" "tollvane-sim: --report $target: is the scenario file $work/scenario.yaml, which an output must not overwrite" "report over the scenario as $target"
  if [ -s "$work/out" ]; then
    echo "FAIL: report over the scenario as $target: ran before refusing"
    failures=$((failures + 1))
  fi
done
if ! cmp -s "$fixtures/met.yaml" "$work/scenario.yaml"; then
  echo "FAIL: the scenario file was changed by a refused report"
  failures=$((failures + 1))
fi
(cd "$work" && expect 64 "report over the scenario, relative" "$sim" run scenario.yaml --report ./scenario.yaml)
contains "$work/err" "is the scenario file scenario.yaml" "relative spelling of the scenario"
# Nor a record file the scenario replays; the run shows what it planted.
mkdir "$work/dumps"
printf '\001\003\000\000\252\273\314\335' >"$work/dumps/record.bin"
cat >"$work/replay.yaml" <<'YAML'
Trelm:
  0:
    Capabilities:
      0x100: {DiscoveryOffset: 0x1000, Entries: {0: {Record: {File: dumps/record.bin}}}}
YAML
expect 64 "report over a record file" "$sim" run "$work/replay.yaml" --report "$work/dumps/record.bin"
one_line "$work/err" "report over a record file"
contains "$work/err" "tollvane-sim: --report $work/dumps/record.bin: is a file the scenario reads, $work/dumps/record.bin, which an output must not overwrite" "report over a record file"
if [ "$(od -An -tx1 "$work/dumps/record.bin" | tr -d ' \n')" != "01030000aabbccdd" ]; then
  echo "FAIL: the record file was changed by a refused report"
  failures=$((failures + 1))
fi
expect 0 "run of a scenario replaying a record" "$sim" run "$work/replay.yaml"
contains "$work/out" "    crash log: 1 record planted; after the run records present, not armed (0 clears, 0 re-arms)" "planted record in the summary"
# A chipset record replayed from a file is copied whole, and --dump writes the copy back as it was.
printf '\001\003\000\000\021\042\063\104\125\146\167\210' >"$work/dumps/region.bin"
cat >"$work/chipset.yaml" <<'YAML'
Vek:
  Regions:
    0: {Record: {Dwords: [0x80000301]}}
    1: {Record: {File: dumps/region.bin}}
YAML
expect 0 "run of a chipset crash with --dump" "$sim" run "$work/chipset.yaml" --dump "$work/chipset-dump"
contains "$work/out" "  crash log: 2 records planted; after the run no records, armed (1 clear, 1 re-arm)" "chipset crash log in the summary"
contains "$work/out" "    entry 1: " "chipset entry in the summary"
contains "$work/out" "12 bytes, sha256 " "chipset copy's size in the summary"
if ! cmp -s "$work/dumps/region.bin" "$work/chipset-dump/vek/region1.bin"; then
  echo "FAIL: the chipset copy --dump wrote differs from the record replayed"
  failures=$((failures + 1))
fi
if [ -e "$work/chipset-dump/vek/region0.bin" ]; then
  echo "FAIL: a consumed chipset record was dumped"
  failures=$((failures + 1))
fi
# --dump never writes or removes outside DIR: a linked sub-folder, or anything but a directory at
# its name, and anything but a regular file at a copy's name, are refused before the run.
mkdir -p "$work/elsewhere" "$work/linked-dump" "$work/odd-dump/cpu/socket1-entry0.bin" "$work/fifo-dump/vek"
echo "keep" >"$work/elsewhere/socket0-entry0.bin"
ln -s ../elsewhere "$work/linked-dump/cpu"
mkfifo "$work/fifo-dump/cpu" "$work/fifo-dump/vek/region0.bin"
for refused in "$work/linked-dump/cpu: is a symbolic link, which the dump does not follow: it writes and removes files only inside its directory" \
  "$work/fifo-dump/cpu: is a FIFO (named pipe), not a directory" \
  "$work/odd-dump/cpu/socket1-entry0.bin: is a directory, not a regular file"; do
  dir=${refused%%/cpu*}
  expect 64 "dump into $dir" "$sim" run "$fixtures/met.yaml" --dump "$dir"
  one_line "$work/err" "dump into $dir"
  contains "$work/err" "tollvane-sim: --dump $refused" "dump into $dir"
done
rm "$work/fifo-dump/cpu" && mkdir "$work/fifo-dump/cpu"
expect 64 "dump onto a FIFO at a copy's name" "$sim" run "$fixtures/met.yaml" --dump "$work/fifo-dump"
contains "$work/err" "tollvane-sim: --dump $work/fifo-dump/vek/region0.bin: is a FIFO (named pipe), not a regular file" "dump onto a FIFO"
if [ "$(cat "$work/elsewhere/socket0-entry0.bin")" != "keep" ]; then
  echo "FAIL: a dump through a linked sub-folder changed a file outside its directory"
  failures=$((failures + 1))
fi
expect 64 "report with an empty path" "$sim" run "$fixtures/met.yaml" --report ""
one_line "$work/err" "empty report path"
contains "$work/err" "tollvane-sim: --report: empty file name (write - for standard output)" "empty report path"
expect 64 "report into a directory" "$sim" run "$fixtures/met.yaml" --report "$work/sub"
contains "$work/err" "tollvane-sim: --report $work/sub: is a directory, not a regular file" "report into a directory"
# Only a FIFO of our own: a target outside $work (/dev/null) would be replaced, as root, by a
# report if the refusal ever broke.
mkfifo "$work/fifo.json"
expect 64 "report onto a FIFO" "$sim" run "$fixtures/met.yaml" --report "$work/fifo.json"
contains "$work/err" "tollvane-sim: --report $work/fifo.json: is a FIFO (named pipe), not a regular file" "report onto a FIFO"
echo "keep" >"$work/other.txt"
ln -s other.txt "$work/to-other.json"
expect 0 "report over a link to another file" "$sim" run "$fixtures/met.yaml" --report "$work/to-other.json"
if [ -L "$work/to-other.json" ] || [ "$(cat "$work/other.txt")" != "keep" ]; then
  echo "FAIL: report over a link to another file: the link was followed instead of replaced"
  failures=$((failures + 1))
fi

# --report - : standard output is the JSON document alone; the console output goes to stderr.
expect 0 "report to standard output" "$sim" run "$fixtures/met.yaml" --report -
if [ "$(head -c 1 "$work/out")" != "{" ] || [ "$(tail -n 1 "$work/out")" != "}" ]; then
  echo "FAIL: report to standard output: stdout is not the JSON document alone:"
  sed 's/^/  /' "$work/out"
  failures=$((failures + 1))
fi
contains "$work/out" '"scenario": "'"$fixtures/met.yaml"'"' "report on standard output"
contains "$work/err" "Status: EFI_SUCCESS" "console output on stderr with the report on stdout"
timeout 120 "$sim" run "$fixtures/met.yaml" --report - >/dev/full 2>"$work/err"
got=$?
if [ "$got" -ne 3 ]; then
  echo "FAIL: report to a full standard output: exit $got, expected 3"
  failures=$((failures + 1))
fi
contains "$work/err" "tollvane-sim: cannot write the report to standard output" "report to a full standard output"
(cd "$work" && expect 0 "report to a file named -" "$sim" run "$fixtures/met.yaml" --report ./-)
contains "$work/-" '"format": 1' "report in the file named -"

expect 0 "check of a met scenario" "$sim" check "$fixtures/met.yaml"
contains "$work/out" "PASS $fixtures/met.yaml" "pass line"
expect 1 "check of an unmet scenario" "$sim" check "$fixtures/met.yaml" "$fixtures/unmet.yaml"
contains "$work/out" "unmet.yaml:3:11: Expect.Status: expected the entry to return EFI_TIMEOUT, it returned EFI_SUCCESS" "unmet line"
contains "$work/out" "FAIL $fixtures/unmet.yaml (1 unmet expectation)" "fail line"
expect 2 "check of a refused scenario beside an unmet one" "$sim" check "$fixtures/unmet.yaml" "$fixtures/bad-key.yaml"

# export: a platform real firmware cannot host is named with its reasons and nothing is written;
# one it can host gets the description, the bench's answer and the processor QEMU must model.
printf 'Pmc: {Present: false}\nTpl: 8\n' >"$work/other-tpl.yaml"
expect 4 "export of a platform entered at another TPL" "$sim" export "$work/other-tpl.yaml" "$work/export-tpl"
contains "$work/out" "other-tpl.yaml: real firmware cannot host this scenario:" "export refusal"
contains "$work/out" "  - Tpl: the firmware core starts every image at TPL_APPLICATION (4)" "export refusal reason"
if [ -e "$work/export-tpl" ]; then
  echo "FAIL: a refused export wrote $work/export-tpl"
  failures=$((failures + 1))
fi
expect 0 "export of a platform with the PMC" "$sim" export "$fixtures/met.yaml" "$work/export-pmc"
contains "$work/export-pmc/expected.txt" "status EFI_SUCCESS" "the bench's answer with the PMC"
printf 'Pmc: {Present: false}\n' >"$work/no-pmc.yaml"
expect 0 "export of a platform without the PMC" "$sim" export "$work/no-pmc.yaml" "$work/export"
contains "$work/out" "exported to $work/export (platform.bin " "export summary"
contains "$work/export/expected.txt" "status EFI_DEVICE_ERROR" "the bench's answer"
if [ "$(od -An -c "$work/export/qemu-cpu.txt" | tr -d ' \n')" != 'qemu64,family=10,model=193,stepping=3\n' ]; then
  echo "FAIL: qemu-cpu.txt is not the processor QEMU models as one line:"
  sed 's/^/  /' "$work/export/qemu-cpu.txt"
  failures=$((failures + 1))
fi
if [ "$(head -c 8 "$work/export/platform.bin")" != "TVPLATFM" ]; then
  echo "FAIL: platform.bin does not start with its magic"
  failures=$((failures + 1))
fi
contains "$work/export/expected.txt" "PmcSendCommand() Error: IPC_STS=0xFFFFFFFF" "the absent mailbox reads all ones"
# export writes its three files as one set and never over an input: the scenario or a record file
# among them is refused before the run, as is anything but a regular file at one of their names.
mkdir -p "$work/export-inputs"
printf 'Pmc: {Present: false}\n' >"$work/export-inputs/expected.txt"
expect 64 "export over the scenario" "$sim" export "$work/export-inputs/expected.txt" "$work/export-inputs"
one_line "$work/err" "export over the scenario"
contains "$work/err" "tollvane-sim: export $work/export-inputs/expected.txt: is the scenario file $work/export-inputs/expected.txt, which an output must not overwrite" "export over the scenario"
if [ -s "$work/out" ] || [ "$(cat "$work/export-inputs/expected.txt")" != "Pmc: {Present: false}" ]; then
  echo "FAIL: export over the scenario: ran, or changed the scenario"
  failures=$((failures + 1))
fi
cp "$work/dumps/record.bin" "$work/export-inputs/platform.bin"
sed 's|dumps/record.bin|export-inputs/platform.bin|' "$work/replay.yaml" >"$work/replay-platform.yaml"
expect 64 "export over a record file" "$sim" export "$work/replay-platform.yaml" "$work/export-inputs"
contains "$work/err" "tollvane-sim: export $work/export-inputs/platform.bin: is a file the scenario reads, $work/export-inputs/platform.bin, which an output must not overwrite" "export over a record file"
if ! cmp -s "$work/dumps/record.bin" "$work/export-inputs/platform.bin"; then
  echo "FAIL: export over a record file changed it"
  failures=$((failures + 1))
fi
# A directory at the last name: refused before anything is written, so the earlier export stays
# whole (it used to get a new platform.bin and expected.txt beside the old qemu-cpu.txt).
cp -r "$work/export" "$work/export-again"
echo "mine" >"$work/export-again/notes.txt"
mv "$work/export-again/qemu-cpu.txt" "$work/export-again/qemu-cpu.keep"
mkdir "$work/export-again/qemu-cpu.txt"
expect 64 "export onto a directory at a file's name" "$sim" export "$fixtures/met.yaml" "$work/export-again"
contains "$work/err" "tollvane-sim: export $work/export-again/qemu-cpu.txt: is a directory, not a regular file" "export onto a directory"
if ! cmp -s "$work/export/platform.bin" "$work/export-again/platform.bin" ||
  ! cmp -s "$work/export/expected.txt" "$work/export-again/expected.txt"; then
  echo "FAIL: a refused export changed the earlier export"
  failures=$((failures + 1))
fi
# Into an existing directory: its own files replaced, the rest kept, nothing left beside it.
rmdir "$work/export-again/qemu-cpu.txt" && mv "$work/export-again/qemu-cpu.keep" "$work/export-again/qemu-cpu.txt"
expect 0 "export into an existing directory" "$sim" export "$fixtures/met.yaml" "$work/export-again"
if ! cmp -s "$work/export-pmc/expected.txt" "$work/export-again/expected.txt"; then
  echo "FAIL: export into an existing directory did not replace expected.txt"
  failures=$((failures + 1))
fi
contains "$work/export-again/notes.txt" "mine" "export into an existing directory kept another file"
if [ -n "$(find "$work" -maxdepth 1 -name '.export*')" ]; then
  echo "FAIL: export left a temporary folder beside its directory"
  failures=$((failures + 1))
fi
expect 64 "export into an empty directory name" "$sim" export "$fixtures/met.yaml" ""
contains "$work/err" "tollvane-sim: export: empty directory name" "export into an empty directory name"
# The report may not be one of the files the dump writes or removes, which would replace it.
for copy in cpu/socket0-entry0.bin vek/region5.bin bert-region.bin; do
  expect 64 "report at the dump's $copy" "$sim" run "$fixtures/met.yaml" --dump "$work/report-dump" --report "$work/report-dump/$copy"
  one_line "$work/err" "report at the dump's $copy"
  contains "$work/err" "tollvane-sim: --report $work/report-dump/$copy: is a file that --dump $work/report-dump writes" "report at the dump's $copy"
done
if [ -e "$work/report-dump" ]; then
  echo "FAIL: a refused report and dump created the dump's directory"
  failures=$((failures + 1))
fi
expect 64 "dump into an empty directory name" "$sim" run "$fixtures/met.yaml" --dump ""
contains "$work/err" "tollvane-sim: --dump: empty directory name" "dump into an empty directory name"
expect 64 "export into a missing parent" "$sim" export "$fixtures/met.yaml" "$work/none/export"
contains "$work/err" "tollvane-sim: export $work/none/export: its parent $work/none does not exist (only the directory itself is created)" "export into a missing parent"
expect 64 "export without a directory" "$sim" export "$work/no-pmc.yaml"

# The companion's BERT: the run's summary shows it, --dump writes its region, `bert` decodes
# that file as it would the one a running Linux exposes, and refuses what it cannot read.
expect 0 "run with the companion" "$sim" run "$fixtures/../../../scenarios/bert.yaml" --dump "$work/bert-dump"
contains "$work/out" "BERT, as the operating system finds it (the companion TollvaneBert returned EFI_SUCCESS):" "BERT summary"
contains "$work/out" "$work/bert-dump/bert-region.bin: 512 bytes" "the dumped region"
expect 0 "decode of the dumped region" "$sim" bert "$work/bert-dump/bert-region.bin"
contains "$work/out" "Boot Error Region of 512 bytes" "decoded region"
contains "$work/out" 'section 2: CpuCrashLog (068F5B63-FC1C-4796-BEC1-CD2CA237CE28), fatal, revision 0x300, FRU "Socket 1 Entry 0", 8 bytes, sha256 11106e6d7cd901540e081f5621206ac99c1401c9c7bbccf8f1cc7172546bb8de' "decoded section"
expect 0 "decode as JSON" "$sim" bert --json "$work/bert-dump/bert-region.bin"
contains "$work/out" '"fruText": "Socket 0 Entry 1"' "decoded section in JSON"
head -c 100 "$work/bert-dump/bert-region.bin" >"$work/bert-cut.bin"
expect 2 "decode of a region cut short" "$sim" bert "$work/bert-cut.bin"
one_line "$work/err" "region cut short"
contains "$work/err" "tollvane-sim: $work/bert-cut.bin: offset 0xC: Data Length 0x1EC runs past the end of the region (0x50 bytes follow the block header)" "region cut short"
expect 2 "decode of a directory" "$sim" bert "$work"
contains "$work/err" "is a directory, not a regular file" "decode of a directory"
expect 64 "decode of a missing file" "$sim" bert "$work/none.bin"
# Without the companion the same directory loses the region of the earlier run.
expect 0 "dump without the companion" "$sim" run "$fixtures/met.yaml" --dump "$work/bert-dump"
if [ -e "$work/bert-dump/bert-region.bin" ]; then
  echo "FAIL: dump without the companion: the earlier run's bert-region.bin was left"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all tollvane-sim command-line checks passed"
