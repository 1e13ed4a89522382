// The job's endings: cancel, the runtime error report, a foreign library's
// own report or exit, the signals that end a process, and the normal end.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

// Every ending runs the ending hooks first (so that a result file being
// written is discarded and the previous one stays), and ends the process
// exactly once: when a second ending arrives from another thread while the
// first is being carried out, it adds nothing and the first one's output
// and exit status stand. Every line the program wrote was handed to the
// system when it was ended, so the lines written before an ending stay.

// A check of the program's own failed: each message line, then the cancel
// line, is written to standard output as one free-form line (a leading
// blank, then the text); the job ends with exit status 1, so that a
// cancelled job never looks like a success to a script or a scheduler.
[[noreturn]] void cancel(std::initializer_list<std::string_view> messages, std::string_view cancel_line);

// The same, when the message lines are fixed texts that scripts read: they
// and the cancel line go to standard output unchanged, and `explanation`
// (the file, the line or field, the offending text, the mend) follows on
// standard error as "talvenor: <explanation>" (nothing when it is empty).
[[noreturn]] void cancel(std::initializer_list<std::string_view> messages, std::string_view cancel_line,
                         std::string_view explanation);

// Runtime error report: "talvenor: <message>" on standard error, then the
// job ends with exit status 2. The message says what went wrong and where:
// the argument, or the file with its line number and the offending text.
[[noreturn]] void fatal(std::string_view message);

// A failure that a routine reports itself in its own words (LAPACK's
// xerbla, which may also end the process on its own): the ending is claimed
// and its hooks run, then `report` prints, then the job ends with exit
// status 1 unless `report` has ended the process already.
[[noreturn]] void end_after_own_report(const std::function<void()>& report);

// Internal invariant: when `cond` is false, a runtime error report.
#define TALVENOR_CHECK(cond, message) \
  do {                                \
    if (!(cond)) fatal(message);      \
  } while (0)

// Checked index of an array whose index may come from input: `i` must lie in
// lo..hi, otherwise a runtime error report naming the array and the index.
int64_t check_index(int64_t i, int64_t lo, int64_t hi, std::string_view array);

// Registers `hook` to run at every ending that is not the normal end of the
// main program: cancel, runtime error report, a foreign report, an exit that
// a library makes itself, and every signal whose default action ends the
// process. A hook may run inside a signal handler and on any thread: it may
// only call async-signal-safe functions (close, unlink, ...) and must not
// lock. At most 8 hooks; each runs once.
void at_ending(void (*hook)());

// Installs the handlers of the job's endings; called first thing by the
// program.
// - Exhausted memory: a runtime error report.
// - A write to a closed pipe and a write beyond the file-size limit (ulimit
//   -f) fail with EPIPE and EFBIG and are reported like any refused write:
//   SIGPIPE and SIGXFSZ are ignored, so that they cannot end the process
//   silently.
// - Every other signal whose default action ends the process (SIGHUP,
//   SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
//   SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGTRAP, SIGSYS, SIGABRT, the real-time
//   signals, and the crashes SIGSEGV, SIGBUS, SIGFPE, SIGILL): the hooks run,
//   "talvenor: ended by SIGxxx" goes to standard error, and the process dies
//   of the same signal. A crash that the processor raised is handed back to
//   the handler that was there before (a sanitizer's report, a core dump),
//   which meets it again when the faulting instruction runs again. A signal
//   that was ignored at the start stays ignored. A second ending signal on
//   another thread while an ending is under way (a crash included) waits
//   for that ending to end the process, at most 5 seconds, since the
//   ending may wait for a lock that the second one's thread holds; then it
//   ends the process itself, with its own line. On the thread that carries
//   out a cancel (its lines perhaps stuck on a full pipe) a signal ends the
//   process at once. The handlers run on the thread's alternate signal
//   stack (prepare_signal_stack).
// - An exit that a library makes itself (the OpenMP runtime's, when it
//   cannot start its threads): the hooks run, "talvenor: the job was ended by
//   a library..." goes to standard error, and the exit status is 2.
// - An ending does not wait long on its line: the lines that an ending
//   writes to standard error (a signal's, a runtime error report's, a
//   library exit's, a hook's) get at most a second to be taken when standard
//   error is a pipe, a FIFO, a socket or a terminal (a full pipe that nobody
//   reads, a stalled log collector's socket, a stopped terminal); what is not
//   taken by then is dropped and the ending goes on. A regular file (or a
//   block device) takes the line as its file system does: one that stops
//   answering (a FUSE server stopped, an NFS server gone) holds the ending
//   until it answers, and only SIGKILL ends the job sooner. A line of up to
//   4 KB (PIPE_BUF) reaches a pipe whole or not at all. A standard error
//   that is not open for writing (the read end of a pipe) gets nothing. The
//   cancel lines on standard output are the lines that scripts read, and
//   wait as any output does.
// - A closed standard input, output or error gets a placeholder that takes
//   no writes: /dev/null, open for reading only; where /dev/null is missing
//   (a container or a chroot without it), the root folder, opened as a path
//   alone; where even that is refused, the read end of a pipe without a
//   writer. A file the job opens never takes that number (its lines would go
//   there), and a write to the stream still fails (EBADF). When nothing can
//   hold the place, a runtime error report ends the job before it begins.
void install_failure_handlers();

// Gives the calling thread an alternate signal stack, unless it has one
// already (a sanitizer's, or one from an earlier call), so that the handlers
// of install_failure_handlers, which run on it, still run when the thread's
// own stack is exhausted: the crash of a stack overflow then removes the new
// result file like any other. The stack is kept until the thread ends.
// Called by install_failure_handlers for the main thread, and by every
// OpenMP thread at the start of its part of a parallel region.
void prepare_signal_stack();

// The job's last act begins: the program calls this right before the result
// file replaces the old one, after every line of the job is written. From
// here a signal finds the job done and no longer ends it (the process exits
// 0 in a moment), and a failure of the last act (a refused rename) is still
// a runtime error report whose hooks remove the new file. When another
// ending is already under way, this waits for it to end the process.
void claim_the_normal_end();

// Names what a library is doing for the job just now ("starting 8 OpenMP
// threads"), for the report of an exit that the library makes itself; an
// empty text clears it. Main thread only; at most 120 characters are kept.
void set_library_step(std::string_view step);
