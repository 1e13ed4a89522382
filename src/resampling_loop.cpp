// The calculation of a job: all resamplings, shared out over the threads.
#include "src/resampling_loop.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bootstrap.h"
#include "common/constants.h"
#include "common/pearsoncorrelation.h"
#include "common/perm_tj.h"
#include "common/shuffle.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/thread_stack.h"

namespace {

// "64 KB": bytes in whole KB, rounded down.
std::string kilobytes(int64_t bytes) { return std::to_string(bytes >> 10) + " KB"; }

// The stack limit of the main thread as ulimit -s shows it.
std::string stack_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return "unknown";
  if (limit.rlim_cur == RLIM_INFINITY) return "unlimited";
  return std::to_string(limit.rlim_cur >> 10) + " KB";
}

// Cancels the job when a thread's stack has less room than it needs (see
// start_thread_team). STACKS: [thread number], as each thread saw its own.
void refuse_small_stacks(const std::vector<thread_stack>& STACKS) {
  const int64_t need = RESAMPLING_STACK_NEED * STACK_BUILD_FACTOR;
  std::vector<std::string> lines;
  if (!STACKS.empty() && STACKS[0].room >= 0 && STACKS[0].room < need) {
    lines.push_back("Stack of the main thread too small: " + kilobytes(STACKS[0].room) + " free, " + kilobytes(need) +
                    " needed");
    lines.push_back("Raise the stack limit, ulimit -s (now " + stack_limit() + "), for example to ulimit -s 8192");
  }
  // The OpenMP threads all get the same stack size: the smallest room
  // stands for them.
  const thread_stack* least = nullptr;
  for (size_t t = 1; t < STACKS.size(); ++t) {
    if (STACKS[t].room >= 0 && (least == nullptr || STACKS[t].room < least->room)) least = &STACKS[t];
  }
  if (least != nullptr && least->room < need) {
    lines.push_back("Stack of the OpenMP threads too small: " + kilobytes(least->room) + " of " +
                    kilobytes(least->size) + " free, " + kilobytes(need) + " needed");
    lines.push_back(openmp_stack_advice(std::getenv("OMP_STACKSIZE"), std::getenv("GOMP_STACKSIZE"), stack_limit()));
  }
  if (lines.size() == 2) cancel({lines[0], lines[1]}, "Programm cancled");
  if (lines.size() == 4) cancel({lines[0], lines[1], lines[2], lines[3]}, "Programm cancled");
}

}  // namespace

bool stack_size_accepted(std::string_view value) {
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
  };
  skip_blanks();
  if (i < value.size() && value[i] == '+') ++i;
  const size_t first_digit = i;
  uint64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const uint64_t digit = uint64_t(value[i] - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (i == first_digit) return false;
  skip_blanks();
  size_t shift = 10;  // kilobytes when no unit is given
  if (i < value.size()) {
    const size_t unit = std::string_view("BKMG").find(char(std::toupper(static_cast<unsigned char>(value[i]))));
    if (unit == std::string_view::npos) return false;
    shift = 10 * unit;
    ++i;
  }
  skip_blanks();
  return i == value.size() && number <= (UINT64_MAX >> shift);
}

std::string openmp_stack_advice(const char* omp_stacksize, const char* gomp_stacksize, const std::string& ulimit_s) {
  const bool gomp_in_effect =
      gomp_stacksize != nullptr &&
      (omp_stacksize == nullptr || (!stack_size_accepted(omp_stacksize) && stack_size_accepted(gomp_stacksize)));
  if (gomp_in_effect)
    return "Raise GOMP_STACKSIZE (now " + printable(gomp_stacksize) + "), for example to GOMP_STACKSIZE=1M";
  if (omp_stacksize != nullptr)
    return "Raise OMP_STACKSIZE (now " + printable(omp_stacksize) + "), for example to OMP_STACKSIZE=1M";
  return "Set OMP_STACKSIZE, for example to 1M (unset, they get ulimit -s, now " + ulimit_s + ")";
}

