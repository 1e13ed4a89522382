// The process-wide uniform random generator.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

// L'Ecuyer's combined multiplicative congruential generator with two
// components (moduli 2147483563 and 2147483399), one state for the whole
// process. Every value is a double strictly between 0 and 1. Each draw is
// one indivisible step of the state, whichever thread takes it.

// One single draw.
void random_number(double& u);

// Several values in stream order: pairs by two-value draws (one indivisible
// operation each), a last odd element by a single draw. Five values are two
// two-value draws and a single draw.
void random_number(std::span<double> u);

// Number of 32-bit words in a seed: 2.
void random_seed_size(int32_t& size);

// Sets the state from two seed words, each taken as an unsigned 32-bit
// number. Draws nothing.
void random_seed(std::span<const int32_t> seed);

// The whole state, s1 in the low half and s2 in the high half; for tests.
uint64_t random_state();

// Blocks of draws. A routine that needs many values (a shuffle or a
// bootstrap: one per cell; a near-zero correlation: five) reserves them all
// in one indivisible step of the shared state and then computes them from
// the state it reserved, without touching the shared state again. No draw of
// another thread falls inside a block; with one thread the values are those
// of as many single draws, in the same order, and the state is left the same.

// Reserves the next `count` values (count >= 0; 0 reserves nothing and
// leaves the state alone) by advancing the shared state `count` steps at
// once. Returns the state before the block: hand it to random_next.
uint64_t random_reserve(int64_t count);

// The step of the generator, inline for the loops that compute the values of
// a reserved block.
namespace random_step {

constexpr int32_t M1 = 2147483563;
constexpr int32_t M2 = 2147483399;
constexpr int32_t A1 = 40014;
constexpr int32_t A2 = 40692;
constexpr int32_t Q1 = 53668;  // M1 div A1
constexpr int32_t Q2 = 52774;  // M2 div A2
constexpr int32_t R1 = 12211;  // M1 mod A1
constexpr int32_t R2 = 3791;   // M2 mod A2
constexpr int32_t M1_LESS_1 = M1 - 1;
constexpr int32_t M2_LESS_1 = M2 - 1;

// Fixed by its bit pattern: it is not the reciprocal of M1, which differs in
// the last bits, and the values must come out identical to the bit.
constexpr double SCALE = std::bit_cast<double>(uint64_t{0x3E0000000A9FFFFE});

constexpr uint64_t pack(int32_t s1, int32_t s2) { return uint64_t(uint32_t(s1)) | (uint64_t(uint32_t(s2)) << 32); }
constexpr int32_t low(uint64_t state) { return int32_t(uint32_t(state)); }
constexpr int32_t high(uint64_t state) { return int32_t(uint32_t(state >> 32)); }

// Schrage's method: a * s mod m without leaving the 32-bit range.
constexpr int32_t schrage(int32_t s, int32_t a, int32_t q, int32_t r, int32_t m) {
  int32_t t = a * (s % q) - r * (s / q);
  return t < 0 ? t + m : t;
}

constexpr uint64_t one_step(uint64_t state) {
  return pack(schrage(low(state), A1, Q1, R1, M1), schrage(high(state), A2, Q2, R2, M2));
}

// The combined integer z of the fields: s1 - s2, with m1 - 1 added when that
// is not positive; 1..2147483562.
constexpr int32_t combined(int32_t s1, int32_t s2) {
  const int32_t z = s1 - s2;
  return z <= 0 ? z + M1_LESS_1 : z;
}

}  // namespace random_step

// The state after applying multipliers from random_jump_multipliers: one
// multiplication per component, whose residue equals that many steps.
constexpr uint64_t random_apply_multipliers(uint64_t state, uint64_t multipliers) {
  const uint64_t s1 = uint64_t(uint32_t(state)) * uint32_t(multipliers) % uint64_t(random_step::M1);
  const uint64_t s2 = uint64_t(uint32_t(state >> 32)) * uint32_t(multipliers >> 32) % uint64_t(random_step::M2);
  return s1 | (s2 << 32);
}

// The value of the combined integer z, exactly as a draw computes it:
// z * scale, one rounding. The values compare as their z do (distinct z give
// distinct values, in the same order).
constexpr double random_value_of(int32_t z) { return double(z) * random_step::SCALE; }

// The value of the step that left the generator in `state`: random_next
// returns random_value_at of the state it leaves.
constexpr double random_value_at(uint64_t state) {
  return random_value_of(random_step::combined(random_step::low(state), random_step::high(state)));
}

// As random_next, but returns the combined integer z (1..2147483562) of the
// step instead of its value random_value_of(z).
inline int32_t random_next_integer(uint64_t& state) {
  state = random_step::one_step(state);
  return random_step::combined(random_step::low(state), random_step::high(state));
}

// The next value of a reserved block: advances `state` by one step (a local
// copy, not the shared state) and returns the value of that step, the value
// a single draw from `state` would have given.
inline double random_next(uint64_t& state) { return random_value_of(random_next_integer(state)); }

// Fills `u` with the next u.size() values of the sequence, reserved as one
// block in one indivisible step.
void random_number_block(std::span<double> u);

// The state `count` steps after `state` (count >= 0): each component's
// multiplier raised to the power `count` modulo its modulus by
// square-and-multiply, then one multiplication of the component. Exact for
// every count: a component returns to its state after m - 1 steps.
uint64_t random_jump(uint64_t state, uint64_t count);

// The multipliers of a jump by `count` steps, s1's in the low half and s2's
// in the high half; random_jump(state, count) multiplies by them.
uint64_t random_jump_multipliers(uint64_t count);

// Test hook: when set, every operation that advances the shared state (a
// single draw, a two-value draw, a reserved block) calls it with the state
// before the operation and its number of steps, from the drawing thread,
// after the state has been advanced. nullptr (the default) switches it off;
// the cost when off is one relaxed load per operation.
using random_draw_hook = void (*)(uint64_t state_before, int64_t steps);
void set_random_draw_hook(random_draw_hook hook);
