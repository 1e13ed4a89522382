#!/usr/bin/env bash
# One-thread jobs under a frozen clock give exactly the result files recorded
# here, for shuffle and bootstrap alike.
#   frozen_clock_results.sh PROGRAM
# The seed comes from the local date and time; faketime freezes it (a time
# without '@' does not advance), so every resampled line follows from the
# frozen time alone. The recorded files were written by the program as it
# drew one value at a time; a change in how the generator hands out its
# values, how the cells are sorted or how the loop runs must leave every byte
# as it is. Three tables: the bundled example; a small one with a uniform
# test marker whose correlations take their near-zero values from the
# generator between the resamplings' draws; and one of 200,000 cells, whose
# shuffles draw some equal keys, which the sort must leave in its own order.
set -u
program=$(realpath "$1")
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v faketime >/dev/null; then
  echo "--- faketime is missing (scripts/setup.sh installs it)"
  exit 1
fi
# faketime preloads its library ahead of the sanitizer runtime of a sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# 12 data rows, 6 markers, no header, no line names; marker 5 is 4 throughout.
cat >"$work/uniform.tsv" <<'TABLE'
9.595	11.636	18.56	9.847	4	12.16
4.509	10.726	12.968	16.067	4	6.765
2.723	16.383	14.175	1.796	4	19.33
13.425	12.696	3.992	1.285	4	2.131
4.614	5.597	1.572	9.815	4	17.006
10.863	13.166	10.496	13.587	4	6.285
19.955	19.918	16.964	14.448	4	5.364
6.492	2.334	15.559	8.608	4	8.344
19.203	17.099	1.01	4.985	4	9.93
19.627	8.551	2.388	12.96	4	6.126
2.656	7.319	19.317	15.403	4	5.681
2.92	2.138	16.143	4.376	4	9.501
TABLE
printf 'N\tN\t1\t2\t3\t4\t5\t6\n' >"$work/uniform_map.tsv"

# 20,000 data rows, 10 markers, values of two decimals from a fixed formula.
awk 'BEGIN { for (i = 1; i <= 20000; i++) { line = ""
  for (j = 1; j <= 10; j++) line = line (j > 1 ? "\t" : "") ((i * 7919 + j * 104729 + i * j * 31) % 10007) / 100
  print line } }' >"$work/wide.tsv"
printf 'N\tN\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n' >"$work/wide_map.tsv"

failed=0
# check NAME FROZEN_TIME DATA MAPPING METHOD K EXPECTED [NSAMPLE]: NSAMPLE (6)
# resamplings on one thread.
check() {
  (cd "$work" && faketime -m -f "$2" "$program" "$3" "$4" "$1.result" "$1.log" "${8:-6}" "$5" "$6" 1 >"$1.stdout" 2>&1)
  local status=$?
  if [ $status -ne 0 ]; then
    echo "--- job $1 ended with status $status:"
    cat "$work/$1.stdout"
    failed=1
  elif ! diff -u <(printf '%s\n' "$7") "$work/$1.result"; then
    echo "--- job $1: the result file differs from the recorded one"
    failed=1
  fi
}

check example-shuffle '2026-01-01 12:00:00' "$examples/markers.tsv" "$examples/mapping.tsv" s 6 "$(cat <<'RESULT'
9.043859	3	6	1	8	4	7	2	5
159.969864	1	4	5	3	8	6	7	2
159.874405	1	8	2	3	4	5	7	6
153.640106	8	4	6	1	2	7	5	3
168.429504	4	3	1	6	5	8	7	2
167.064453	4	7	6	3	1	5	2	8
RESULT
)"
check example-bootstrap '2026-01-01 12:00:00' "$examples/markers.tsv" "$examples/mapping.tsv" b 6 "$(cat <<'RESULT'
9.043859	3	6	1	8	4	7	2	5
163.854172	6	3	1	5	8	4	2	7
155.924561	6	1	7	3	4	5	2	8
163.414963	3	5	1	2	8	6	4	7
171.816193	6	3	4	1	8	7	2	5
141.453354	1	4	5	3	8	6	7	2
RESULT
)"
check uniform-shuffle '2026-05-17 08:41:07' "$work/uniform.tsv" "$work/uniform_map.tsv" s 2 "$(cat <<'RESULT'
2.251466	1	4	2	3
1.484056	1	2	4	3
3.496667	3	4	1	2
3.489986	1	4	2	3
3.271477	3	1	4	2
0.646534	3	1	4	2
RESULT
)"
check uniform-bootstrap '2026-05-17 08:41:07' "$work/uniform.tsv" "$work/uniform_map.tsv" b 2 "$(cat <<'RESULT'
2.251466	1	4	2	3
1.981080	4	3	1	2
3.937032	1	2	3	4
4.603590	1	2	3	4
1.027384	4	1	3	2
3.911763	4	3	1	2
RESULT
)"
check wide-shuffle '2026-09-10 11:12:13' "$work/wide.tsv" "$work/wide_map.tsv" s 6 "$(cat <<'RESULT'
14.585633	1	4	3	2
15.471025	1	4	2	3
13.212722	3	1	2	4
16.112700	4	3	1	2
RESULT
)" 4
check wide-bootstrap '2026-09-10 11:12:13' "$work/wide.tsv" "$work/wide_map.tsv" b 6 "$(cat <<'RESULT'
14.585633	1	4	3	2
18.223583	1	3	4	2
15.263787	1	3	4	2
15.256179	1	2	3	4
RESULT
)" 4
exit $failed
