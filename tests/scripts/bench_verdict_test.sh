#!/usr/bin/env bash
# The benchmark verdict: output passes through whole, each MISSED line is
# repeated once at the end, and any miss makes the exit status non-zero.
set -uo pipefail
verdict="$1/scripts/bench-verdict"
failures=0
check() {
  local label=$1 input=$2 want_status=$3 want_misses=$4
  local out err status errfile
  errfile=$(mktemp)
  out=$(printf '%b' "$input" | "$verdict" planted 2>"$errfile")
  status=$?
  err=$(cat "$errfile")
  rm -f "$errfile"
  if [ "$out" != "$(printf '%b' "$input")" ]; then
    echo "FAIL $label: output was changed: $out"; failures=$((failures + 1))
  fi
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $label: exit status $status, wanted $want_status"; failures=$((failures + 1))
  fi
  if [ "$err" != "$want_misses" ]; then
    echo "FAIL $label: miss lines were [$err], wanted [$want_misses]"; failures=$((failures + 1))
  fi
}
check "all met" 'ratio 1.20 (target >= 1.0) met\nratio 0.90 met\n' 0 ''
check "one planted miss" 'ratio 1.20 met\n  parse/numbers   0.48x  MISSED\n' 1 'bench planted MISSED: parse/numbers   0.48x  MISSED'
check "two misses, last line unterminated" 'a MISSED\nok\nb MISSED' 1 "bench planted MISSED: a MISSED
bench planted MISSED: b MISSED"
check "no output" '' 0 ''
if [ "$failures" -eq 0 ]; then echo "4 passed, 0 failed"; exit 0; fi
exit 1
