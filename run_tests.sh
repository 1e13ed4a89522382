#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds talvenor and its
# tests, runs them (unit, end-to-end, benchmark smoke runs), then builds and
# runs them again with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer, and last fuzzes the readers for a minute each.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/check_format.sh
export CTEST_OUTPUT_ON_FAILURE=1

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest -j "$(nproc)" -L 'unit|cli|bench')

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVENOR_SANITIZE=ON -DTALVENOR_BENCHMARKS=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j "$(nproc)" -L 'unit|cli')
# The fuzz targets, a minute each (built with clang-14 by scripts/fuzz.sh).
(cd build && ctest -L fuzz)
