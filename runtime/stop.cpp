// The only ways the job ends early: stop, cancel and the runtime error report.
#include "runtime/stop.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "runtime/io.h"

namespace {
std::atomic<bool> ending{false};
}  // namespace

void claim_the_ending() {
  bool expected = false;
  if (!ending.compare_exchange_strong(expected, true)) {
    for (;;) pause();
  }
}

[[noreturn]] void end_process(int status) {
  close_all_units();
  std::fflush(nullptr);
  _exit(status);
}

void stop() {
  claim_the_ending();
  end_process(0);
}

void stop_failure() {
  claim_the_ending();
  end_process(1);
}

void fatal(std::string_view message) {
  claim_the_ending();
  std::string line = "talvenor: ";
  line.append(message);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
  end_process(2);
}

int64_t check_index(int64_t i, int64_t lo, int64_t hi, std::string_view array) {
  if (i < lo || i > hi)
    fatal("index " + std::to_string(i) + " of " + std::string(array) + " is outside its bounds " +
          std::to_string(lo) + ".." + std::to_string(hi));
  return i;
}

void install_failure_handlers() {
  std::set_new_handler([] { fatal("not enough memory"); });
}
