// The job's endings: cancel, the runtime error report, a foreign library's
// own report or exit, the signals that end a process, and the normal end.
#include "runtime/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "runtime/ending.h"
#include "runtime/text.h"

namespace {
// The phases of the job's end. Running: no ending has begun. Ending: a
// cancel, a runtime error report, a foreign report or a signal owns the end
// of the process. Normal end: the job's last act (replacing the result file)
// is under way and the process exits 0 unless that act fails.
enum : int { RUNNING = 0, ENDING = 1, NORMAL_END = 2 };
std::atomic<int> phase{RUNNING};
// Set on the thread that owns the ending. A failure that this thread meets
// while it carries the ending out (the cancel lines refused by a full disk,
// say) ends the job itself: nobody else could finish the first ending.
thread_local bool owns_the_ending = false;

constexpr size_t MAX_HOOKS = 8;
std::array<std::atomic<void (*)()>, MAX_HOOKS> hooks{};
std::atomic<bool> hooks_done{false};

// What a library does for the job just now, for the report of its own exit.
constexpr size_t STEP_LENGTH = 120;
char library_step[STEP_LENGTH + 1] = {};
std::atomic<size_t> library_step_length{0};

// The handlers that were in place before ours, by signal number: a crash
// goes back to them.
std::array<struct sigaction, NSIG> previous_actions{};

// The real-time signals, as the C library gives them to programs (it keeps
// the first few for itself); read once, outside any handler.
int rt_min = 0;
int rt_max = -1;

void write_fully(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.remove_prefix(size_t(n));
  }
}

int64_t monotonic_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + int64_t(now.tv_nsec) / 1000000;
}

// How long the lines of an ending wait for standard error to take them. A
// full pipe that nobody reads (a log collector that stalls) must not keep
// the process alive: past this bound the rest of the line is dropped and
// the ending goes on to end the process.
constexpr int64_t ENDING_LINE_WAIT_MS = 1000;

// Waits until `fd` can take bytes (or has failed, which the next write
// shows), for at most until `deadline`; false when the deadline has come.
bool wait_writable(int fd, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) return false;
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLOUT;
    const int n = ::poll(&p, 1, int(std::min<int64_t>(left, INT_MAX)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Writes `s` to standard error unless it takes longer than `deadline`; the
// part not taken by then is dropped. Async-signal-safe. A standard error
// that is not open for writing (the placeholder of a closed one, the read
// end of a pipe) takes nothing: it is never opened again for writing, which
// would write into what it was open to read from. A file or a block device
// takes the line as its file system does, without a bound (a write to a
// file system that stops answering cannot be given up). A socket is sent to
// without waiting (MSG_DONTWAIT); a pipe, a FIFO or a terminal is written
// through a descriptor of its own that does not block (a new opening of
// /proc/self/fd/2), so that standard error itself, shared with the parent
// and the rest of a pipeline, keeps its blocking mode. Without /proc, or
// where that opening is refused, the write waits until standard error shows
// room: a pipe then takes a piece of at most PIPE_BUF bytes at once. A piece
// of at most PIPE_BUF bytes written to a pipe goes in whole or not at all,
// so a line of up to PIPE_BUF bytes never reaches it in part.
// False when something was dropped.
bool write_error_until(std::string_view s, int64_t deadline) {
  const int mode = ::fcntl(2, F_GETFL) & O_ACCMODE;
  if (mode != O_WRONLY && mode != O_RDWR) return false;
  struct stat st {};
  if (::fstat(2, &st) != 0) return false;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    write_fully(2, s);
    return true;
  }
  const bool socket = S_ISSOCK(st.st_mode);
  int fd = 2;
  if (!socket) {
    const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) fd = own;
  }
  const bool blocking = !socket && fd == 2;
  while (!s.empty()) {
    if (blocking && !wait_writable(fd, deadline)) break;
    const size_t piece = blocking ? std::min<size_t>(s.size(), PIPE_BUF) : s.size();
    const ssize_t n = socket ? ::send(fd, s.data(), piece, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, s.data(), piece);
    if (n > 0) {
      s.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !blocking && wait_writable(fd, deadline)) continue;
    break;
  }
  if (fd != 2) ::close(fd);
  return s.empty();
}

// Builds a line of standard error in fixed storage and hands it over in
// pieces of at most its size, PIPE_BUF bytes: a line that fits goes in one
// write, which a pipe takes whole or not at all. With a deadline (an
// ending's line), a piece that standard error does not take in time ends
// the line there; without one, the writes wait as long as standard error
// does. Nothing is allocated; the storage lies on the stack of whoever
// writes the line, the alternate signal stack included.
struct error_line_writer {
  static constexpr size_t SIZE = PIPE_BUF;
  char buffer[SIZE];
  size_t used = 0;
  int64_t deadline = -1;
  bool dropped = false;

