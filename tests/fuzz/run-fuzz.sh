#!/usr/bin/env bash
# run-fuzz.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR (the fuzz preset's) at once,
# each for SECONDS, and fails when any of them finds a crash, a hang, a leak or an out-of-memory.
#
# Each target gets a working corpus, BUILD_DIR/corpus/TARGET, seeded afresh from the project's
# scenario files (the region decoder's from tests/fuzz/bert-seeds) and kept between runs, and reads
# tests/fuzz/regressions (bert-regressions) as further seeds. The
# input of a failure is written to BUILD_DIR/artifacts/TARGET/ (emptied at the start of each
# run); each target's output is in BUILD_DIR/TARGET.log, and a failure's lines (with the input in
# Base64 when it is small) are repeated on stderr, so a run whose build folder is gone (CI) can
# still be reproduced.
set -euo pipefail

if [ $# -ne 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 BUILD_DIR SECONDS (SECONDS a whole number above 0)" >&2
  exit 64
fi
build=$(realpath "$1")
seconds=$2
root=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
fuzz=$root/tests/fuzz

# An input taking longer than this is a hang: the tool answers any scenario within a second.
timeout_s=5
# The tool is to answer in well under 1 GB. AddressSanitizer's own limit, a little lower, ends
# the run first: libFuzzer's handler prints a heap profile first, which on a heap of millions of
# small blocks (a parser looping) takes minutes, and only then saves the input. The quarantine
# of freed memory (which catches later uses of it) is a quarter of its default: at the default
# it alone took the loader target from 420 MB to 840 MB over its corpus, so the limit measured
# the sanitizer more than the tool.
rss_mb=1024
export ASAN_OPTIONS="hard_rss_limit_mb=$((rss_mb - 24)):quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# A target still running this long after its time is up is stuck in the fuzzer itself.
grace_s=120
# Scenario files are a few KB; room for the deep and repeated structures mutations build.
max_len=16384

targets=(loader run bert)
# The scenario targets start from the project's scenario files, the region decoder from the
# regions under tests/fuzz/bert-seeds.
seed_files() {
  if [ "$1" = bert ]; then
    find "$fuzz/bert-seeds" -type f
  else
    find "$root/scenarios" "$root/tests/scenarios" "$root/tests/scenario/fixtures" -type f -name '*.yaml'
  fi
}
# Each target's dictionary and regressions: the scenario targets mutate with the key names.
fuzz_options() {
  if [ "$1" = bert ]; then
    if [ -d "$fuzz/bert-regressions" ]; then echo "$fuzz/bert-regressions"; fi
  else
    echo "-dict=$fuzz/scenario.dict $fuzz/regressions"
  fi
}

pids=()
for t in "${targets[@]}"; do
  bin=$build/tests/fuzz/tollvane-fuzz-$t
  if [ ! -x "$bin" ]; then
    echo "run-fuzz: $bin is missing: build the fuzz preset first" >&2
    exit 1
  fi
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  # Flattened copies: a seed's path with / as -, so same-named files in two folders both count.
  while IFS= read -r f; do
    rel=${f#"$root"/}
    cp "$f" "$corpus/seed-${rel//\//-}"
  done < <(seed_files "$t")
  timeout -k 10 $((seconds + grace_s)) "$bin" -max_total_time="$seconds" -timeout="$timeout_s" \
    -rss_limit_mb="$rss_mb" -max_len="$max_len" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$corpus" $(fuzz_options "$t") >"$build/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/$t.log
  if wait "${pids[$i]}"; then
    status=passed
  else
    status=FAILED
    failed=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  units=$(find "$build/corpus/$t" -type f | wc -l)
  echo "fuzz $t: $status after ${execs:-?} inputs (${rate:-?}/s); corpus $units files; log $log"
  if [ "$status" = FAILED ]; then
    grep -aE '(ERROR|SUMMARY|hard rss limit|^fuzz:|Test unit written|^Base64: )' "$log" | head -20 >&2 || true
    for a in "$build/artifacts/$t"/*; do
      [ -e "$a" ] || continue
      echo "  reproduce: $build/tests/fuzz/tollvane-fuzz-$t $a" >&2
      echo "  minimise:  $build/tests/fuzz/tollvane-fuzz-$t -minimize_crash=1 -runs=100000 $a" >&2
    done
  fi
done
exit $failed
