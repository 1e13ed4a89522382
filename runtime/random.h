// The process-wide uniform random generator.
#pragma once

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

// The next value of a reserved block: advances `state` by one step (a local
// copy, not the shared state) and returns the value of that step, the value
// a single draw from `state` would have given.
double random_next(uint64_t& state);

// As random_next, but returns the combined integer z (1..2147483562) of the
// step instead of the value: value = z * scale, so the values compare as
// their z do (distinct z give distinct values, in the same order).
int32_t random_next_integer(uint64_t& state);

// The value of the combined integer z, exactly as a draw computes it.
double random_value_of(int32_t z);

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

// State after applying multipliers from random_jump_multipliers.
uint64_t random_apply_multipliers(uint64_t state, uint64_t multipliers);

// Test hook: when set, every operation that advances the shared state (a
// single draw, a two-value draw, a reserved block) calls it with the state
// before the operation and its number of steps, from the drawing thread,
// after the state has been advanced. nullptr (the default) switches it off;
// the cost when off is one relaxed load per operation.
using random_draw_hook = void (*)(uint64_t state_before, int64_t steps);
void set_random_draw_hook(random_draw_hook hook);
