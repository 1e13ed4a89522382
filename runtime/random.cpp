// The process-wide uniform random generator.
#include "runtime/random.h"

#include <atomic>
#include <bit>

#include "runtime/stop.h"

namespace {

constexpr int32_t M1 = 2147483563;
constexpr int32_t M2 = 2147483399;
constexpr int32_t A1 = 40014;
constexpr int32_t A2 = 40692;
constexpr int32_t Q1 = 53668;               // M1 div A1
constexpr int32_t Q2 = 52774;               // M2 div A2
constexpr int32_t R1 = 12211;               // M1 mod A1
constexpr int32_t R2 = 3791;                // M2 mod A2
constexpr int64_t A1_SQUARED = 1601120196;  // A1 * A1 mod M1
constexpr int64_t A2_SQUARED = 1655838864;  // A2 * A2 mod M2
constexpr int32_t M1_LESS_1 = M1 - 1;
constexpr int32_t M2_LESS_1 = M2 - 1;

// Fixed by its bit pattern: it is not the reciprocal of M1, which differs in
// the last bits, and the values must come out identical to the bit.
constexpr double SCALE = std::bit_cast<double>(uint64_t{0x3E0000000A9FFFFE});

constexpr uint64_t pack(int32_t s1, int32_t s2) { return uint64_t(uint32_t(s1)) | (uint64_t(uint32_t(s2)) << 32); }
constexpr int32_t low(uint64_t state) { return int32_t(uint32_t(state)); }
constexpr int32_t high(uint64_t state) { return int32_t(uint32_t(state >> 32)); }

std::atomic<uint64_t> STATE{pack(M1_LESS_1, M2_LESS_1)};

// Schrage's method: a * s mod m without leaving the 32-bit range.
constexpr int32_t schrage(int32_t s, int32_t a, int32_t q, int32_t r, int32_t m) {
  int32_t t = a * (s % q) - r * (s / q);
  return t < 0 ? t + m : t;
}

constexpr double combine(int32_t s1, int32_t s2) {
  int32_t z = s1 - s2;
  if (z <= 0) z += M1_LESS_1;
  return double(z) * SCALE;
}

constexpr uint64_t one_step(uint64_t state) {
  return pack(schrage(low(state), A1, Q1, R1, M1), schrage(high(state), A2, Q2, R2, M2));
}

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

}  // namespace

// Each draw reads the state, computes the next one and stores it with one
// compare-and-swap, retried when another thread stored first: no two draws
// start from the same state and no step is lost. The state is the only
// shared datum, so relaxed ordering suffices; the modification order of one
// atomic is total whatever the ordering.
void random_number(double& u) {
  uint64_t old = STATE.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = one_step(old);
  } while (!STATE.compare_exchange_weak(old, next, std::memory_order_relaxed));
  u = combine(low(next), high(next));
}

void random_number(std::span<double> u) {
  size_t i = 0;
  for (; i + 1 < u.size(); i += 2) {
    uint64_t old = STATE.load(std::memory_order_relaxed);
    uint64_t next;
    do {
      next = two_steps(old);
    } while (!STATE.compare_exchange_weak(old, next, std::memory_order_relaxed));
    uint64_t middle = one_step(old);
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
