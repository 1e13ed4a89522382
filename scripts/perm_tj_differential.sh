#!/usr/bin/env bash
# The long differential run of the fast order search against the
# straightforward one: every output bit on generated matrices.
#   scripts/perm_tj_differential.sh [BUILD_DIR] [ROUNDS] [SEED] [LARGEST]
# Two parts, both printing the seed so that a failure can be repeated:
# - ROUNDS rounds of the general families (random, shuffled-like, planted,
#   near-ties, constant and nearly constant columns, NaN, subnormal and huge
#   values; k 0..8, ntest 0..11): each round is about 800 searches and
#   1.5 s (the first also scores 10 and 11 test markers and takes a few
#   seconds more);
# - shuffled-like matrices, where the ellipsoid bound does most of the
#   dropping (four families, k 3, 6, 10 and 20, both floating-point modes), from
#   9 up to LARGEST test markers (default 12). The straightforward search
#   takes about 5 s per matrix at 11 and a minute at 12, so this part takes
#   about 10 minutes with the default; LARGEST 11 takes about a minute.
# BUILD_DIR defaults to build (an optimised build is much faster). The CI
# tests run 5 rounds of seed 20261212 and the shuffled-like part up to 10
# test markers from seed 4242; the defaults here are 200 rounds and a seed
# from the clock.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-200}
seed=${3:-$(date +%s)}
largest=${4:-12}
test_program="$build/tests/common_perm_tj_bound_test"
if [ ! -x "$test_program" ]; then
  echo "no $test_program: build first (scripts/build.sh $build)" >&2
  exit 1
fi
echo "differential run: $rounds rounds, seed $seed"
PERM_TJ_DIFFERENTIAL_ROUNDS=$rounds PERM_TJ_DIFFERENTIAL_SEED=$seed \
  "$test_program" --gtest_filter='*every_output_bit_matches_the_reference*'
echo "shuffled-like run: 9 to $largest test markers, seed $seed"
PERM_TJ_DIFFERENTIAL_LARGEST=$largest PERM_TJ_DIFFERENTIAL_SEED=$seed \
  "$test_program" --gtest_filter='*shuffled_like_data_matches_the_reference*'
