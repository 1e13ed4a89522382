#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang-14 (AddressSanitizer
# and UndefinedBehaviorSanitizer) into build-fuzz/, then fuzzes each for the
# given number of seconds, the targets side by side.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 s, every target)
# Environment: FUZZ_JOBS (targets run at once, default 3), FUZZ_BUILD (the
# build folder, default build-fuzz).
# Each target starts from its seed corpus tests/fuzz/corpus/<target>/ and
# keeps what it finds in <build>/corpus/<target>/; a finding (a crash, a
# sanitizer report, a failed check, a leak) is written to
# <build>/findings/<target>-* and makes the script fail. The normal build
# stays with g++: only these targets are built with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-3}

scripts/setup.sh fuzz
cxx=clang++-14

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# The library part under fuzz: the runtime layer and the readers. The job's
# two endings, fatal and cancel (both of its forms), are sent to the wrappers of
# tests/fuzz/fuzz_support.cpp, which throw instead of ending the process.
flags=(-std=c++20 -O1 -g -I. -ffp-contract=off -fno-omit-frame-pointer
  -fsanitize=address,undefined -fno-sanitize-recover=undefined)
wrap=-Wl,--wrap=_Z5fatalSt17basic_string_viewIcSt11char_traitsIcEE
wrap+=,--wrap=_Z6cancelSt16initializer_listISt17basic_string_viewIcSt11char_traitsIcEEES3_
wrap+=,--wrap=_Z6cancelSt16initializer_listISt17basic_string_viewIcSt11char_traitsIcEEES3_S3_
sources=(runtime/*.cpp common/get_unit.cpp common/map_tma_data_file.cpp common/mapping_fields.cpp common/read_tma_data_file.cpp
  tests/fuzz/fuzz_support.cpp)
mkdir -p "$build/obj" "$build/findings"
objects=()
for s in "${sources[@]}"; do
  o="$build/obj/$(echo "$s" | tr / _).o"
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] || [ -n "$(find runtime common tests/fuzz -name '*.h' -newer "$o" -print -quit)" ]; then
    rm -f "$o"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$s" -o "$o" &
  fi
  objects+=("$o")
done
wait
for o in "${objects[@]}"; do [ -f "$o" ] || { echo "fuzz: $o did not build" >&2; exit 1; }; done
for t in "${targets[@]}"; do
  rm -f "$build/$t"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "tests/fuzz/$t.cpp" "${objects[@]}" "$wrap" -o "$build/$t" &
done
wait
for t in "${targets[@]}"; do [ -x "$build/$t" ] || { echo "fuzz: $t did not build" >&2; exit 1; }; done

# The targets write their input to a scratch file for each run: in memory
# when there is a tmpfs for it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run() {  # target
  local t=$1
  mkdir -p "$build/corpus/$t"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "tests/fuzz/corpus/$t" \
    >"$build/$t.log" 2>&1
}
failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs in ${seconds} s, no finding"
  else
    echo "fuzz: $t: FINDING (log $build/$t.log, input in $build/findings/)" >&2
    tail -n 40 "$build/$t.log" >&2
    failed=1
  fi
done
exit $failed
