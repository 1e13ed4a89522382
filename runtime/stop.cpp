// The only ways the job ends early: stop, cancel and the runtime error report.
#include "runtime/stop.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "runtime/io.h"

namespace {
std::atomic<bool> ending{false};
// Set on the thread that owns the ending. A failure that this thread meets
// while it carries the ending out (the cancel lines refused by a full disk,
// say) ends the job itself: nobody else could finish the first ending.
thread_local bool owns_the_ending = false;

void write_fully(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.remove_prefix(size_t(n));
  }
}
}  // namespace

void claim_the_ending() {
  if (owns_the_ending) return;
  bool expected = false;
  if (!ending.compare_exchange_strong(expected, true)) {
    for (;;) pause();
  }
  owns_the_ending = true;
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
  // Nothing allocated: the report of exhausted memory comes through here.
  write_fully(2, "talvenor: ");
  write_fully(2, message);
  write_fully(2, "\n");
  end_process(2);
}

int64_t check_index(int64_t i, int64_t lo, int64_t hi, std::string_view array) {
  if (i < lo || i > hi)
    fatal("index " + std::to_string(i) + " of " + std::string(array) + " is outside its bounds " + std::to_string(lo) +
          ".." + std::to_string(hi));
  return i;
}

void install_failure_handlers() {
  std::set_new_handler([] { fatal("not enough memory"); });
  // A closed pipe on standard output then fails the write (EPIPE), which is
  // reported like any refused write, instead of killing the process silently.
  std::signal(SIGPIPE, SIG_IGN);
}