int32_t start_thread_team(int32_t nsample) {
  const int threads = resampling_threads(nsample);
  if (threads <= 0) return 0;
  set_library_step("starting " + std::to_string(threads) + (threads == 1 ? " OpenMP thread" : " OpenMP threads"));
  int32_t started = 0;
  std::vector<thread_stack> STACKS(static_cast<size_t>(threads));
#pragma omp parallel num_threads(threads)
  {
    prepare_signal_stack();
    // Each thread writes its own element: no two threads share one.
    const int t = omp_get_thread_num();
    if (t < threads) STACKS[size_t(t)] = calling_thread_stack();
#pragma omp master
    started = omp_get_num_threads();
  }
  set_library_step("");
  refuse_small_stacks(STACKS);
  return started;
}

void resampling_loop(int32_t nsample, int32_t n, int32_t k, char resamplingmethod, int32_t datarows,
                     std::span<const float> RAWDATA, std::span<float> SSQ_G_DATA, std::span<int32_t> ORDER_DATA) {
  const int32_t ntest = n - k;
  const size_t rows = size_t(std::max(datarows, 0));
  const size_t nref = size_t(std::max(k, 0));
  const size_t ntests = size_t(std::max(ntest, 0));
  const bool bootstrapping = resamplingmethod == 'b' || resamplingmethod == 'B';

  const int64_t cells = int64_t(datarows) * n;

  // One working set per thread, reused for its successive resamplings: each
  // resampling fills it completely before reading it. Aligned to a cache
  // line so that no two threads' sets share one.
  struct alignas(64) working_set {
    std::vector<float> DATA;
    std::vector<int32_t> REFSET;
    std::vector<int32_t> TESTSET;
    std::vector<float> CORRMATRIX;
    std::vector<float> SSQ_BEST;
    std::vector<int32_t> order;
    shuffle_scratch scratch;
  };

  for_each_resampling<working_set>(nsample, [&](working_set& w, int32_t isample) {
    if (w.DATA.size() != RAWDATA.size()) w.DATA.resize(RAWDATA.size());
    w.REFSET.resize(nref);
    w.TESTSET.resize(ntests);
    w.CORRMATRIX.resize(ntests * nref);
    w.SSQ_BEST.resize(nref);
    w.order.resize(ntests);

    // DATA = RAWDATA, resampled for isample > 1: the resampled copy is
    // written straight from RAWDATA.
    if (isample == 1 || cells <= 0) {
      std::copy(RAWDATA.begin(), RAWDATA.end(), w.DATA.begin());
    }
    if (isample > 1) {
      if (bootstrapping)
        bootstrap_copy(RAWDATA, w.DATA, datarows, n, 1);
      else
        shuffle_copy(RAWDATA, w.DATA, datarows, n, w.scratch);
    }
    for (int32_t r = 1; r <= k; ++r) w.REFSET[size_t(r - 1)] = r;
    for (int32_t t = 1; t <= ntest; ++t) w.TESTSET[size_t(t - 1)] = k + t;

    std::span<const float> DATA(w.DATA);
    for (int32_t t = 1; t <= ntest; ++t) {
      auto X = DATA.subspan(size_t(marker_cell(datarows, 1, w.TESTSET[size_t(t - 1)])), rows);
      for (int32_t r = 1; r <= k; ++r) {
        auto Y = DATA.subspan(size_t(marker_cell(datarows, 1, w.REFSET[size_t(r - 1)])), rows);
        pearsoncorrelation(datarows, X, Y, w.CORRMATRIX[size_t(corr_cell(ntest, t, r))]);
      }
    }

    // The search keeps its running minimum in a variable of this thread,
    // not in SSQ_G_DATA, whose neighbouring elements other threads write.
    for (int32_t t = 1; t <= ntest; ++t) w.order[size_t(t - 1)] = ORDER_DATA[size_t(order_cell(nsample, isample, t))];
    float ssq_g = 0.0f;
    perm_tj(w.CORRMATRIX, k, ntest, w.SSQ_BEST, ssq_g, w.order);
    SSQ_G_DATA[size_t(isample - 1)] = ssq_g;
    for (int32_t t = 1; t <= ntest; ++t) ORDER_DATA[size_t(order_cell(nsample, isample, t))] = w.order[size_t(t - 1)];
  });
}
