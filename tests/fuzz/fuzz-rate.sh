#!/usr/bin/env bash
# fuzz-rate.sh BUILD_DIR [RUNS]: how many inputs a second the whole-run fuzz target (load, run,
# check, report) takes under ASan and UBSan, on the seed corpus `make fuzz` starts from. Prints
# two figures and asserts none:
#   seeds: every seed scenario once, as given (no mutation);
#   fuzzing: RUNS inputs (default 5000) of a fuzzing session that starts from a fresh copy of
#            the seeds, with the dictionary and the regressions as run-fuzz.sh gives them and a
#            fixed mutation seed, so that two runs of the same build fuzz the same inputs.
# Each figure is given twice: per second of wall time, and per second of the processor time the
# run itself used (user and system), which on a machine shared with other work is the figure that
# compares (the wall time then includes the time others held the core).
# Pin it to one core for figures that compare: taskset -c 3 tests/fuzz/fuzz-rate.sh build/fuzz
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && ! [[ $2 =~ ^[1-9][0-9]*$ ]]; }; then
  echo "usage: $0 BUILD_DIR [RUNS] (RUNS a whole number above 0)" >&2
  exit 64
fi
build=$(realpath "$1")
runs=${2:-5000}
root=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
bin=$build/tests/fuzz/tollvane-fuzz-run
if [ ! -x "$bin" ]; then
  echo "fuzz-rate: $bin is missing: build the fuzz preset first" >&2
  exit 1
fi
# The sanitizer settings of run-fuzz.sh.
export ASAN_OPTIONS="hard_rss_limit_mb=1000:quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
while IFS= read -r f; do
  rel=${f#"$root"/}
  cp "$f" "$work/corpus/seed-${rel//\//-}"
done < <(find "$root/scenarios" "$root/tests/scenarios" "$root/tests/scenario/fixtures" -type f -name '*.yaml')
seeds=$(find "$work/corpus" -type f | wc -l)

# rate INPUTS TIMES: TIMES is "wall user system" in seconds, as the time keyword prints them below.
rate() {
  awk -v n="$1" -v t="$2" 'BEGIN {
    split(t, s, " ")
    printf "%d inputs in %.2f s: %.0f inputs/s; processor time %.2f s: %.0f inputs/s", n, s[1], n / s[1], s[2] + s[3], n / (s[2] + s[3])
  }'
}
TIMEFORMAT='%R %U %S'

if ! { time "$bin" "$work"/corpus/* >"$work/seeds.log" 2>&1; } 2>"$work/seeds.time"; then
  cat "$work/seeds.log" >&2
  exit 1
fi
echo "seeds:   $(rate "$seeds" "$(cat "$work/seeds.time")") (each of the $seeds seed scenarios once)"

if ! { time "$bin" -runs="$runs" -seed=1 -timeout=5 -rss_limit_mb=1024 -max_len=16384 -print_final_stats=1 \
  -dict="$root/tests/fuzz/scenario.dict" "$work/corpus" "$root/tests/fuzz/regressions" >"$work/fuzz.log" 2>&1; } \
  2>"$work/fuzz.time"; then
  tail -20 "$work/fuzz.log" >&2
  exit 1
fi
executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -1)
echo "fuzzing: $(rate "${executed:-$runs}" "$(cat "$work/fuzz.time")") (from the seeds, -seed=1)"
