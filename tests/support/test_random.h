// Seeding and stepping the process-wide generator, for the tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// The generator's state with s1 in the low half and s2 in the high half, as
// random_state() gives it.
constexpr uint64_t generator_state(uint32_t s1, uint32_t s2) { return uint64_t(s1) | (uint64_t(s2) << 32); }

// Seeds the generator with the two words (w1, w2).
void seed_generator(int32_t w1, int32_t w2);

// Seeds the generator with (word, word), as a job does.
void seed_generator(int32_t word);

// The generator's state after seeding with (w1, w2) and `draws` single
// draws, taken one at a time; the generator is left in that state.
uint64_t state_after(int32_t w1, int32_t w2, int64_t draws);

// Sets the generator to `state`, whose fields must lie inside their ranges
// (s1 in 1..2147483562, s2 in 1..2147483398): the seed words map onto
// themselves there.
void set_generator_state(uint64_t state);

// Every operation on the shared state while a recorder is alive: the state
// before it and its number of steps, in the order the operations were
// recorded, with the OpenMP thread that took it. One recorder at a time.
struct draw_recorder {
  struct operation {
    uint64_t state_before;
    int64_t steps;
    int32_t thread;
  };
  draw_recorder();
  ~draw_recorder();
  draw_recorder(const draw_recorder&) = delete;
  draw_recorder& operator=(const draw_recorder&) = delete;
  // The operations recorded so far.
  std::vector<operation> operations() const;
};

// Checks that `operations` tile the sequence from `start` without a gap or
// an overlap: sorted by their place in the sequence, each starts where the
// one before ended, the first at `start`, and together they take `total`
// steps. Fails the current test otherwise (gtest assertions).
void expect_operations_tile_the_sequence(const std::vector<draw_recorder::operation>& operations, uint64_t start,
                                         int64_t total);
