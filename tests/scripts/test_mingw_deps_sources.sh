#!/usr/bin/env bash
# scripts/mingw-deps-sources on fixture apt folders: the deb-src entries it writes from the
# deb822 file or from one-line lists, and its error when the folder gives none.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../scripts/mingw-deps-sources
fixtures=$here/fixtures
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
ok() { echo "ok   $1"; passed=$((passed + 1)); }

# Entries written: deb822 wins over one-line lists beside it; one-line lists keep URIs,
# suites, components and signed-by, drop comments, other options, deb-src and broken lines,
# and take a source named twice once.
for case in deb822 one-line; do
  out=$tmp/$case.sources
  if ! "$script" "$fixtures/apt-$case" "$out" 2>"$tmp/$case.err"; then
    fail "$case" "exit code $? ($(cat "$tmp/$case.err"))"
  elif ! diff -u "$fixtures/apt-$case.expected" "$out"; then
    fail "$case" "entries differ from apt-$case.expected"
  else
    ok "$case"
  fi
done

# No entry: one error line naming the files, nothing written, whether the folder holds
# files without entries or does not exist.
for case in missing absent; do
  out=$tmp/$case.sources
  "$script" "$fixtures/apt-$case" "$out" >"$tmp/$case.out" 2>"$tmp/$case.err"; rc=$?
  err=$(cat "$tmp/$case.err")
  if [ $rc = 0 ]; then fail "$case" "exit code 0"
  elif [ -e "$out" ]; then fail "$case" "an output file was written"
  elif [ "$(wc -l <"$tmp/$case.err")" != 1 ] || [[ $err != "[mingw-deps] error: "* ]]; then
    fail "$case" "not one [mingw-deps] error line: $err"
  elif [[ $err != *"apt-$case/sources.list.d/debian.sources"* || $err != *"apt-$case/sources.list "* ||
          $err != *"apt-$case/sources.list.d/*.list"* ]]; then
    fail "$case" "the error does not name the files it looked at: $err"
  else
    ok "$case"
  fi
done
[[ $(cat "$tmp/missing.err") == *"files read: $fixtures/apt-missing/sources.list.d/debian.sources $fixtures/apt-missing/sources.list)"* ]] &&
  ok "missing names the files read" || fail "missing" "files read: $(cat "$tmp/missing.err")"

echo "$passed passed, $failed failed"
[ $failed = 0 ]
