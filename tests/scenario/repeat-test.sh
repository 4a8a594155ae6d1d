#!/bin/sh
# Two runs of one scenario by one build give the same bytes: the log and summary with the access
# trace on standard output, the JSON report, every --dump file, and the exit code.
# Usage: repeat-test.sh TOLLVANE_SIM WORK_DIR SCENARIO, or `-` as SCENARIO for the embedded default.
set -u
sim=$1
work=$2
scenario=$3
rm -rf "$work" && mkdir -p "$work"

name=$scenario
[ "$scenario" = "-" ] && name="the embedded default scenario"

# Both runs write to the same paths, which the output may name; each run's files are then moved
# aside.
for run in 1 2; do
  mkdir -p "$work/out"
  if [ "$scenario" = "-" ]; then
    set -- run --trace --report "$work/out/report.json" --dump "$work/out/dump"
  else
    set -- run --trace --report "$work/out/report.json" --dump "$work/out/dump" "$scenario"
  fi
  # Bounded: a run that blocks is a fault too.
  timeout 120 "$sim" "$@" >"$work/out/stdout" 2>"$work/out/stderr"
  echo $? >"$work/out/exit"
  mv "$work/out" "$work/$run"
done

failures=0
# Two runs that write nothing would agree too: each must have run the scenario and reported it.
for run in 1 2; do
  if [ ! -s "$work/$run/report.json" ] || [ ! -s "$work/$run/stdout" ]; then
    echo "FAIL: $name: run $run (exit $(cat "$work/$run/exit")) wrote no report or no log:"
    sed 's/^/  stderr: /' "$work/$run/stderr"
    failures=$((failures + 1))
  fi
done
# differs WHAT FIRST SECOND: reports the first line (or byte of a binary file) where they differ.
differs() {
  if [ ! -e "$2" ] || [ ! -e "$3" ]; then
    echo "FAIL: $name: $1 is missing after one run or both"
    failures=$((failures + 1))
    return
  fi
  if cmp -s "$2" "$3"; then return; fi
  failures=$((failures + 1))
  if grep -qI . "$2" || [ ! -s "$2" ]; then
    line=$(cmp "$2" "$3" | sed -n 's/.*line \([0-9]*\).*/\1/p')
    echo "FAIL: $name: $1 differs between two runs, first at line $line:"
    printf "  first run:  %s\n" "$(sed -n "${line}p" "$2")"
    printf "  second run: %s\n" "$(sed -n "${line}p" "$3")"
  else
    echo "FAIL: $name: $1 differs between two runs: $(cmp "$2" "$3" | sed 's/^.*differ: //')"
  fi
}

for file in exit stdout stderr report.json; do
  differs "$file" "$work/1/$file" "$work/2/$file"
done
# The dumped copies: the same names, each with the same bytes.
(cd "$work/1" && find dump -type f 2>/dev/null | sort) >"$work/dump1"
(cd "$work/2" && find dump -type f 2>/dev/null | sort) >"$work/dump2"
differs "the list of --dump files" "$work/dump1" "$work/dump2"
while read -r file; do
  differs "$file" "$work/1/$file" "$work/2/$file"
done <"$work/dump1"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$name: two runs gave the same bytes ($(cat "$work/1/exit") exit, $(wc -l <"$work/1/stdout") lines, $(wc -l <"$work/dump1") dumped copies)"
