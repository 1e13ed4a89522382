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
