#!/usr/bin/env bash
# Installs what is missing, builds talvenor and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTALVENOR_BENCHMARKS=OFF
mkdir -p out
build/talvenor examples/markers.tsv examples/mapping.tsv out/example.result out/example.log 20 s 6 "$(nproc)"
echo "result records: out/example.result"
echo "log file:       out/example.log"
