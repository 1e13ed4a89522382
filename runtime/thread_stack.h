// The calling thread's stack: how large it is and how much of it is free.
#pragma once

#include <cstdint>

// The stack needs that the program states are those of an optimised build.
// An unoptimised one gives every local its own slot and inlines nothing
// (the order search's deepest frames measured 1.2 times the stated need); a
// sanitizer build puts red zones around the locals of every frame on top of
// that (4.0 times, unoptimised): the needs are multiplied by this factor
// there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t STACK_BUILD_FACTOR = 6;
#elif !defined(__OPTIMIZE__)
constexpr int64_t STACK_BUILD_FACTOR = 2;
#else
constexpr int64_t STACK_BUILD_FACTOR = 1;
#endif

// size: the bytes of the calling thread's stack (without its guard pages);
// for the main thread, what the stack limit (ulimit -s) lets it grow to.
// room: the bytes of it that are free below the caller's frame. Both are -1
// when the system does not say (pthread_getattr_np fails).
struct thread_stack {
  int64_t size = -1;
  int64_t room = -1;
};
thread_stack calling_thread_stack();