  // `bounded`: an ending's line, which waits at most ENDING_LINE_WAIT_MS.
  explicit error_line_writer(bool bounded) {
    if (bounded) deadline = monotonic_ms() + ENDING_LINE_WAIT_MS;
  }

  void flush() {
    if (used > 0 && !dropped) {
      const std::string_view piece(buffer, used);
      if (deadline < 0) {
        write_fully(2, piece);
      } else {
        dropped = !write_error_until(piece, deadline);
      }
    }
    used = 0;
  }
  void put(std::string_view s) {
    while (!s.empty()) {
      if (used == SIZE) flush();
      const size_t n = std::min(s.size(), SIZE - used);
      std::memcpy(buffer + used, s.data(), n);
      used += n;
      s.remove_prefix(n);
    }
  }
};

// Async-signal-safe: atomics and the hooks alone.
void run_hooks() {
  if (hooks_done.exchange(true)) return;
  for (auto& h : hooks) {
    void (*hook)() = h.load();
    if (hook != nullptr) hook();
  }
}

struct signal_name {
  int sig;
  const char* name;
  // A crash: the processor raises it at a faulting instruction.
  bool crash;
};
constexpr signal_name ENDING_SIGNALS[] = {
    {SIGHUP, "SIGHUP", false},       {SIGINT, "SIGINT", false},       {SIGQUIT, "SIGQUIT", false},
    {SIGTERM, "SIGTERM", false},     {SIGUSR1, "SIGUSR1", false},     {SIGUSR2, "SIGUSR2", false},
    {SIGALRM, "SIGALRM", false},     {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},
    {SIGXCPU, "SIGXCPU", false},     {SIGIO, "SIGIO", false},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", false},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", false},
#endif
    {SIGTRAP, "SIGTRAP", false},     {SIGSYS, "SIGSYS", false},       {SIGABRT, "SIGABRT", false},
    {SIGSEGV, "SIGSEGV", true},      {SIGBUS, "SIGBUS", true},        {SIGFPE, "SIGFPE", true},
    {SIGILL, "SIGILL", true},
};

const signal_name* find_signal(int sig) {
  for (const signal_name& s : ENDING_SIGNALS) {
    if (s.sig == sig) return &s;
  }
  return nullptr;
}

// "SIGTERM", or "SIGRTMIN+3" for a real-time signal; no allocation.
void put_signal_name(error_line_writer& out, int sig) {
  if (const signal_name* s = find_signal(sig)) {
    out.put(s->name);
    return;
  }
  out.put("SIGRTMIN");
  if (sig == rt_min) return;
  out.put("+");
  char digits[12];
  size_t n = 0;
  for (int v = sig - rt_min; n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
  while (n > 0) out.put(std::string_view(&digits[--n], 1));
}

// How long a signal that meets another thread's ending waits for it to end
// the process. That ending takes a few system calls, done in far less than
// a second; one that takes longer is stuck, most likely on a lock that the
// waiting thread held when the signal or the crash came (the allocator's,
// say), and would wait for the waiter forever.
constexpr int ENDING_WAIT_SECONDS = 5;

// Async-signal-safe (clock_gettime and poll): returns when the bound has
// passed, unless the process has ended before.
void wait_for_the_ending() {
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    ::poll(nullptr, 0, 10);
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited_ns =
        (int64_t(now.tv_sec) - int64_t(start.tv_sec)) * 1000000000 + (int64_t(now.tv_nsec) - int64_t(start.tv_nsec));
    if (waited_ns >= int64_t(ENDING_WAIT_SECONDS) * 1000000000) return;
  }
}

// "talvenor: ended by SIGxxx", in one write that waits a bounded time.
void write_ended_by(int sig) {
  error_line_writer out(true);
  out.put("talvenor: ended by ");
  put_signal_name(out, sig);
  out.put("\n");
  out.flush();
}

// Puts back the handler that a crash goes to (the one before ours), or the
// default action of any other signal.
void restore_action(int sig, bool crash) {
  if (crash) {
    ::sigaction(sig, &previous_actions[size_t(sig)], nullptr);
  } else {
    std::signal(sig, SIG_DFL);
  }
}

