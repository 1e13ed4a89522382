// Seeding and stepping the process-wide generator, for the tests.
#include "tests/support/test_random.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "runtime/random.h"

void seed_generator(int32_t w1, int32_t w2) {
  const std::array<int32_t, 2> seed{w1, w2};
  random_seed(seed);
}

void seed_generator(int32_t word) { seed_generator(word, word); }

uint64_t state_after(int32_t w1, int32_t w2, int64_t draws) {
  seed_generator(w1, w2);
  for (int64_t i = 0; i < draws; ++i) {
    double u;
    random_number(u);
  }
  return random_state();
}

// The inverse of generator_state: the low half becomes w1 and the high half w2, so
// generator_state(5, 7) seeds (5, 7).
void set_generator_state(uint64_t state) { seed_generator(int32_t(uint32_t(state)), int32_t(uint32_t(state >> 32))); }

namespace {

// Guards RECORDED, which record may append to from several OpenMP threads at once.
std::mutex RECORD_MUTEX;
std::vector<draw_recorder::operation> RECORDED;

void record(uint64_t state_before, int64_t steps) {
  const std::lock_guard<std::mutex> lock(RECORD_MUTEX);
  RECORDED.push_back({state_before, steps, omp_get_thread_num()});
}

}  // namespace

draw_recorder::draw_recorder() {
  {
    // Cleared before the hook goes in, so a new recorder never sees an earlier recorder's
    // operations.
    const std::lock_guard<std::mutex> lock(RECORD_MUTEX);
    RECORDED.clear();
  }
  set_random_draw_hook(record);
}

draw_recorder::~draw_recorder() { set_random_draw_hook(nullptr); }

std::vector<draw_recorder::operation> draw_recorder::operations() const {
  const std::lock_guard<std::mutex> lock(RECORD_MUTEX);
  // A copy taken under the lock, so threads still recording cannot change it while the caller
  // reads.
  return RECORDED;
}

void expect_operations_tile_the_sequence(const std::vector<draw_recorder::operation>& operations, uint64_t start,
                                         int64_t total) {
  // The place of every state of the stretch in the sequence; no state
  // repeats within one period, far longer than any test's stretch.
  std::unordered_map<uint64_t, int64_t> place;
  uint64_t state = start;
  // Runs total + 1 times, giving places 0 through total, so the state after the last step has a
  // place too.
  for (int64_t i = 0; i <= total; ++i) {
    place.emplace(state, i);
    state = random_jump(state, 1);
  }
  std::vector<std::pair<int64_t, int64_t>> spans;  // (first place, steps)
  for (const auto& op : operations) {
    const auto found = place.find(op.state_before);
    ASSERT_NE(found, place.end()) << "an operation starts outside the job's stretch of the sequence";
    spans.emplace_back(found->second, op.steps);
  }
  // Sorting by place undoes the order in which threads recorded. Example: spans (0, 3) and (3, 2)
  // with total 5 move next from 0 to 3 to 5 and pass; (0, 3) and (2, 2) fail as an overlap.
  std::sort(spans.begin(), spans.end());
  int64_t next = 0;
  for (const auto& [first, steps] : spans) {
    ASSERT_EQ(first, next) << (first < next ? "two operations took the same values" : "values were skipped");
    next = first + steps;
  }
  // With no operations, next stays 0, so this passes only when total is 0.
  EXPECT_EQ(next, total);
}
