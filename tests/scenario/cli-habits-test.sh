#!/bin/sh
# The habits of tollvane-sim's command line: --version, help VERB, the exit codes in --help, an
# unknown verb or option named with the closest known one, - for standard input, and the bash
# completion script generated from the declarations.
# Usage: cli-habits-test.sh TOLLVANE_SIM FIXTURE_DIR WORK_DIR
set -u
sim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fixtures=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=tests/scenario/cli-checks.sh
. "$(dirname "$0")/cli-checks.sh"

# The version is the build's git describe (or "unknown" outside a checkout), on one line.
for flag in --version -V; do
  expect 0 "$flag" "$sim" "$flag"
  if ! grep -Eqx 'tollvane-sim [A-Za-z0-9._+-]+' "$work/out" || [ "$(wc -l <"$work/out")" -ne 1 ]; then
    echo "FAIL: $flag: not one line 'tollvane-sim VERSION':"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  fi
done
if git -C "$(dirname "$0")" rev-parse --short HEAD >/dev/null 2>&1; then
  head=$(git -C "$(dirname "$0")" rev-parse --short=7 HEAD)
  "$sim" --version >"$work/version"
  contains "$work/version" "$(echo "$head" | cut -c1-7)" "the version names the commit built"
fi

# help: the program's, with the exit codes, or a verb's, which is its --help.
expect 0 "help" "$sim" help
contains "$work/out" "Subcommands:" "help lists the verbs"
contains "$work/out" "  64  bad arguments" "help lists the exit codes"
"$sim" --help >"$work/dash-help"
cmp -s "$work/out" "$work/dash-help" || {
  echo "FAIL: help and --help differ"
  failures=$((failures + 1))
}
for verb in run check expect export bert sweep help completion; do
  expect 0 "help $verb" "$sim" help "$verb"
  "$sim" "$verb" --help >"$work/verb-help"
  cmp -s "$work/out" "$work/verb-help" || {
    echo "FAIL: help $verb differs from $verb --help"
    failures=$((failures + 1))
  }
done
contains "$work/out" "Usage: tollvane-sim completion [OPTIONS] SHELL" "a verb's usage line"

# Unknown verbs and options, one line each, with the closest known name when one is close.
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  expect 64 "tollvane-sim $args" "$sim" $args
  same "$work/err" "tollvane-sim: $message" "tollvane-sim $args"
done <<'CASES'
chek scenarios|unknown verb 'chek'; did you mean 'check'? (see tollvane-sim --help)
frobnicate|unknown verb 'frobnicate'; the verbs: run, check, expect, export, bert, sweep, help, completion (see tollvane-sim --help)
--versoin|unknown option '--versoin'; did you mean '--version'? (see tollvane-sim --help)
--bogus run|unknown option '--bogus'; the program's options: --help, -h, --version, -V (see tollvane-sim --help)
run --reprot x.json|run: unknown option '--reprot'; did you mean '--report'? (see tollvane-sim help run)
run --report=r.json --trac|run: unknown option '--trac'; did you mean '--trace'? (see tollvane-sim help run)
check --show-logs x.yaml|check: unknown option '--show-logs'; did you mean '--show-log'? (see tollvane-sim help check)
export --pmc-absnt a b|export: unknown option '--pmc-absnt'; export's options: --help, -h (see tollvane-sim help export)
help chek|help: unknown verb 'chek'; did you mean 'check'?
completion zsh|completion: no completion script for 'zsh' (bash is the one shell supported)
|a verb is required: run, check, expect, export, bert, sweep, help, completion (see tollvane-sim --help)
sweep - -|- (standard input) is given more than once
bert -|bert: FILE: no such file: - (see tollvane-sim help bert)
CASES

# - is a scenario on standard input; file names in it are resolved against the current directory.
mkdir -p "$work/stdin/dumps"
printf '\001\003\000\000\252\273\314\335' >"$work/stdin/dumps/record.bin"
printf 'Trelm:\n  0:\n    Capabilities:\n      0x100: {DiscoveryOffset: 0x1000, Entries: {0: {Record: {File: dumps/record.bin}}}}\n' \
  >"$work/stdin/replay.yaml"
(cd "$work/stdin" && expect 0 "run of standard input" sh -c '"$0" run - <replay.yaml' "$sim")
contains "$work/out" "    crash log: 1 record planted; " "the scenario on standard input was run"
expect 2 "run of a refused scenario on standard input" sh -c 'printf "Polcy: {}\n" | "$0" run -' "$sim"
same "$work/err" "tollvane-sim: <standard input>:1:1: Polcy: unknown key 'Polcy'; did you mean 'Policy'?" \
  "refused scenario on standard input"
head -c 4194305 /dev/zero | tr '\0' '#' >"$work/big.yaml"
expect 2 "run of too much standard input" sh -c '"$0" run - <"$1"' "$sim" "$work/big.yaml"
same "$work/err" "tollvane-sim: <standard input>: holds more than the limit of 4194304 bytes (4 MiB) for a scenario file" \
  "too much standard input"

# The completion script, loaded into bash: what it offers at each point of a command line.
expect 0 "completion bash" "$sim" completion bash
cp "$work/out" "$work/completion.bash"
mkdir -p "$work/complete/dir-a" && : >"$work/complete/scenario.yaml"
# complete WORDS...: COMPREPLY for a command line whose last word is being completed.
complete_line() {
  (cd "$work/complete" && bash -c '
    . "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _tollvane_sim
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' "$work/completion.bash" "$@")
}
while IFS='|' read -r line want; do
  # shellcheck disable=SC2086 # the words are split on purpose; '' stands for the empty last word
  got=$(eval complete_line $line)
  if [ "$got" != "$want" ]; then
    echo "FAIL: completion of '$line': got '$got', expected '$want'"
    failures=$((failures + 1))
  fi
done <<'CASES'
tollvane-sim ch|check 
tollvane-sim ''|bert check completion expect export help run sweep 
tollvane-sim --v|--version 
tollvane-sim run --re|--report 
tollvane-sim run --dump ''|dir-a 
tollvane-sim run --report ''|dir-a scenario.yaml 
tollvane-sim run sc|scenario.yaml 
tollvane-sim check --|--help --junit --show-log 
tollvane-sim help ex|expect export 
tollvane-sim completion ''|bash 
tollvane-sim bert --json ''|dir-a scenario.yaml 
CASES
bash -n "$work/completion.bash" || {
  echo "FAIL: the completion script is not valid bash"
  failures=$((failures + 1))
}

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all command-line habit checks passed"