// Dies of `sig`, whose default action (or the handler before ours) is back
// in place: the signal is sent to this thread and then let through alone.
// While a handler runs, every ending signal is blocked on its thread; one
// that came meanwhile (a second kill to this thread) is pending too, and
// were the mask simply lifted on return the lower-numbered one would be
// delivered first and end the process with its own line and status. So
// only `sig` is unblocked, and it ends the process at once; the others stay
// pending and add nothing.
void die_of(int sig) {
  ::raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// One ending per process. The first ending signal owns it: it runs the
// hooks, writes its line and dies of itself. A second one that arrives
// while another thread carries out an ending (a signal's, a cancel, a
// runtime error report) waits for that thread to end the process, so that
// the first one's line and status stand and the hooks have run before
// anything dies.
void on_ending_signal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  const signal_name* s = find_signal(sig);
  const bool crash = s != nullptr && s->crash;
  // A crash the processor raised comes back when the handler returns and
  // the instruction runs again; one sent by kill or raise does not.
  const bool fault = crash && info != nullptr && info->si_code > 0;
  int seen = RUNNING;
  if (phase.compare_exchange_strong(seen, ENDING)) {
    owns_the_ending = true;
    run_hooks();
    write_ended_by(sig);
    restore_action(sig, crash);
    errno = saved;
    // Die of the same signal, so that the caller sees how the job ended.
    if (!fault) die_of(sig);
    return;
  }
  if (seen == NORMAL_END && !fault) {
    // Too late: the job is done and its process exits 0 in a moment.
    errno = saved;
    return;
  }
  if (!owns_the_ending) {
    // Another thread ends the job. A crash here waits as a signal does, but
    // not for ever: this thread cannot go on, and the ending may need what
    // it holds. Past the bound, this signal ends the process itself.
    wait_for_the_ending();
  }
  // An ending that did not finish in time, or a signal on the thread that
  // carries out the ending: a crash in a hook or in the cancel lines, or a
  // signal that comes while they are written (to a full pipe, perhaps, that
  // nobody reads: the user's SIGINT must still end the job). The hooks have
  // run, or run now; then this signal's own ending, with its line. Its
  // lines, the hooks' included, wait a bounded time as the owner's do.
  owns_the_ending = true;
  run_hooks();
  write_ended_by(sig);
  restore_action(sig, crash);
  errno = saved;
  if (!fault) die_of(sig);
}

// An exit that nobody of ours asked for: a library (the OpenMP runtime) has
// given up and called exit itself.
void on_exit_of_the_process() {
  int seen = RUNNING;
  if (phase.compare_exchange_strong(seen, ENDING)) {
    owns_the_ending = true;
    run_hooks();
    error_line_writer out(true);
    out.put("talvenor: the job was ended by a library");
    const size_t length = library_step_length.load();
    if (length > 0) {
      out.put(" while ");
      out.put(std::string_view(library_step, length));
    }
    out.put(" (its own message is above)\n");
    out.flush();
    _exit(2);
  }
  if (seen == ENDING) run_hooks();
}

// What takes the place of a closed standard stream: a descriptor that takes
// no writes. /dev/null for reading; where it is missing (a container or a
// chroot without it), the root folder as a path alone, which needs no
// permission and, opened again through /proc, cannot be written; where even
// that is refused, the read end of a pipe without a writer, which the line
// writer of the endings does not open again (it is not open for writing).
// -1 when nothing can be had.
int placeholder() {
  int fd = ::open("/dev/null", O_RDONLY);
  if (fd < 0) fd = ::open("/", O_PATH | O_DIRECTORY);
  if (fd >= 0) return fd;
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}

