#!/usr/bin/env bash
# Writes the bundled example: examples/markers.tsv (a header line, a
# line-name column, 6 reference markers and 8 test markers over 240 tissue
# cores) and examples/mapping.tsv. The test markers carry a planted order:
# the test marker at planted position p follows the shared signal of the
# reference markers with weight p/9, so its correlation with every reference
# marker grows with p. The planted positions of test markers T1..T8 are
# 3 7 1 5 8 2 6 4, so the order by position is T3 T6 T1 T8 T4 T7 T2 T5
# (test markers 3 6 1 8 4 7 2 5), or its reverse.
set -euo pipefail
cd "$(dirname "$0")"
awk -v seed=20261212 'BEGIN {
  srand(seed)
  OFS = "\t"
  split("3 7 1 5 8 2 6 4", pos, " ")
  header = "core"
  for (r = 1; r <= 6; r++) header = header OFS sprintf("R%d", r)
  for (t = 1; t <= 8; t++) header = header OFS sprintf("T%d", t)
  print header > "markers.tsv"
  for (i = 1; i <= 240; i++) {
    z = gauss()
    line = sprintf("core%03d", i)
    for (r = 1; r <= 6; r++) line = line OFS sprintf("%.4f", 10 + 2 * (z + 0.5 * gauss()))
    for (t = 1; t <= 8; t++) {
      w = pos[t] / 9
      line = line OFS sprintf("%.4f", 5 + 2 * (w * z + (1 - w) * gauss()))
    }
    print line > "markers.tsv"
  }
  mapping = "Y" OFS "Y"
  for (c = 1; c <= 14; c++) mapping = mapping OFS c
  print mapping > "mapping.tsv"
}
function gauss(   u, v) {
  u = rand(); v = rand()
  if (u < 1e-12) u = 1e-12
  return sqrt(-2 * log(u)) * cos(6.283185307179586 * v)
}'
