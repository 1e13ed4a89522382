// The calculation of a job: all resamplings, shared out over the threads.
#include "src/resampling_loop.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/bootstrap.h"
#include "common/constants.h"
#include "common/pearsoncorrelation.h"
#include "common/perm_tj.h"
#include "common/shuffle.h"
#include "runtime/stop.h"

int32_t start_thread_team(int32_t nsample) {
  const int threads = resampling_threads(nsample);
  if (threads <= 0) return 0;
  set_library_step("starting " + std::to_string(threads) + (threads == 1 ? " OpenMP thread" : " OpenMP threads"));
  int32_t started = 0;
#pragma omp parallel num_threads(threads)
  {
#pragma omp master
    started = omp_get_num_threads();
  }
  set_library_step("");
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
