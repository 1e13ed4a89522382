// Unit tests for runtime/thread_stack.cpp and the alternate signal stack of runtime/stop.cpp
#include "runtime/thread_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <vector>

#include "runtime/stop.h"

namespace {

// Runs `body` on a new thread with a stack of `bytes` and waits for it.
void on_thread_with_stack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

// The stack seen from below a frame of 32 KB.
[[gnu::noinline]] thread_stack below_a_large_frame() {
  volatile char block[32 << 10];
  block[0] = 1;
  const thread_stack stack = calling_thread_stack();
  block[sizeof block - 1] = block[0];
  return stack;
}

TEST(thread_stack_test, a_thread_sees_its_own_stack_and_the_room_left) {
  constexpr size_t size = size_t(256) << 10;
  thread_stack outer, inner;
  on_thread_with_stack(size, [&] {
    outer = calling_thread_stack();
    inner = below_a_large_frame();
  });
  // The size asked for, less the guard page that the system may take from it.
  EXPECT_LE(outer.size, int64_t(size));
  EXPECT_GE(outer.size, int64_t(size) - (int64_t(64) << 10));
  EXPECT_LT(outer.room, outer.size);
  EXPECT_GT(outer.room, outer.size - (int64_t(16) << 10) * STACK_BUILD_FACTOR);
  EXPECT_EQ(inner.size, outer.size);
  EXPECT_LE(inner.room, outer.room - (int64_t(32) << 10));
}

TEST(thread_stack_test, a_thread_gets_an_alternate_signal_stack_once) {
  stack_t before{}, given{}, again{};
  on_thread_with_stack(size_t(256) << 10, [&] {
    sigaltstack(nullptr, &before);
    prepare_signal_stack();
    sigaltstack(nullptr, &given);
    prepare_signal_stack();
    sigaltstack(nullptr, &again);
  });
  // A sanitizer gives every thread a stack of its own, which is kept.
  if ((before.ss_flags & SS_DISABLE) == 0) {
    EXPECT_EQ(given.ss_sp, before.ss_sp);
  } else {
    EXPECT_EQ(given.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(given.ss_size, size_t(64) << 10);
  }
  EXPECT_EQ(again.ss_sp, given.ss_sp);
  EXPECT_EQ(again.ss_size, given.ss_size);
}

// Recurses until the stack runs out.
[[gnu::noinline]] int32_t descend(int32_t depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth > 100000000) return frame[0];
  return descend(depth + 1) + frame[0];
}

void overflow_a_small_thread() {
  install_failure_handlers();
  at_ending([] {
    const char line[] = "hook ran\n";
    [[maybe_unused]] const ssize_t written = write(2, line, sizeof line - 1);
  });
  on_thread_with_stack(size_t(64) << 10, [] {
    prepare_signal_stack();
    descend(0);
  });
}

// A stack overflow is a crash like any other: the handler runs on the
// thread's alternate stack, so the ending hooks (which remove the new result
// file) run and the line is written; then the crash goes on to the handler
// that was there before (the default: death by SIGSEGV; a sanitizer's:
// its report and exit status).
TEST(thread_stack_test, a_stack_overflow_still_runs_the_ending_hooks) {
  const auto crashed = [](int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return STACK_BUILD_FACTOR > 1 && WIFEXITED(status) && WEXITSTATUS(status) != 0;
  };
  EXPECT_EXIT(overflow_a_small_thread(), crashed, "hook ran\ntalvenor: ended by SIGSEGV");
}

}  // namespace
