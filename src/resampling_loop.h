// The calculation of a job: all resamplings, shared out over the threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/fp_mode.h"
#include "runtime/stop.h"

// Runs resamplings isample = 1..nsample in one OpenMP parallel region with a
// statically scheduled loop: with T threads, thread t takes one contiguous
// block, the first (nsample mod T) threads one resampling more than the
// others, blocks in thread order, each block in increasing isample. Every
// thread switches to the job's floating-point mode before its first
// resampling. Each thread holds one `State`, value-initialised, that `body`
// gets with every isample of its block: body(state, isample). The region
// starts at most nsample threads (fewer when fewer are asked for), so that no
// thread is started only to find its block empty; for nsample <= 0 no region
// starts and nothing runs.
// The threads that the region of for_each_resampling asks for: the OpenMP
// runtime's thread count, at most nsample; 0 for nsample <= 0 (no region).
inline int resampling_threads(int32_t nsample) { return nsample <= 0 ? 0 : std::min(omp_get_max_threads(), nsample); }

// The most stack that one resampling takes, in bytes (times
// STACK_BUILD_FACTOR in a sanitizer build), whatever the job: the order
// search takes up to PERM_TJ_STACK_NEED (16 KB), the loop's frames,
// pearsoncorrelation, shuffle_copy and bootstrap_copy 0.8 KB more (15.9 KB
// measured at most, by filling and scanning a thread's stack;
// tests/src/resampling_loop_test.cpp holds a resampling to this figure).
constexpr int64_t RESAMPLING_STACK_USE = int64_t(16) << 10;
// The stack that every thread of the job needs free at the start of its
// part of the team's region (times STACK_BUILD_FACTOR): a resampling, and
// 16 KB for what else may run on the thread: the OpenMP runtime's frames,
// the dynamic linker's first call of a library function (it saves the
// vector registers on the stack, up to 11 KB on processors with the largest
// register files) and a runtime error report. The main thread's reading and
// writing of the files takes less than a resampling (7.8 KB measured below
// the frame of the check), so the same figure serves it.
constexpr int64_t RESAMPLING_STACK_NEED = RESAMPLING_STACK_USE + (int64_t(16) << 10);

// Starts the thread team of the resampling loop now, with the threads its
// region asks for (resampling_threads), and returns how many threads the
// team really has (0 for nsample <= 0, when no region runs). The OpenMP
// runtime keeps the threads for the loop's region. Called before the job
// creates any file: a runtime that cannot start the threads ends the process
// itself ("Thread creation failed", exit status 1), and that exit is then
// reported as the job's own (runtime/stop.h) with nothing left behind.
// Each thread gets its alternate signal stack (prepare_signal_stack) and
// looks at its own stack: when one has less than RESAMPLING_STACK_NEED free,
// the job is cancelled (exit status 1) with messages that give the figures
// and the setting to raise (ulimit -s for the main thread, for the others
// the variable that gives them their stacks: openmp_stack_advice), instead
// of crashing in a resampling.
int32_t start_thread_team(int32_t nsample);

// Whether the OpenMP runtime (libgomp) takes `value` of OMP_STACKSIZE or
// GOMP_STACKSIZE as a stack size, as it was found by trying values: blanks,
// decimal digits with an optional +, blanks, an optional unit B, K, M or G
// in either case (K when none is given), blanks; a size that does not fit
// 64 bits in bytes, a sign -, 0x, a second unit letter or an empty value is
// refused.
bool stack_size_accepted(std::string_view value);

// The refusal's line that names the setting to raise for the OpenMP
// threads' stacks, given the values of OMP_STACKSIZE and GOMP_STACKSIZE
// (nullptr when unset) and the stack limit as ulimit -s shows it. libgomp
// takes OMP_STACKSIZE when it accepts its value, else GOMP_STACKSIZE when
// it accepts that one (both in KB when no unit is given); unset, the
// threads get ulimit -s. The line names the variable in effect, or, when
// libgomp accepts neither value, the one that is set (OMP_STACKSIZE
// first):
//   Raise OMP_STACKSIZE (now 16K), for example to OMP_STACKSIZE=1M
//   Raise GOMP_STACKSIZE (now 16), for example to GOMP_STACKSIZE=1M
//   Set OMP_STACKSIZE, for example to 1M (unset, they get ulimit -s, now 8192 KB)
// A value is shown as printable() writes it.
std::string openmp_stack_advice(const char* omp_stacksize, const char* gomp_stacksize, const std::string& ulimit_s);

template <class State, class Body>
void for_each_resampling(int32_t nsample, Body&& body) {
  if (nsample <= 0) return;
  const int threads = resampling_threads(nsample);
#pragma omp parallel num_threads(threads)
  {
    // The OpenMP runtime does not hand the main thread's MXCSR to its
    // workers, so each thread sets the job's mode itself.
    set_fp_mode();
    prepare_signal_stack();
    State state{};
#pragma omp for schedule(static)
    // A 64-bit counter: the loop's end test must not overflow for
    // nsample = 2147483647.
    for (int64_t isample = 1; isample <= nsample; ++isample) body(state, int32_t(isample));
  }
}

// One job's calculation. RAWDATA: datarows x n single-precision reals, marker
// by marker (read only). Resampling isample copies it into a working DATA of
// its thread, resamples the copy when isample > 1 (shuffle for s or S,
// bootstrap mode 1 for b or B), correlates every test marker k+1..n with
// every reference marker 1..k into CORRMATRIX (ntest x k, test marker
// fastest) and runs the order search on it, which writes SSQ_G_DATA(isample)
// and row isample of ORDER_DATA (nsample x ntest, resampling index fastest).
// An order the search does not find leaves the row as it was.
// Working storage lives on the heap, one set per thread, never on a
// thread's stack, and is reused from one resampling to the next: a thread
// takes 12 bytes per cell of the table (its working matrix and the shuffle's
// pairs) besides the small arrays. A resampled copy is made straight from
// RAWDATA into the working matrix (shuffle_copy, bootstrap_copy), which gives
// what copying and then resampling in place gives. The generator is the only
// shared state that a resampling changes: its draws are reserved a block at
// a time (a shuffle's or a bootstrap's all at once, a near-zero correlation's
// five at once); results reach SSQ_G_DATA and ORDER_DATA once, at the end of
// the resampling. Requires k >= 0 and n - k <= 20 (the driver refuses
// other jobs).
void resampling_loop(int32_t nsample, int32_t n, int32_t k, char resamplingmethod, int32_t datarows,
                     std::span<const float> RAWDATA, std::span<float> SSQ_G_DATA, std::span<int32_t> ORDER_DATA);
