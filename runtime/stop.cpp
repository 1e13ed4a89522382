// The only ways the job ends early: cancel, the runtime error report, and a
// report that a foreign library prints itself.
#include "runtime/stop.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "runtime/ending.h"

namespace {
std::atomic<bool> ending{false};
// Set on the thread that owns the ending. A failure that this thread meets
// while it carries the ending out (the cancel lines refused by a full disk,
// say) ends the job itself: nobody else could finish the first ending.
thread_local bool owns_the_ending = false;

constexpr size_t MAX_HOOKS = 8;
std::array<std::atomic<void (*)()>, MAX_HOOKS> hooks{};
std::atomic<bool> hooks_done{false};

void write_fully(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.remove_prefix(size_t(n));
  }
}

// Async-signal-safe: atomics and the hooks alone.
void run_hooks() {
  if (hooks_done.exchange(true)) return;
  for (auto& h : hooks) {
    void (*hook)() = h.load();
    if (hook != nullptr) hook();
  }
}

void on_terminating_signal(int sig) {
  const int saved = errno;
  // The hooks run at most once, whichever ending gets to them first; an
  // ending already under way keeps its message, and the signal then only
  // ends the process, as it would have.
  bool expected = false;
  const bool first = ending.compare_exchange_strong(expected, true);
  run_hooks();
  if (first) {
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    write_fully(2, "talvenor: ended by ");
    write_fully(2, name);
    write_fully(2, "\n");
  }
  // Die of the same signal, so that the caller sees how the job ended.
  std::signal(sig, SIG_DFL);
  errno = saved;
  ::raise(sig);
}
}  // namespace

void claim_the_ending() {
  if (owns_the_ending) return;
  bool expected = false;
  if (!ending.compare_exchange_strong(expected, true)) {
    for (;;) pause();
  }
  owns_the_ending = true;
  run_hooks();
}

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

void at_ending(void (*hook)()) {
  for (auto& h : hooks) {
    void (*expected)() = nullptr;
    if (h.load() == hook) return;
    if (h.compare_exchange_strong(expected, hook)) return;
  }
  fatal("too many ending hooks");
}

void end_after_own_report(const std::function<void()>& report) {
  claim_the_ending();
  report();
  end_process(1);
}

void fatal(std::string_view message) {
  claim_the_ending();
  // Nothing allocated: the report of exhausted memory comes through here.
  write_fully(2, "talvenor: ");
  // A last guard for the terminal: a control byte that reached the message
  // unescaped (a path, an argument) is written as \xNN. Texts read from
  // files come escaped already; nothing is allocated here.
  size_t start = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    write_fully(2, message.substr(start, i - start));
    const char hex[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
    write_fully(2, std::string_view(escaped, 4));
    start = i + 1;
  }
  write_fully(2, message.substr(start));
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
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored from the start (nohup, a background job of a shell)
    // stays ignored: the caller asked the job to outlive it.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    // Other terminating signals wait while the hooks run.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    ::sigaction(sig, &action, nullptr);
  }
}