// A closed standard stream gets a placeholder, so that no file of the job
// ever takes its number (the stream's lines would go into that file, or the
// file's into the stream's place) and a write to the stream still fails
// (EBADF). When nothing can take its place, the job ends before it begins.
void hold_closed_standard_streams() {
  constexpr const char* NAMES[] = {"standard input", "standard output", "standard error"};
  for (int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = placeholder();
    if (held < 0) {
      const int err = errno;
      fatal(std::string(NAMES[fd]) +
            " is closed, and neither /dev/null, nor the root folder, nor a pipe can hold its place: " +
            std::strerror(err));
    }
    if (held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}
}  // namespace

void claim_the_ending() {
  if (owns_the_ending) {
    run_hooks();
    return;
  }
  int seen = RUNNING;
  if (!phase.compare_exchange_strong(seen, ENDING)) {
    for (;;) pause();
  }
  owns_the_ending = true;
  run_hooks();
}

void claim_the_normal_end() {
  int seen = RUNNING;
  if (!phase.compare_exchange_strong(seen, NORMAL_END)) {
    for (;;) pause();
  }
  owns_the_ending = true;
}

void set_library_step(std::string_view step) {
  const size_t length = std::min(step.size(), STEP_LENGTH);
  library_step_length = 0;
  std::memcpy(library_step, step.data(), length);
  library_step_length = length;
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

void write_error_line(std::string_view message) {
  // Nothing allocated: the report of exhausted memory comes through here.
  // A line of the ending (the thread that owns it writes it) waits a
  // bounded time; a note during the work waits as any output does.
  error_line_writer out(owns_the_ending);
  out.put("talvenor: ");
  // A last guard for the terminal: a control byte or a bidirectional
  // control (which would reorder the line around it) that reached the
  // message unescaped (a path, an argument) is written as \xNN, byte by
  // byte. Texts read from files come escaped already.
  size_t start = 0;
  for (size_t i = 0; i < message.size();) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    const size_t length = c < 0x20 || c == 0x7f ? 1 : bidi_control_at(message, i);
    if (length == 0) {
      ++i;
      continue;
    }
    out.put(message.substr(start, i - start));
    for (size_t k = i; k < i + length; ++k) {
      const unsigned char b = static_cast<unsigned char>(message[k]);
      const char hex[] = "0123456789abcdef";
      const char escaped[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
      out.put(std::string_view(escaped, 4));
    }
    i += length;
    start = i;
  }
  out.put(message.substr(start));
  out.put("\n");
  out.flush();
}

void fatal(std::string_view message) {
  claim_the_ending();
  write_error_line(message);
  end_process(2);
}

int64_t check_index(int64_t i, int64_t lo, int64_t hi, std::string_view array) {
  if (i < lo || i > hi)
    fatal("index " + std::to_string(i) + " of " + std::string(array) + " is outside its bounds " + std::to_string(lo) +
          ".." + std::to_string(hi));
  return i;
}

namespace {
// A thread's alternate signal stack, given up when the thread ends: first
// the system is told to stop using it, then it is freed.
struct signal_stack {
  std::unique_ptr<char[]> memory;
  ~signal_stack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
};
thread_local signal_stack thread_signal_stack;
}  // namespace

void prepare_signal_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  // The room is for the processor's state that the kernel saves on the
  // stack with the signal (several KB with the wider vector registers), for
  // the handler with its lines (the line writer keeps PIPE_BUF bytes; a
  // hook's line takes under 1 KB more), and for a sanitizer's handler that a
  // crash is handed on to. A signal's ending with a hook's line takes about
  // 12 KB of it, the kernel's part included.
  const long suggested = ::sysconf(_SC_SIGSTKSZ);
  const size_t size = std::max<size_t>(size_t(64) << 10, suggested > 0 ? 4 * size_t(suggested) : 0);
  auto memory = std::make_unique_for_overwrite<char[]>(size);
  stack_t stack{};
  stack.ss_sp = memory.get();
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) == 0) thread_signal_stack.memory = std::move(memory);
}

void install_failure_handlers() {
  std::set_new_handler([] { fatal("not enough memory"); });
  hold_closed_standard_streams();
  // A closed pipe on standard output then fails the write (EPIPE), and a
  // file that reaches the file-size limit fails it (EFBIG): both are
  // reported like any refused write, instead of killing the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  rt_min = SIGRTMIN;
  rt_max = SIGRTMAX;
  std::vector<int> signals;
  for (const signal_name& s : ENDING_SIGNALS) signals.push_back(s.sig);
  for (int sig = rt_min; sig <= rt_max; ++sig) signals.push_back(sig);
  struct sigaction action {};
  action.sa_sigaction = on_ending_signal;
  // Returning from the handler happens only when the job is done (or for a
  // crash): an interrupted call then goes on. The handler runs on the
  // thread's alternate stack, so that a stack overflow is handled too.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  // Other ending signals wait while the hooks run.
  sigemptyset(&action.sa_mask);
  for (int sig : signals) {
    if (!find_signal(sig) || !find_signal(sig)->crash) sigaddset(&action.sa_mask, sig);
  }
  for (int sig : signals) {
    // A signal ignored from the start (nohup, a background job of a shell)
    // stays ignored: the caller asked the job to outlive it.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) != 0) continue;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
    // Installed twice: the handler before ours is still the one to go back to.
    if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction == on_ending_signal) continue;
    previous_actions[size_t(sig)] = before;
    ::sigaction(sig, &action, nullptr);
  }
  prepare_signal_stack();
  static std::once_flag exit_hook_once;
  std::call_once(exit_hook_once, [] { std::atexit(on_exit_of_the_process); });
}
