#!/usr/bin/env bash
# Installs the Debian packages that building and testing talvenor needs,
# when they are missing (with the argument fuzz, also those of the fuzz
# targets). Runs as root (or through sudo when there is one).
set -euo pipefail

packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev liblapack-dev faketime clang-format strace bindfs)
# scripts/setup.sh fuzz: also the compiler and the runtime of the fuzz targets
# (libFuzzer and the sanitizers of clang-14), which only scripts/fuzz.sh uses.
if [ "${1:-}" = fuzz ]; then packages+=(clang-14 libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
