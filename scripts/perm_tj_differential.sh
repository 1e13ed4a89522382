#!/usr/bin/env bash
# The long differential run of the fast order search against the
# straightforward one: every output bit on generated matrices (random,
# shuffled-like, planted, near-ties, constant and nearly constant columns,
# NaN, subnormal and huge values; k 0..8, ntest 0..11).
#   scripts/perm_tj_differential.sh [BUILD_DIR] [ROUNDS] [SEED]
# BUILD_DIR defaults to build (an optimised build is much faster); each round
# is about 800 searches and 1.5 s (the first also scores 10 and 11 test
# markers and takes a few seconds more). The CI test runs 5 rounds of seed
# 20261212; the default here is 200 rounds of a seed from the clock, printed
# so that a failure can be repeated.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-200}
seed=${3:-$(date +%s)}
test_program="$build/tests/common_perm_tj_bound_test"
if [ ! -x "$test_program" ]; then
  echo "no $test_program: build first (scripts/build.sh $build)" >&2
  exit 1
fi
echo "differential run: $rounds rounds, seed $seed"
PERM_TJ_DIFFERENTIAL_ROUNDS=$rounds PERM_TJ_DIFFERENTIAL_SEED=$seed \
  "$test_program" --gtest_filter='*every_output_bit_matches_the_reference*'
