#!/usr/bin/env bash
# scripts/junit-summary.mjs on a fixture report: a skip is neither a pass nor a failure,
# and each reason is listed with its count before the last line.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(node "$here/../../scripts/junit-summary.mjs" "$here/fixtures/junit/mixed.xml")
rc=$?
if [ "$rc" -ne 1 ]; then echo "FAIL exit code $rc (a failure must give 1)"; exit 1; fi
if ! diff -u "$here/fixtures/junit/mixed.expected" <(printf '%s\n' "$out"); then echo "FAIL summary"; exit 1; fi
echo "ok   summary"
