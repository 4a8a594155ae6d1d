# The checks the command-line tests share, sourced by them. They count failed checks in
# $failures and keep a command's output in $work/out and $work/err; $work must be set.
failures=0

# expect CODE DESCRIPTION COMMAND...: runs COMMAND, keeps stdout/stderr in $work/out, $work/err.
expect() {
  want=$1
  what=$2
  shift 2
  # A command that blocks is a fault too: it is stopped after 120 s and reported (exit 124).
  # The bound is that generous because an export runs the bench several times, each PMC command
  # polling out its full time-out on a board without the mailbox, which under the sanitizers on
  # a loaded two-core machine takes tens of seconds.
  timeout 120 "$@" >"$work/out" 2>"$work/err"
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"
    sed 's/^/  stdout: /' "$work/out"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
  fi
}
# contains FILE TEXT DESCRIPTION
contains() {
  if ! grep -qF -- "$2" "$1"; then
    echo "FAIL: $3: '$2' not in $(basename "$1"):"
    sed 's/^/  /' "$1"
    failures=$((failures + 1))
  fi
}
one_line() {
  if [ "$(wc -l <"$1")" -ne 1 ]; then
    echo "FAIL: $2: expected a one-line error, got:"
    sed 's/^/  /' "$1"
    failures=$((failures + 1))
  fi
}
# same FILE EXPECTED DESCRIPTION: FILE holds exactly the text EXPECTED.
same() {
  printf '%s\n' "$2" >"$work/want"
  if ! diff -u "$work/want" "$1" >"$work/diff"; then
    echo "FAIL: $3:"
    sed 's/^/  /' "$work/diff"
    failures=$((failures + 1))
  fi
}
