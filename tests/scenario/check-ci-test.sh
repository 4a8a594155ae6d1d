#!/bin/sh
# `tollvane-sim check` as a CI step: folders, one line per scenario, the closing tally, the exit
# code, and the JUnit XML report as an XML reader sees it.
# Usage: check-ci-test.sh TOLLVANE_SIM SAMPLES_DIR WORK_DIR
set -u
sim=$1
samples=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/cli-checks.sh"

# junit FILE: the report as Python's XML parser reads it: the suite's counts, then one line per
# test case, "name: outcome: text" (text with its line breaks as |).
junit() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suites = root.findall("testsuite")
assert root.tag == "testsuites" and len(suites) == 1, "one testsuite inside testsuites"
suite = suites[0]
cases = suite.findall("testcase")
print("tests=%s failures=%s errors=%s skipped=%s cases=%d" % (suite.get("tests"), suite.get("failures"),
      suite.get("errors"), suite.get("skipped"), len(cases)))
for case in cases:
    outcome, text = "passed", ""
    for kind in ("failure", "error", "skipped"):
        found = case.find(kind)
        if found is not None:
            outcome = kind
            text = (found.text or found.get("message") or "").replace("\n", "|")
    print("%s: %s: %s" % (case.get("name"), outcome, text))
PY
}

# The samples all pass.
expect 0 "check of the samples" "$sim" check "$samples"
count=$(find "$samples" -name '*.yaml' | wc -l)
same "$work/out" "$(find "$samples" -name '*.yaml' | sort | sed 's/^/PASS /')
$count passed, 0 failed" "check of the samples"

# A tree of scenarios: one met, one unmet (two expectations), one without an Expect section, one
# refused, one whose Expect section asks nothing; a file that is no scenario and a linked folder,
# which are not looked into.
mkdir -p "$work/tree/b/c" "$work/elsewhere"
printf 'Expect:\n  Status: EFI_SUCCESS\n' >"$work/tree/a-met.yaml"
printf 'Expect:\n  Status: EFI_TIMEOUT\n  Log: ["<no & such \\"message\\">\\u0001"]\n' >"$work/tree/b/unmet.yaml"
printf 'Description: "nothing to check"\n' >"$work/tree/b/c/no-expect.yaml"
printf 'Polcy: {}\n' >"$work/tree/b/refused.yaml"
printf 'Expect: {}\n' >"$work/tree/c-empty.yaml"
echo "not a scenario" >"$work/tree/notes.txt"
printf 'Expect:\n  Status: EFI_TIMEOUT\n' >"$work/elsewhere/linked.yaml"
ln -s ../elsewhere "$work/tree/linked"
expect 2 "check of a tree with a refused scenario" "$sim" check "$work/tree" --junit "$work/tree.xml"
same "$work/out" "PASS $work/tree/a-met.yaml
SKIP $work/tree/b/c/no-expect.yaml (no Expect section)
ERROR $work/tree/b/refused.yaml
$work/tree/b/unmet.yaml:2:11: Expect.Status: expected the entry to return EFI_TIMEOUT, it returned EFI_SUCCESS
$work/tree/b/unmet.yaml:3:9: Expect.Log[0]: expected the message \"<no & such \\\"message\\\">\\x01\", no log message matches
FAIL $work/tree/b/unmet.yaml (2 unmet expectations)
ERROR $work/tree/c-empty.yaml
1 passed, 3 failed, 1 skipped" "check of a tree"
same "$work/err" "tollvane-sim: $work/tree/b/refused.yaml:1:1: Polcy: unknown key 'Polcy'; did you mean 'Policy'?
tollvane-sim: $work/tree/c-empty.yaml: nothing to check: the Expect section asks nothing" "errors of a tree"
junit "$work/tree.xml" >"$work/cases"
same "$work/cases" "tests=5 failures=1 errors=2 skipped=1 cases=5
$work/tree/a-met.yaml: passed: 
$work/tree/b/c/no-expect.yaml: skipped: no Expect section: nothing to check
$work/tree/b/refused.yaml: error: $work/tree/b/refused.yaml:1:1: Polcy: unknown key 'Polcy'; did you mean 'Policy'?
$work/tree/b/unmet.yaml: failure: $work/tree/b/unmet.yaml:2:11: Expect.Status: expected the entry to return EFI_TIMEOUT, it returned EFI_SUCCESS|$work/tree/b/unmet.yaml:3:9: Expect.Log[0]: expected the message \"<no & such \\\"message\\\">\\x01\", no log message matches
$work/tree/c-empty.yaml: error: $work/tree/c-empty.yaml: nothing to check: the Expect section asks nothing" "the JUnit report of a tree"

# Exit codes: an unmet expectation is 1, a skipped scenario alone is 0.
expect 1 "check of an unmet scenario beside a met one" "$sim" check "$work/tree/a-met.yaml" "$work/tree/b/unmet.yaml"
contains "$work/out" "1 passed, 1 failed" "tally of an unmet scenario"
expect 0 "check of a scenario without expectations" "$sim" check "$work/tree/b/c"
same "$work/out" "SKIP $work/tree/b/c/no-expect.yaml (no Expect section)
0 passed, 0 failed, 1 skipped" "check of a scenario without expectations"

# A scenario on standard input; the report on standard output, the console lines on stderr.
expect 0 "check from standard input, report to standard output" sh -c \
  "printf 'Expect:\\n  Status: EFI_SUCCESS\\n' | \"\$0\" check - --junit -" "$sim"
cp "$work/out" "$work/stdout.xml"
junit "$work/stdout.xml" >"$work/cases"
same "$work/cases" "tests=1 failures=0 errors=0 skipped=0 cases=1
<standard input>: passed: " "the JUnit report on standard output"
contains "$work/err" "PASS <standard input>" "console lines on stderr"
expect 64 "standard input twice" "$sim" check - -
contains "$work/err" "tollvane-sim: - (standard input) is given more than once" "standard input twice"

# The report never replaces a scenario it checks, loaded or refused, nor a file one reads, and
# is refused before any runs.
cp "$work/tree/b/refused.yaml" "$work/refused-copy.yaml"
for target in "$work/tree/a-met.yaml" "$work/tree/b/refused.yaml"; do
  expect 64 "report over $target" "$sim" check "$work/tree" --junit "$target"
  one_line "$work/err" "report over $target"
  contains "$work/err" "tollvane-sim: --junit $target: is the scenario file $target, which an output must not overwrite" "report over $target"
  if [ -s "$work/out" ]; then
    echo "FAIL: report over $target: ran before refusing"
    failures=$((failures + 1))
  fi
done
cmp -s "$work/refused-copy.yaml" "$work/tree/b/refused.yaml" || {
  echo "FAIL: a refused report changed the scenario"
  failures=$((failures + 1))
}
expect 64 "report into a directory" "$sim" check "$work/tree/a-met.yaml" --junit "$work/tree"
contains "$work/err" "tollvane-sim: --junit $work/tree: is a directory, not a regular file" "report into a directory"
expect 3 "report into a missing directory" "$sim" check "$work/tree/a-met.yaml" --junit "$work/none/r.xml"
contains "$work/err" "tollvane-sim: cannot write $work/none/r.xml: " "report into a missing directory"
contains "$work/out" "1 passed, 0 failed" "the tally before the report failed"

# A folder without scenarios is a bad argument.
mkdir "$work/empty"
expect 64 "check of a folder without scenarios" "$sim" check "$work/empty"
same "$work/err" "tollvane-sim: $work/empty: is a directory without any scenario (*.yaml) in it" "empty folder"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all check-for-CI checks passed"
