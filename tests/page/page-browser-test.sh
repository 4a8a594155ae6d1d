#!/bin/sh
# The page that `run --html` writes, as headless Chromium renders it: tests/page/probe.html loads
# it in a frame and reports what the browser shows (visible text, the boxes of the memory maps'
# and the timeline's blocks, the elements and resources the page made); check-page.py judges it.
# Usage: page-browser-test.sh TOLLVANE_SIM SCENARIO_DIR WORK_DIR. Exit 77 (skipped) without
# chromium.
set -u
sim=$1
scenarios=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "SKIP: no chromium (scripts/install-deps.sh installs it)"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
failures=0

# render PAGE NAME: what the browser shows of PAGE, as JSON in $work/NAME.json.
render() {
  # A profile of its own: parallel tests must not share one.
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile-$2" \
    --allow-file-access-from-files --virtual-time-budget=20000 --window-size=1200,1000 \
    --dump-dom "file://$here/probe.html?page=file://$1" 2>"$work/$2.chromium.log" >"$work/$2.dom"
  sed -n 's/.*<pre id="result">\(.*\)<\/pre>.*/\1/p' "$work/$2.dom" >"$work/$2.escaped"
  python3 -c 'import html, sys; sys.stdout.write(html.unescape(open(sys.argv[1]).read()))' "$work/$2.escaped" \
    >"$work/$2.json"
}

# check NAME CASE: check-page.py's judgement of $work/NAME.json for CASE.
check() {
  if ! python3 "$here/check-page.py" "$2" "$work/$1.json"; then
    echo "FAIL: $1 (see $work/$1.dom and $work/$1.chromium.log)"
    failures=$((failures + 1))
  fi
}

# The sample run: two sockets and the chipset, every record copied, cleared and re-armed.
"$sim" run --html "$work/default.html" "$scenarios/default.yaml" >"$work/default.out" 2>&1 ||
  { echo "FAIL: run --html of default.yaml exited $?"; failures=$((failures + 1)); }
render "$work/default.html" default
check default default

# A mailbox that never answers: the waits the boot pays for.
"$sim" run --html "$work/timeout.html" "$scenarios/pmc-timeout.yaml" >"$work/timeout.out" 2>&1
render "$work/timeout.html" timeout
check timeout pmc-timeout

# Markup in the scenario's text and in its file name is shown as text, never obeyed (a board
# without a serial console, too).
hostile="$work/x&amp;<i>name.yaml"
cat >"$hostile" <<'YAML'
DebugPrint: {ConsoleBaud: 0}
Description: "<script>document.body.innerHTML='INJECTED'</script><b>bold</b><img src=x onerror=\"document.title='pwned'\"> & 'quoted'"
YAML
"$sim" run --html "$work/hostile.html" "$hostile" >"$work/hostile.out" 2>&1
render "$work/hostile.html" hostile
check hostile hostile

[ "$failures" -eq 0 ] && echo "page-browser-test: all passed"
[ "$failures" -eq 0 ]
