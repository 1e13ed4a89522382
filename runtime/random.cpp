// The process-wide uniform random generator.
#include "runtime/random.h"

#include <atomic>

#include "runtime/stop.h"

namespace {

using namespace random_step;

constexpr int64_t A1_SQUARED = 1601120196;  // A1 * A1 mod M1
constexpr int64_t A2_SQUARED = 1655838864;  // A2 * A2 mod M2

std::atomic<uint64_t> STATE{pack(M1_LESS_1, M2_LESS_1)};

constexpr double combine(int32_t s1, int32_t s2) { return random_value_of(combined(s1, s2)); }

constexpr uint64_t two_steps(uint64_t state) {
  return pack(int32_t(A1_SQUARED * low(state) % M1), int32_t(A2_SQUARED * high(state) % M2));
}

// The seed word w, taken as unsigned, mapped into 1..m - 1.
constexpr int32_t seed_field(int32_t word, uint32_t m_less_1, uint32_t wrap) {
  uint32_t w = uint32_t(word);
  if (w == 0) return int32_t(m_less_1);
  if (w <= m_less_1) return int32_t(w);
  uint32_t d = w - m_less_1;
  if (d <= m_less_1) return int32_t(d);
  return int32_t(w + wrap);  // unsigned: modulo 2^32, lands in 1..wrap - 1
}

// Square-and-multiply: a^e mod m, every product below 2^62.
constexpr uint64_t power_mod(uint64_t a, uint64_t e, uint64_t m) {
  uint64_t result = 1 % m;
  uint64_t base = a % m;
  while (e != 0) {
    if (e & 1) result = result * base % m;
    base = base * base % m;
    e >>= 1;
  }
  return result;
}

constexpr uint64_t multipliers_of(uint64_t count) {
  return power_mod(A1, count, M1) | (power_mod(A2, count, M2) << 32);
}

static_assert(multipliers_of(1) == pack(A1, A2));
static_assert(multipliers_of(2) == pack(int32_t(A1_SQUARED), int32_t(A2_SQUARED)));

std::atomic<random_draw_hook> HOOK{nullptr};

void report(uint64_t state_before, int64_t steps) {
  if (random_draw_hook hook = HOOK.load(std::memory_order_relaxed)) hook(state_before, steps);
}

// Advances the shared state by the steps that `advance` makes from the state
// it is given, in one compare-and-swap, retried when another thread stored
// first: no two operations start from the same state and no step is lost.
// The state is the only shared datum, so relaxed ordering suffices; the
// modification order of one atomic is total whatever the ordering. Returns
// the state before the operation.
template <class Advance>
uint64_t take_steps(Advance advance) {
  uint64_t old = STATE.load(std::memory_order_relaxed);
  while (!STATE.compare_exchange_weak(old, advance(old), std::memory_order_relaxed)) {
  }
  return old;
}

}  // namespace

void random_number(double& u) {
  const uint64_t old = take_steps(one_step);
  report(old, 1);
  const uint64_t next = one_step(old);
  u = combine(low(next), high(next));
}

void random_number(std::span<double> u) {
  size_t i = 0;
  for (; i + 1 < u.size(); i += 2) {
    const uint64_t old = take_steps(two_steps);
    report(old, 2);
    const uint64_t middle = one_step(old);
    const uint64_t next = two_steps(old);
    u[i] = combine(low(middle), high(middle));
    u[i + 1] = combine(low(next), high(next));
  }
  if (i < u.size()) random_number(u[i]);
}

void random_seed_size(int32_t& size) { size = 2; }

void random_seed(std::span<const int32_t> seed) {
  TALVENOR_CHECK(seed.size() >= 2, "random_seed: a seed needs two words");
  STATE.store(pack(seed_field(seed[0], M1_LESS_1, 172), seed_field(seed[1], M2_LESS_1, 500)),
              std::memory_order_relaxed);
}

uint64_t random_state() { return STATE.load(std::memory_order_relaxed); }

uint64_t random_jump_multipliers(uint64_t count) { return multipliers_of(count); }

uint64_t random_jump(uint64_t state, uint64_t count) { return random_apply_multipliers(state, multipliers_of(count)); }

uint64_t random_reserve(int64_t count) {
  TALVENOR_CHECK(count >= 0, "random_reserve: a negative count");
  if (count == 0) return STATE.load(std::memory_order_relaxed);
  // The multipliers are worked out once, before the indivisible step, which
  // then costs two multiplications.
  const uint64_t multipliers = multipliers_of(uint64_t(count));
  const uint64_t old =
      take_steps([multipliers](uint64_t state) { return random_apply_multipliers(state, multipliers); });
  report(old, count);
  return old;
}

void random_number_block(std::span<double> u) {
  uint64_t state = random_reserve(int64_t(u.size()));
  for (double& value : u) value = random_next(state);
}

void set_random_draw_hook(random_draw_hook hook) { HOOK.store(hook, std::memory_order_relaxed); }
