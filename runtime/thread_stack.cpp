// The calling thread's stack: how large it is and how much of it is free.
#include "runtime/thread_stack.h"

#include <pthread.h>

#include <cstdint>

thread_stack calling_thread_stack() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return {};
  void* low = nullptr;
  size_t size = 0;
  const int got = ::pthread_attr_getstack(&attr, &low, &size);
  ::pthread_attr_destroy(&attr);
  if (got != 0) return {};
  // The stack grows down to `low` (its guard pages lie below it); the
  // caller's frame is the nearest to that end that the caller holds.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const auto end = reinterpret_cast<uintptr_t>(low);
  thread_stack stack;
  stack.size = int64_t(size);
  stack.room = here > end ? int64_t(here - end) : 0;
  return stack;
}
