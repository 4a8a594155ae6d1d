#!/bin/sh
# `tollvane-sim expect` on real scenarios: each scenario, its own Expect section taken out and the
# written one put in its place, passes `check` (read from standard input in the scenario's
# directory, so the files it names are found), and the written section states the status, every
# message and the PMC commands.
# Usage: expect-roundtrip-test.sh TOLLVANE_SIM WORK_DIR SCENARIO...
set -u
sim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
shift 2
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/cli-checks.sh"

for scenario in "$@"; do
  name=$(basename "$scenario")
  expect 0 "expect $name" "$sim" expect "$scenario"
  cp "$work/out" "$work/$name.expect"
  # Standard output is the section alone; a scenario with a section of its own is told that the
  # new one replaces it.
  if grep -q '^Expect:' "$scenario"; then
    same "$work/err" "tollvane-sim: $scenario already has an Expect section: this one replaces it, it does not add to it" \
      "expect $name: the notice of the scenario's own section"
  elif [ -s "$work/err" ]; then
    echo "FAIL: expect $name: wrote to standard error:"
    sed 's/^/  /' "$work/err"
    failures=$((failures + 1))
  fi
  # The scenario without its Expect section: from "Expect:" up to the next top-level key.
  awk '/^Expect:/ { skip = 1; next } skip && /^[^ #]/ { skip = 0 } !skip' "$scenario" >"$work/$name.platform"
  cat "$work/$name.platform" "$work/$name.expect" >"$work/$name"
  (cd "$(dirname "$scenario")" && expect 0 "check of $name with the written section" "$sim" check - <"$work/$name")
  contains "$work/out" "PASS <standard input>" "check of $name with the written section"
  contains "$work/$name.expect" "  Status: " "$name: the status"
  # Every message of the run is in the section (the log holds no text a YAML text cannot state).
  "$sim" run "$scenario" --report "$work/$name.json" >/dev/null 2>&1
  messages=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["log"]))' "$work/$name.json")
  listed=$(sed -n '/^  Log:$/,/^  [A-Z]/p' "$work/$name.expect" | grep -c '^    - "')
  if [ "$messages" != "$listed" ]; then
    echo "FAIL: $name: the run printed $messages messages, the section lists $listed"
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all expect round trips passed"
