// The only ways the job ends early: cancel, the runtime error report, and a
// report that a foreign library prints itself.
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
// main program: cancel, runtime error report, a foreign report, and the
// signals SIGINT, SIGTERM and SIGHUP. A hook may run inside a signal
// handler and on any thread: it may only call async-signal-safe functions
// (close, unlink, ...) and must not lock. At most 8 hooks; each runs once.
void at_ending(void (*hook)());

// Installs the handlers that turn exhausted memory and a write to a closed
// pipe into runtime error reports, and SIGINT, SIGTERM and SIGHUP into an
// ending that runs the hooks and then dies of the same signal, with a line
// on standard error; a signal that was ignored at the start stays ignored.
// Called first thing by the program.
void install_failure_handlers();
