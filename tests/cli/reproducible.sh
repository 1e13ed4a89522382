#!/usr/bin/env bash
# Reproducibility of whole jobs on the bundled example.
#   reproducible.sh PROGRAM
# The seed comes from the local date and time, so every job runs under
# faketime with the clock frozen (a time without '@' does not advance):
# - one thread: two jobs give identical result files, for shuffle and
#   bootstrap alike, and line 1 is the data as read;
# - a job frozen at another time starts from another seed: same line 1,
#   other resampled lines;
# - eight threads: one line per resampling, and line 1 is the one-thread line 1.
set -u
program=$(realpath "$1")
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nsample=8
# The data as read: no draw precedes its order search, so neither the seed
# nor the threads change it.
line1=$'9.043859\t3\t6\t1\t8\t4\t7\t2\t5'

if ! command -v faketime >/dev/null; then
  echo "--- faketime is missing (scripts/setup.sh installs it)"
  exit 1
fi
# faketime preloads its library ahead of the sanitizer runtime of a sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

failed=0
fail() {
  echo "--- $*"
  failed=1
}

# job NAME FROZEN_TIME METHOD THREADS: result in $work/NAME.result
job() {
  (cd "$work" && faketime -m -f "$2" "$program" "$examples/markers.tsv" "$examples/mapping.tsv" \
    "$1.result" "$1.log" "$nsample" "$3" 6 "$4" >"$1.stdout" 2>&1)
  local status=$?
  if [ $status -ne 0 ]; then
    fail "job $1 ended with status $status:"
    cat "$work/$1.stdout"
  fi
}

lines() { wc -l <"$work/$1.result"; }

# Every line: an SSQ field, then the 8 test markers in some order.
well_formed() {
  awk -F '\t' 'NF != 9 || $1 !~ /^[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9]$/ { bad = 1 }
    { split("", seen); for (f = 2; f <= NF; f++) if ($f < 1 || $f > 8 || seen[$f]++) bad = 1 }
    END { exit bad }' "$work/$1.result" || { fail "$1: a malformed line:"; cat "$work/$1.result"; }
}

for method in s b; do
  job "$method-one" '2026-01-01 12:00:00' "$method" 1
  job "$method-again" '2026-01-01 12:00:00' "$method" 1
  job "$method-later" '2026-03-14 15:09:26' "$method" 1
  job "$method-eight" '2026-01-01 12:00:00' "$method" 8

  [ "$(lines "$method-one")" -eq "$nsample" ] || fail "$method-one: $(lines "$method-one") lines, not $nsample"
  if ! cmp -s "$work/$method-one.result" "$work/$method-again.result"; then
    fail "method $method: two one-thread jobs with the same clock differ:"
    diff "$work/$method-one.result" "$work/$method-again.result"
  fi
  [ "$(head -n 1 "$work/$method-one.result")" = "$line1" ] ||
    fail "$method-one: line 1 is '$(head -n 1 "$work/$method-one.result")', not '$line1'"
  [ "$(head -n 1 "$work/$method-later.result")" = "$line1" ] || fail "$method-later: line 1 differs"
  if cmp -s <(tail -n +2 "$work/$method-one.result") <(tail -n +2 "$work/$method-later.result"); then
    fail "method $method: another clock gave the same resampled lines"
  fi
  [ "$(lines "$method-eight")" -eq "$nsample" ] || fail "$method-eight: $(lines "$method-eight") lines, not $nsample"
  [ "$(head -n 1 "$work/$method-eight.result")" = "$line1" ] || fail "$method-eight: line 1 differs"
  for name in one again later eight; do well_formed "$method-$name"; done
  grep -q '^ Finished job on 8 threads after' "$work/$method-eight.stdout" || fail "$method-eight: not run on 8 threads"
done
exit $failed
