#!/bin/sh
# run --html and --timeline: the files they write, and where they refuse to write before running.
# Usage: page-cli-test.sh TOLLVANE_SIM SCENARIO_DIR WORK_DIR
set -u
sim=$1
scenarios=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/../scenario/cli-checks.sh"

expect 0 "run writing the page and the timeline" "$sim" run --html "$work/run.html" --timeline "$work/run.json" \
  --report "$work/report.json" "$scenarios/default.yaml"
contains "$work/run.html" "<!DOCTYPE html>" "the page is written"
contains "$work/run.html" "</html>" "the page is written whole"
contains "$work/out" "Modelled time by category:" "the summary breaks the time down"
contains "$work/out" "bytes at 115200 baud: " "the summary prices the console"
# The timeline is trace-event JSON whose spans cover the run; the report carries the categories.
if ! python3 - "$work/run.json" "$work/report.json" <<'PY'
import json, sys
events = json.load(open(sys.argv[1]))["traceEvents"]
report = json.load(open(sys.argv[2]))
spans = [e for e in events if e["ph"] == "X"]
assert spans and all(e["dur"] >= 0 for e in spans), "spans with durations"
end = max(e["ts"] + e["dur"] for e in spans)
assert abs(end - report["modelledTime"]["nanoseconds"] / 1000) < 0.01, (end, report["modelledTime"])
total = sum(report["modelledTime"]["picosecondsByCategory"].values())
assert total // 1000 == report["modelledTime"]["nanoseconds"], total
assert report["modelledTime"]["console"]["baud"] == 115200
PY
then
  echo "FAIL: the timeline or the report's time does not cover the run"
  failures=$((failures + 1))
fi

# Refused before the run, nothing written: standard output, one file for two outputs, the scenario.
cp "$scenarios/default.yaml" "$work/scenario.yaml"
expect 64 "run --html ''" "$sim" run --html "" "$work/scenario.yaml"
contains "$work/err" "tollvane-sim: --html: empty file name" "an empty page name"
for args in "--html -" "--timeline -" "--html $work/same --report $work/same" \
  "--timeline $work/same --html $work/same" "--html $work/scenario.yaml" "--timeline $work/dump/cpu/socket0-entry0.bin --dump $work/dump"; do
  # shellcheck disable=SC2086
  expect 64 "run $args" "$sim" run $args "$work/scenario.yaml"
  one_line "$work/err" "run $args"
  if grep -q TollvaneEntryPoint "$work/out" || [ -e "$work/same" ] || [ -e "$work/dump" ]; then
    echo "FAIL: run $args: ran or wrote before refusing"
    failures=$((failures + 1))
  fi
done
contains "$work/err" "--timeline $work/dump/cpu/socket0-entry0.bin: is a file that --dump $work/dump writes" "a dump file"
expect 64 "run --html -" "$sim" run --html - "$work/scenario.yaml"
contains "$work/err" "tollvane-sim: --html: write a file (standard output takes the console)" "the page to standard output"
expect 64 "one file twice" "$sim" run --html "$work/same" --report "$work/same" "$work/scenario.yaml"
contains "$work/err" "tollvane-sim: --html $work/same: is the file --report writes" "one file twice"
cmp -s "$scenarios/default.yaml" "$work/scenario.yaml" || { echo "FAIL: the scenario was overwritten"; failures=$((failures + 1)); }

# A page that cannot be written fails the run (exit 3) after the console output, naming the file.
expect 3 "page into a missing directory" "$sim" run --html "$work/none/run.html" "$work/scenario.yaml"
one_line "$work/err" "page into a missing directory"
contains "$work/err" "tollvane-sim: cannot write $work/none/run.html: " "page into a missing directory"
contains "$work/out" "Status: EFI_SUCCESS" "the run printed before the page failed"

[ "$failures" -eq 0 ] && echo "page-cli-test: all passed"
[ "$failures" -eq 0 ]
