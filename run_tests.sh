#!/usr/bin/env bash
# Installs what is missing, builds talvenor and its tests, runs them, then
# builds and runs them again with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
export CTEST_OUTPUT_ON_FAILURE=1

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest -j "$(nproc)")

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVENOR_SANITIZE=ON -DTALVENOR_BENCHMARKS=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest -j "$(nproc)" -LE bench)
