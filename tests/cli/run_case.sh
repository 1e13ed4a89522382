#!/usr/bin/env bash
# Runs one end-to-end case of the built program and compares what it wrote.
#   run_case.sh PROGRAM CASE_DIR
# CASE_DIR holds:
#   args          the arguments, one per line (relative paths name files of
#                 the work folder)
#   env           optional: VAR=value lines set for the run (OMP_NUM_THREADS, TZ, ...)
#   input/        optional: files copied into the work folder before the run
#   from_source   optional: paths relative to the source tree, one per line,
#                 copied into the work folder under their own names
#   expected/stdout, expected/status   standard output and exit status
#   expected/stderr  optional: standard error
#   expected/FILE optional: FILE of the work folder after the run
#   expected/absent  optional: names that must not exist after the run
# Time stamps, elapsed times and the processor count are masked on both sides.
set -u
program=$1
case_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -d "$case_dir/input" ] && cp -R "$case_dir/input/." "$work/"
if [ -f "$case_dir/from_source" ]; then
  while read -r rel; do cp "$source_dir/$rel" "$work/"; done < "$case_dir/from_source"
fi
mapfile -t args < "$case_dir/args"
envs=()
[ -f "$case_dir/env" ] && mapfile -t envs < <(grep -v '^#' "$case_dir/env")

(cd "$work" && env "${envs[@]}" "$program" "${args[@]}" >"$work/.stdout" 2>"$work/.stderr")
status=$?

mask() {
  sed -E \
    -e 's/[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}/DD.MM.CCYY hh:mm:ss.sss/' \
    -e 's/(Finished job (after|on [0-9]+ threads? after)) .* seconds$/\1 <elapsed> seconds/' \
    -e 's/^(  processors:) {0,5}[0-9]+$/\1      P/' "$1"
}

failed=0
compare() {  # expected actual label
  if ! diff -u <(mask "$1") <(mask "$2") >"$work/.diff"; then
    echo "--- $3 differs:"
    cat "$work/.diff"
    failed=1
  fi
}

expected_status=$(cat "$case_dir/expected/status")
if [ "$status" != "$expected_status" ]; then
  echo "--- exit status $status, expected $expected_status"
  failed=1
fi
compare "$case_dir/expected/stdout" "$work/.stdout" stdout
[ -f "$case_dir/expected/stderr" ] && compare "$case_dir/expected/stderr" "$work/.stderr" stderr
for f in "$case_dir"/expected/*; do
  name=$(basename "$f")
  case "$name" in stdout|stderr|status|absent) continue ;; esac
  if [ ! -e "$work/$name" ]; then
    echo "--- $name was not written"
    failed=1
  else
    compare "$f" "$work/$name" "$name"
  fi
done
if [ -f "$case_dir/expected/absent" ]; then
  while read -r name; do
    [ -e "$work/$name" ] && { echo "--- $name exists but should not"; failed=1; }
  done < "$case_dir/expected/absent"
fi
if [ $failed -ne 0 ]; then
  echo "--- stderr:"
  cat "$work/.stderr"
fi
exit $failed
