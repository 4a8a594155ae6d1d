#!/bin/bash
# Every path of the project that README.md and docs/*.md name exists: a link's target (relative
# to the document, anchor dropped), and every word that starts with one of the project's top-level
# folders (`tests/scenarios/bert/`, sim/run/Trace.cpp), a glob among them matching at least one
# file, and every document named by its file name alone (scenarios.md, beside it or at the top). Paths under build/ are outputs and not asked for; a word with a placeholder (<s>, N,
# DIR) is not a path.
# Usage: docs-paths-test.sh SOURCE_DIR
set -u
root=$1
cd "$root" || exit 2
failures=0
checked=0

# The folders a project path starts with: those the repository holds at its top.
tops=$(find . -mindepth 1 -maxdepth 1 -type d ! -name build ! -name '.git' -printf '%f\n' | sed 's/\./\\./g' |
  paste -sd'|')

# check DOC PATH BASE: a failure when PATH, relative to BASE, names nothing.
check() {
  local doc=$1 path=$2 base=$3
  path=${path%%#*}
  path=${path%.}
  path=${path%,}
  [ -n "$path" ] || return
  case $path in
  *'<'* | *'>'* | *'{'* | build/* | */N | */N/*) return ;;
  esac
  checked=$((checked + 1))
  case $path in
  *'*'* | *'?'*)
    # A glob names the files it matches, at least one.
    if compgen -G "$base/$path" >/dev/null; then return; fi
    ;;
  *)
    if [ -e "$base/$path" ]; then return; fi
    ;;
  esac
  echo "FAIL: $doc names $path, which does not exist"
  failures=$((failures + 1))
}

for doc in README.md docs/*.md; do
  dir=$(dirname "$doc")
  # Link targets of the document's own: [text](target), not a web address or an anchor alone.
  while IFS= read -r target; do
    case $target in
    http:* | https:* | mailto:* | '#'*) continue ;;
    esac
    check "$doc" "$target" "$dir"
  done < <(grep -oP '\]\(\K[^)\s]+(?=\))' "$doc")
  # Words that start with a top-level folder, wherever they stand (in code, a table, the text).
  while IFS= read -r word; do
    check "$doc" "$word" .
  done < <(grep -oP "(?<![\\w./\\\\-])(?:$tops)/[\\w./*+-]*" "$doc")
  # A document named by its file name alone lies beside this one or at the top.
  while IFS= read -r name; do
    if [ -e "$dir/$name" ]; then check "$doc" "$name" "$dir"; else check "$doc" "$name" .; fi
  done < <(grep -oP '(?<![\w./\\-])[\w-]+\.md\b' "$doc")
done

if [ "$checked" -eq 0 ]; then
  echo "FAIL: no path was found to check: the patterns no longer match the documents"
  exit 1
fi
echo "$checked paths checked, $failures missing"
[ "$failures" -eq 0 ]
