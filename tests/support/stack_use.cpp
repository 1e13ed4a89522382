// How much stack a piece of code takes, measured by filling and scanning.
#include "tests/support/stack_use.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t STACK_BYTES = size_t(8) << 20;
constexpr unsigned char PATTERN = 0xa5;

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

// Bytes of the thread's stack that were written, from its top down to the
// deepest byte that no longer holds the pattern.
int64_t touched(const std::function<void()>& body) {
  void* stack = ::mmap(nullptr, STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) throw std::runtime_error("stack_use: no memory for the thread's stack");
  std::memset(stack, PATTERN, STACK_BYTES);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, STACK_BYTES);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (started != 0) {
    ::munmap(stack, STACK_BYTES);
    throw std::runtime_error("stack_use: the thread did not start");
  }
  pthread_join(thread, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(stack);
  size_t deepest = 0;
  while (deepest < STACK_BYTES && bytes[deepest] == PATTERN) ++deepest;
  ::munmap(stack, STACK_BYTES);
  return int64_t(STACK_BYTES - deepest);
}

}  // namespace

int64_t stack_use(const std::function<void()>& body) {
  const int64_t empty = touched([] {});
  return touched(body) - empty;
}
